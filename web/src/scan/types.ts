// What the Job Scan panel reads of the page's records, and the handle it offers the page.
import type { ReviewLanguage } from "../records";

// The fields of a saved job that the panel shows (read-only, as every saved job: see ../records).
export interface ScanJob {
  readonly id: number;
  readonly title?: string | null;
  readonly company?: string | null;
  readonly location?: string | null;
  readonly salary?: string | null;
  readonly employmentType?: string | null;
  readonly canonicalUrl: string;
}

// The selected profile, as far as the panel reads it.
export interface ScanProfile {
  evidenceId: number;
  language: ReviewLanguage;
  name: string;
}

// What the search page reads from the panel at any time.
export interface JobScanHandle {
  readonly ready: boolean;
  readonly maxCredits: number;
}
