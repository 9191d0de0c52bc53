import type { JobScanProfile, ProfilesState } from "../records";

// The selected profile is the one the list names, unless it is archived.
export function selectedProfile(state: ProfilesState): JobScanProfile | null {
  return state.profiles.find((profile) => profile.id === state.selectedId && !profile.archived) ?? null;
}
