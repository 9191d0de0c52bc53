// The fields of the selected CV profile that the shell reads.
export interface SelectedProfile {
  name: string;
  cv: string;
  evidenceId: number;
  language: "en" | "zh-TW";
}

// The one open check of the sidebar: a selected profile with a CV that is not blank.
export function profileCheckFails(profile: SelectedProfile | null): boolean {
  return profile === null || profile.cv.trim() === "";
}
