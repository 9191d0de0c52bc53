// The records the desktop core writes into command answers and event payloads, and the records
// the page sends as arguments, with their JSON keys as the core writes and reads them. Pages and
// components take these types from here; ./commands pairs them with the commands and events.
// Keys the page does not read are left out where a record is large.
//
// The saved jobs and the saved reviews are answers of read-only commands: the next answer to the
// same call may refer to the very lists and items the page holds (the rules stand in
// host/include/qep/host/answer_lines.hpp, "Reference answers"), so changing one would change what
// a later answer shows, without an error. Their records are read-only all the way down; a list is
// sorted or changed only as a copy.

export type ReviewLanguage = "en" | "zh-TW";

// The work-type filter of a query search.
export type WorkType = "fullTime" | "partTimeCasual";

// Saved jobs

// A saved job as `saved_jobs` lists it (absent values are null).
export interface CollectedJob {
  readonly id: number;
  readonly source: string;
  readonly sourceExternalId: string | null;
  readonly canonicalUrl: string;
  readonly title: string;
  readonly company: string | null;
  readonly location: string | null;
  readonly employmentType: string | null;
  readonly salary: string | null;
  readonly postedAt: string | null;
  readonly shortDescription: string | null;
  readonly description: string;
  readonly createdAt: string;
  readonly updatedAt: string;
}

// The answer of `saved_jobs`: the saved jobs, newest first.
export interface SavedJobsState {
  readonly jobs: readonly CollectedJob[];
}

// A job page that passed normalisation, before it is saved.
export interface CompleteJob {
  source: string;
  externalId: string | null;
  canonicalUrl: string;
  title: string;
  company: string | null;
  location: string | null;
  employmentType: string | null;
  salary: string | null;
  postedDate: string | null;
  shortDescription: string | null;
  description: string;
}

// Profiles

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

// What the page expects of the selected profile when a run starts.
export interface ExpectedContext {
  evidenceId: number;
  language: ReviewLanguage;
}

// Reviews and cover letters

export type CandidateSource = "cv" | "supplemental";

export interface Evidence {
  readonly claim: string;
  readonly jdQuote: string;
  readonly candidateQuote: string;
  readonly candidateSource: CandidateSource;
}

export interface JobReview {
  readonly score: number;
  readonly summary: string;
  readonly keyRequirements: readonly string[];
  readonly matches: readonly string[];
  readonly gaps: readonly string[];
  readonly unknowns: readonly string[];
  readonly evidence?: readonly Evidence[] | null;
  readonly constraintConflicts?: readonly Evidence[] | null;
}

export interface SavedReview {
  readonly id: number;
  readonly jobId: number;
  readonly evidenceId: number;
  readonly protected: boolean;
  readonly validity: readonly string[];
  readonly result: { readonly matchLevel: string; readonly review: JobReview };
}

// The answer of `scan_saved_job`: the review, and whether it was reused without a new scan.
export interface ReviewOutcome {
  review: SavedReview;
  reused: boolean;
}

export interface LetterResult {
  text: string;
  model: string;
  configuredModel?: string;
  promptVersion?: string;
}

export interface Letter {
  id: number;
  jobId: number;
  candidateHash: string;
  result: LetterResult;
}

export interface CoverLetterPolicy {
  creditCost: number;
  model: string;
}

// Credits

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

// The scan service's usage document, passed on by the core as received.
export interface UsagePage {
  balance?: { remaining: number; reserved: number; purchased: number; bonus: number } | null;
  items: UsageItem[];
  nextCursor?: string | null;
}

// Operation key, and whether the core still holds the request content.
export type PendingScan = [string, boolean];

// Local storage

export interface StorageUsage {
  bytes: number;
  warning: boolean;
}

export interface CleanupResult {
  removed: number;
  usage: StorageUsage;
}

// The shell

export interface AppInfo {
  name: string;
  version: string;
}

export interface ApiServerHealth {
  reachable: boolean;
  url: string | null;
  message: string;
}

// The browser helper

// What the helper reported about one page visit.
export interface BrowserDiagnostics {
  engine: string | null;
  helperPath: string | null;
  configuredUserAgent: string | null;
  requestedUrl: string;
  finalUrl: string | null;
  status: number | null;
  title: string | null;
  stage: string;
  matchedSignal: string | null;
  requestHeaders: Record<string, string>;
  bodyExcerpt: string | null;
  errorMessage: string | null;
}

export type ToolStatus = "ready" | "missing" | "incompatible" | "failedToCheck";

export interface ToolReadiness {
  status: ToolStatus;
  version: string | null;
  message: string;
}

// The answer of `browser_readiness`.
export interface BrowserReadiness {
  node: ToolReadiness;
  helper: ToolReadiness;
  chromium: ToolReadiness;
}

// Searching and collecting

export interface SearchCardRecord {
  url: string;
}

export type SearchOutcome =
  | { kind: "searchCards"; cards: SearchCardRecord[] }
  | { kind: "emptyResults" | "selectorMismatch" | "accessChallenge" | "authenticationRequired" };

// The answer of `live_seek_query`, `live_seek_search` and `fixture_search`.
export interface SearchAnswer {
  outcome: SearchOutcome;
  diagnostics: BrowserDiagnostics | null;
}

export type IncompleteReason = "missingTitle" | "missingCanonicalUrl" | "missingDescription" | "descriptionTooLarge";

export type DetailOutcome =
  | { kind: "complete"; job: CompleteJob }
  | { kind: "incomplete"; reason: IncompleteReason }
  | { kind: "accessChallenge" }
  | { kind: "authenticationRequired" };

// The answer of `fixture_detail`.
export interface FixtureDetailResult {
  outcome: DetailOutcome;
  diagnostics: BrowserDiagnostics | null;
}

// The answer of `save_fixture_job`.
export type SaveFixtureOutcome = { kind: "saved"; job: CollectedJob } | { kind: "notSaved"; outcome: DetailOutcome };

// One collected address: the payload of "seek-collection-progress" and an element of the
// answer of `collect_seek_jobs`.
export interface DetailProgress {
  url: string;
  outcome: SaveFixtureOutcome | null;
  error: string | null;
  diagnostics: BrowserDiagnostics | null;
}

export type CollectionPhase =
  | "authorizing"
  | "startingBrowser"
  | "discovering"
  | "fetchingDetails"
  | "persisting"
  | "cancelling"
  | "completed"
  | "failed";

export type CandidateState = "pending" | "fetching" | "saved" | "duplicate" | "incomplete" | "failed";

interface CollectionCounts {
  discovered: number;
  inspected: number;
  saved: number;
  duplicate: number;
  incomplete: number;
  failed: number;
}

// The payload of "collection-progress" (a fixture collection run).
export interface CollectionProgress extends CollectionCounts {
  phase: CollectionPhase;
  candidateState: CandidateState | null;
  candidateIdentity: string | null;
  candidateTitle: string | null;
}

export type CollectionTermination =
  "limitReached" | "exhausted" | "cancelled" | "accessChallenge" | "authenticationRequired";

// The answer of `collect_fixture_run`; `diagnostics` holds diagnostic category names.
export interface CollectionSummary extends CollectionCounts {
  requestedLimit: number;
  termination: CollectionTermination;
  diagnostics: string[];
}

// Scanning

// The scan pipeline's counts: the payload of "scan-pipeline-progress" and the answer of
// `collect_and_scan`.
export interface PipelineProgress {
  queued: number;
  running: number;
  reserved: number;
  completed: number;
  reused: number;
  failed: number;
  stopped?: boolean;
  error?: string | null;
  timingSamples?: number;
  queueWaitP50Ms?: number | null;
  queueWaitP95Ms?: number | null;
}

// The automatic scan's counts: the payload of "job-scan-progress" and the answer of
// `start_job_scan`.
export interface ScanProgress {
  successful: number;
  reused: number;
  skipped: number;
  failed: number;
  stopReason: string | null;
}
