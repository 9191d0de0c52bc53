// The desktop core's commands as the page knows them: each name with where it runs and its
// argument keys and kinds in the order the core reads them, and the type of its answer; and the
// events it emits with their payloads. The bridge takes its types from here, so TypeScript
// checks every call and every listener; a browser test checks the command list against the table
// the core itself prints (qep-harness --print-commands).
import type {
  ApiServerHealth,
  AppInfo,
  BrowserReadiness,
  CleanupResult,
  CollectionProgress,
  CollectionSummary,
  CoverLetterPolicy,
  CreditBalance,
  DetailProgress,
  ExpectedContext,
  FixtureDetailResult,
  JobScanProfile,
  Letter,
  PendingScan,
  PipelineProgress,
  ProfileInput,
  ProfilesState,
  ReviewLanguage,
  ReviewOutcome,
  SaveFixtureOutcome,
  SavedJobsState,
  SavedReview,
  ScanProgress,
  SearchAnswer,
  StorageUsage,
  UsagePage,
  WorkType,
} from "./records";

// The JSON each argument kind accepts, as the page writes it.
interface KindTypes {
  integer: number;
  count: number;
  boolean: boolean;
  text: string;
  texts: string[];
  reviewLanguage: ReviewLanguage;
  workType: WorkType;
  profileInput: ProfileInput;
  expectedContext: ExpectedContext;
}
export type ArgKind = keyof KindTypes;

export interface ArgSpec {
  kind: ArgKind;
  // Absent or null reads as none.
  optional?: true;
}

export interface CommandSpec {
  runs: "main" | "task";
  args: Readonly<Record<string, ArgSpec>>;
  // Keys the page sends along that the core does not read (and ignores).
  alsoSent?: Readonly<Record<string, ArgSpec>>;
}

const text = { kind: "text" } as const;
const integer = { kind: "integer" } as const;
const boolean = { kind: "boolean" } as const;
const language = { kind: "reviewLanguage" } as const;
const credential = text;

export const CORE_COMMANDS = {
  app_info: { runs: "main", args: {} },
  saved_jobs: { runs: "main", args: {} },
  fixture_search: { runs: "main", args: { scenario: text } },
  fixture_detail: { runs: "main", args: { scenario: text } },
  save_fixture_job: { runs: "main", args: { scenario: text } },
  browser_readiness: { runs: "main", args: {} },
  job_scan_profiles: { runs: "main", args: {} },
  save_job_scan_profile: {
    runs: "main",
    args: { id: { kind: "integer", optional: true }, input: { kind: "profileInput" } },
  },
  select_job_scan_profile: { runs: "main", args: { id: integer } },
  archive_job_scan_profile: { runs: "main", args: { id: integer, archived: boolean } },
  job_review_history: { runs: "main", args: { jobId: integer, evidenceId: integer } },
  saved_cover_letters: { runs: "main", args: { jobId: integer } },
  pending_job_scans: { runs: "main", args: {} },
  ai_transfer_consent: { runs: "main", args: {} },
  give_ai_transfer_consent: { runs: "main", args: {} },
  protect_job_reviews: { runs: "main", args: { jobId: integer, protected: boolean } },
  local_storage_usage: { runs: "main", args: {} },
  cleanup_local_reviews: { runs: "main", args: { reviewId: { kind: "integer", optional: true } } },
  cancel_collection: { runs: "main", args: {} },
  collect_seek_jobs: { runs: "task", args: { urls: { kind: "texts" } } },
  live_seek_query: {
    runs: "task",
    args: { keyword: text, location: text, limit: integer, workType: { kind: "workType", optional: true } },
  },
  live_seek_search: { runs: "task", args: { url: text, limit: integer } },
  collect_fixture_run: { runs: "task", args: { scenario: text, limit: integer } },
  collect_and_scan: {
    runs: "task",
    args: { credential, maxCredits: { kind: "count" }, urls: { kind: "texts" }, evidenceId: integer, language },
  },
  start_job_scan: {
    runs: "task",
    args: { credential, keyword: text, location: text, continuous: boolean, expected: { kind: "expectedContext" } },
  },
  scan_saved_job: {
    runs: "task",
    args: { credential, jobId: integer, scanAgain: boolean, evidenceId: integer, language },
  },
  recover_pending_job_scans: { runs: "task", args: { credential, evidenceId: integer } },
  job_scan_usage: { runs: "task", args: { credential, cursor: { kind: "text", optional: true } } },
  job_scan_quota: { runs: "task", args: { credential } },
  saved_job_reviews: { runs: "task", args: { evidenceId: integer, credential: { kind: "text", optional: true } } },
  api_server_health: { runs: "task", args: {} },
  // The page sends recovery the same record as generation.
  recover_cover_letter: {
    runs: "task",
    args: { credential, jobId: integer },
    alsoSent: { evidenceId: { kind: "integer", optional: true }, language: { kind: "reviewLanguage", optional: true } },
  },
  generate_cover_letter: { runs: "task", args: { credential, jobId: integer, evidenceId: integer, language } },
  cover_letter_policy: { runs: "task", args: { credential } },
} as const satisfies Record<string, CommandSpec>;

export type CommandName = keyof typeof CORE_COMMANDS;

// What each command answers on success. The answers of the read-only commands (`saved_jobs`,
// `saved_job_reviews`) are read-only types: a later answer may refer to what the page holds of them
// (see ./records).
export interface CommandResults {
  app_info: AppInfo;
  saved_jobs: SavedJobsState;
  fixture_search: SearchAnswer;
  fixture_detail: FixtureDetailResult;
  save_fixture_job: SaveFixtureOutcome;
  browser_readiness: BrowserReadiness;
  job_scan_profiles: ProfilesState;
  save_job_scan_profile: JobScanProfile;
  select_job_scan_profile: null;
  archive_job_scan_profile: null;
  job_review_history: SavedReview[];
  saved_cover_letters: Letter[];
  pending_job_scans: PendingScan[];
  ai_transfer_consent: boolean;
  give_ai_transfer_consent: null;
  protect_job_reviews: null;
  local_storage_usage: StorageUsage;
  cleanup_local_reviews: CleanupResult;
  cancel_collection: null;
  collect_seek_jobs: DetailProgress[];
  live_seek_query: SearchAnswer;
  live_seek_search: SearchAnswer;
  collect_fixture_run: CollectionSummary;
  collect_and_scan: PipelineProgress;
  start_job_scan: ScanProgress;
  scan_saved_job: ReviewOutcome;
  recover_pending_job_scans: number;
  // The scan service's usage document, passed on as received.
  job_scan_usage: UsagePage;
  job_scan_quota: CreditBalance;
  saved_job_reviews: readonly SavedReview[];
  api_server_health: ApiServerHealth;
  recover_cover_letter: Letter[];
  generate_cover_letter: Letter[];
  cover_letter_policy: CoverLetterPolicy | null;
}

// The events the core emits, each with its payload.
export interface CoreEvents {
  "seek-collection-progress": DetailProgress;
  "collection-progress": CollectionProgress;
  "job-scan-progress": ScanProgress;
  "scan-pipeline-progress": PipelineProgress;
  // Work that a replaced page load started has ended, after its last write: read the store again.
  "replaced-load-work-ended": null;
}

export type EventName = keyof CoreEvents;

type Specs<C extends CommandName> = (typeof CORE_COMMANDS)[C]["args"] &
  ((typeof CORE_COMMANDS)[C] extends { alsoSent: infer A } ? A : unknown);
type RequiredSpecs<S> = { [K in keyof S as S[K] extends { optional: true } ? never : K]: S[K] };
type OptionalSpecs<S> = { [K in keyof S as S[K] extends { optional: true } ? K : never]: S[K] };
type Value<A> = A extends { kind: infer K extends ArgKind } ? KindTypes[K] : never;

// The argument record of one command.
export type CommandArgs<C extends CommandName> = {
  -readonly [K in keyof RequiredSpecs<Specs<C>>]: Value<Specs<C>[K]>;
} & {
  -readonly [K in keyof OptionalSpecs<Specs<C>>]?: Value<Specs<C>[K]> | null;
};
export type CommandResult<C extends CommandName> = CommandResults[C];

// Commands whose arguments may all be left out take no record.
export type ArgsParam<C extends CommandName> =
  Partial<CommandArgs<C>> extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];

// The framework's own commands that the page uses, with their argument keys.
export const PLUGIN_COMMANDS = {
  "plugin:event|listen": ["event", "handler"],
  "plugin:event|unlisten": ["event", "eventId"],
  "plugin:opener|open_url": ["url"],
} as const satisfies Record<string, readonly string[]>;
