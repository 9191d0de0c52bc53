import type { BrowserDiagnostics } from "../diagnostics/errorPayload";

export type SearchMode = "query" | "url";
export type WorkType = "fullTime" | "partTimeCasual";
export type FieldKey = "keyword" | "limit" | "url";
export type FieldErrors = Partial<Record<FieldKey, string>>;

// The search card's fields as they stand when "Search SEEK" is pressed (the listing limit is
// held with the run, since the Job Scan panel's summary shows it too).
export interface SearchForm {
  mode: SearchMode;
  keyword: string;
  location: string;
  workType: WorkType;
  url: string;
}

export interface SearchCardRecord {
  url: string;
}

export type SearchOutcome =
  | { kind: "searchCards"; cards: SearchCardRecord[] }
  | { kind: "emptyResults" | "selectorMismatch" | "accessChallenge" | "authenticationRequired" };

// The answer of `live_seek_query` and `live_seek_search`.
export interface SearchAnswer {
  outcome: SearchOutcome;
  diagnostics: BrowserDiagnostics | null;
}

// A saved job as the core writes it; the card only passes it on.
export interface CollectedJob {
  id: number;
  canonicalUrl: string;
  title: string | null;
  [key: string]: unknown;
}

export type IncompleteReason = "missingTitle" | "missingCanonicalUrl" | "missingDescription" | "descriptionTooLarge";

export type DetailOutcome =
  | { kind: "complete"; job: unknown }
  | { kind: "incomplete"; reason: IncompleteReason }
  | { kind: "accessChallenge" }
  | { kind: "authenticationRequired" };

// One collected address: the payload of "seek-collection-progress" and an element of the
// answer of `collect_seek_jobs`.
export interface DetailProgress {
  url: string;
  outcome: { kind: "saved"; job: CollectedJob } | { kind: "notSaved"; outcome: DetailOutcome } | null;
  error: string | null;
  diagnostics: BrowserDiagnostics | null;
}

// The scan pipeline's counts: the payload of "scan-pipeline-progress" and the answer of
// `collect_and_scan`.
export interface PipelineProgress {
  queued: number;
  running: number;
  reserved: number;
  completed: number;
  reused: number;
  failed: number;
  error?: string | null;
}

export type JobResult =
  | { url: string; kind: "saved"; job: CollectedJob }
  | { url: string; kind: "error"; message: string; diagnostics: BrowserDiagnostics | null };

export type SearchState =
  | { kind: "idle" }
  | { kind: "loading" }
  | { kind: "ready"; outcome: SearchOutcome; diagnostics: BrowserDiagnostics | null }
  // `reported` is the failure's message before a field key was taken off.
  | { kind: "error"; message: string; reported: string; diagnostics: BrowserDiagnostics | null };

// What the Job Scan panel tells the page before a run with automatic review.
export interface ScanPanelHandle {
  readonly ready: boolean;
  readonly maxCredits: number;
}
