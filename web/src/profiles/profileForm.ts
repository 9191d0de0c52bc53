import type { ProfileInput, ReviewLanguage } from "../records";

export const NAME_INVALID = "Enter a Profile name of 1 to 128 characters.";
export const CV_INVALID = "Paste a CV of at most 256 KiB.";
export const SUPPLEMENTAL_INVALID = "Supplemental text must be at most 64 KiB.";

const NAME_MAX_UNITS = 128;
const CV_MAX_BYTES = 262_144;
const SUPPLEMENTAL_MAX_BYTES = 65_536;

export function browserLanguage(preferred: string | undefined): ReviewLanguage {
  return (preferred ?? "").toLowerCase().startsWith("zh") ? "zh-TW" : "en";
}

export function emptyProfileDraft(preferred: string | undefined = navigator.language): ProfileInput {
  return { name: "", cv: "", supplemental: "", language: browserLanguage(preferred) };
}

function utf8Bytes(text: string): number {
  return new TextEncoder().encode(text).length;
}

// The form's own checks, in order; the first failure's text, or null when the draft may be sent.
export function profileDraftError(draft: ProfileInput): string | null {
  const name = draft.name.trim();
  if (name.length < 1 || name.length > NAME_MAX_UNITS) return NAME_INVALID;
  if (draft.cv.trim() === "" || utf8Bytes(draft.cv) > CV_MAX_BYTES) return CV_INVALID;
  if (utf8Bytes(draft.supplemental) > SUPPLEMENTAL_MAX_BYTES) return SUPPLEMENTAL_INVALID;
  return null;
}
