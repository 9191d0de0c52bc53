import type { BrowserDiagnostics, CollectedJob, SearchOutcome, WorkType } from "../records";

export type SearchMode = "query" | "url";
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
