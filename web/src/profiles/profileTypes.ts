export type ReviewLanguage = "en" | "zh-TW";

export interface JobScanProfile {
  contentHash: string;
  id: number;
  name: string;
  evidenceId: number;
  cv: string;
  supplemental: string;
  language: ReviewLanguage;
  archived: boolean;
}

export interface ProfilesState {
  profiles: JobScanProfile[];
  selectedId: number | null;
}

export interface ProfileInput {
  name: string;
  cv: string;
  supplemental: string;
  language: ReviewLanguage;
}

// The selected profile is the one the list names, unless it is archived.
export function selectedProfile(state: ProfilesState): JobScanProfile | null {
  return state.profiles.find((profile) => profile.id === state.selectedId && !profile.archived) ?? null;
}
