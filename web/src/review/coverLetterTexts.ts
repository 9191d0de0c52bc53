import type { CoverLetterPolicy } from "../records";

export const COVER_LETTERS_HEADING = "Cover Letters";
export const POLICY_UNAVAILABLE = "Cover Letter generation is unavailable.";
export const POLICY_FAILED = "Could not load Cover Letter cost. Reopen this job to try again.";
export const LETTERS_FAILED = "Could not open saved Cover Letters.";
export const LETTER_UNAVAILABLE = "Cover Letter unavailable. Recover pending results before generating again.";
export const REFRESH_FAILED = "Could not refresh balance. Refresh before generating again.";
export const COPY_FAILED = "Could not copy. Select the letter text to copy manually.";
export const NO_SAVED_LETTERS = "No saved Cover Letters for this job. Generate one from a valid Review.";
export const RECOVER_LABEL = "Recover pending Cover Letter";
export const WORKING_LABEL = "Generating or recovering Cover Letter…";
export const COPY_LABEL = "Copy Cover Letter";
export const COPIED_LABEL = "Copied";
export const CANCEL_LABEL = "Cancel";
export const SAVED_VERSION_LABEL = "Saved version ";

export function creditUnit(cost: number): string {
  return cost === 1 ? "credit" : "credits";
}

export function generateLabel(hasLetters: boolean, policy: CoverLetterPolicy | null): string {
  const base = hasLetters ? "Generate another Cover Letter" : "Generate Cover Letter";
  return policy ? `${base} · ${policy.creditCost} ${creditUnit(policy.creditCost)}` : base;
}

export function confirmationText(policy: CoverLetterPolicy, balance: number | null): string {
  return `Successful generation uses ${policy.creditCost} ${creditUnit(policy.creditCost)}. Available: ${balance ?? ""}. Your selected CV, supplemental information, JD and Review are sent to QEP API and OpenAI using ${policy.model}. Existing versions remain saved.`;
}

export function confirmLabel(policy: CoverLetterPolicy): string {
  return `Confirm ${policy.creditCost}-credit generation`;
}

// Position 0 is the newest letter, which carries the highest number.
export function versionLabel(index: number, count: number): string {
  return `Version ${count - index}`;
}
