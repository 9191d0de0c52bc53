// Records of the core's answers that the Job Scan panel reads (JSON keys as the core writes them).
import type { Evidence } from "../review/types";

export interface JobReview {
  score: number;
  summary: string;
  keyRequirements: string[];
  matches: string[];
  gaps: string[];
  unknowns: string[];
  evidence?: Evidence[] | null;
  constraintConflicts?: Evidence[] | null;
}

export interface SavedReview {
  id: number;
  jobId: number;
  evidenceId: number;
  protected: boolean;
  validity: string[];
  result: { matchLevel: string; review: JobReview };
}

export interface CreditBalance {
  remaining: number;
  reserved?: number;
}

export interface UsageItem {
  time: string;
  operationId: string;
  status: string;
  consumed: number;
  grantType: string;
  errorCode?: string | null;
}

export interface UsagePage {
  balance?: { remaining: number; reserved: number; purchased: number; bonus: number } | null;
  items: UsageItem[];
  nextCursor?: string | null;
}

// Operation key, and whether the core still holds the request content.
export type PendingScan = [string, boolean];

// The fields of a saved job that the panel shows.
export interface ScanJob {
  id: number;
  title?: string | null;
  company?: string | null;
  location?: string | null;
  salary?: string | null;
  employmentType?: string | null;
  canonicalUrl: string;
}

// The selected profile, as far as the panel reads it.
export interface ScanProfile {
  evidenceId: number;
  language: "en" | "zh-TW";
  name: string;
}

// What the search page reads from the panel at any time.
export interface JobScanHandle {
  readonly ready: boolean;
  readonly maxCredits: number;
}
