import type { ReviewLanguage } from "../records";

// What the cover-letter section sends of the selected profile.
export interface LetterProfile {
  evidenceId: number;
  language: ReviewLanguage;
}
