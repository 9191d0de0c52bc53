// Answers of the fake core: one small, plausible record per command of the table, in the shapes
// the core writes (the types are the page's own list of answers).
import type { CommandName, CommandResults } from "../src/commands";

const diagnostics = null;

export const savedJob = {
  id: 1,
  source: "seek",
  sourceExternalId: "123",
  canonicalUrl: "https://www.seek.com.au/job/123",
  title: "Support Engineer",
  company: "Example Pty Ltd",
  location: "Melbourne VIC",
  employmentType: "Full time",
  salary: null,
  postedAt: null,
  shortDescription: "Help customers.",
  description: "Help customers with our product.",
  createdAt: "2026-12-13T09:30:00.000Z",
  updatedAt: "2026-12-13T09:30:00.000Z",
};

export const profile = {
  contentHash: "v1:0000000000000000000000000000000000000000000000000000000000000000",
  id: 1,
  name: "Main",
  evidenceId: 1,
  cv: "Ten years of support work.",
  supplemental: "",
  language: "en" as const,
  archived: false,
};

const scanResult = {
  matchLevel: "potential_match",
  model: "model-a",
  configuredModel: "model-a",
  promptVersion: "scan-v2",
  review: {
    score: 72,
    summary: "A fair match.",
    keyRequirements: ["Support experience"],
    matches: ["Support experience"],
    gaps: [],
    unknowns: [],
    evidence: [],
    constraintConflicts: [],
  },
};

export const savedReview = {
  candidateHash: profile.contentHash,
  jdHash: null,
  language: "en",
  protected: false,
  validity: [],
  metadataNotice: null,
  reusable: false,
  id: 1,
  jobId: 1,
  evidenceId: 1,
  result: scanResult,
};

const letter = {
  id: 1,
  jobId: 1,
  candidateHash: profile.contentHash,
  result: { text: "Dear team,", model: "model-a", configuredModel: "model-a", promptVersion: "cover-letter-v1" },
};

// Search result n: job n of the job board.
export const jobAddress = (n: number) => `https://www.seek.com.au/job/${n}`;
export const searchCardOf = (n: number) => ({
  source: "seek",
  externalId: String(n),
  url: jobAddress(n),
  title: `Job ${n}`,
  company: "Example Pty Ltd",
  location: "Melbourne VIC",
  shortDescription: "Short.",
});

const searchResult = {
  outcome: {
    kind: "searchCards" as const,
    cards: [
      {
        source: "seek",
        externalId: "123",
        url: "https://www.seek.com.au/job/123",
        title: "Support Engineer",
        company: "Example Pty Ltd",
        location: "Melbourne VIC",
        shortDescription: "Help customers.",
      },
    ],
  },
  diagnostics,
};

const pipelineProgress = {
  queued: 0,
  running: 0,
  reserved: 0,
  completed: 1,
  reused: 0,
  failed: 0,
  stopped: false,
  error: null,
  timingSamples: 0,
  queueWaitP50Ms: null,
  queueWaitP95Ms: null,
};

const readiness = (version: string) => ({ status: "ready" as const, version, message: "Ready." });

export const DEFAULT_ANSWERS: Readonly<{ [C in CommandName]: CommandResults[C] }> = {
  app_info: { name: "QEP Desktop", version: "0.1.0" },
  saved_jobs: { jobs: [savedJob] },
  fixture_search: searchResult,
  fixture_detail: { outcome: { kind: "incomplete", reason: "missingTitle" }, diagnostics },
  save_fixture_job: { kind: "notSaved", outcome: { kind: "incomplete", reason: "missingTitle" } },
  browser_readiness: { node: readiness("24.0.0"), helper: readiness("1.0.0"), chromium: readiness("140.0") },
  job_scan_profiles: { profiles: [profile], selectedId: 1 },
  save_job_scan_profile: profile,
  select_job_scan_profile: null,
  archive_job_scan_profile: null,
  job_review_history: [],
  saved_cover_letters: [letter],
  pending_job_scans: [],
  ai_transfer_consent: true,
  give_ai_transfer_consent: null,
  protect_job_reviews: null,
  local_storage_usage: { bytes: 123456, warning: false },
  cleanup_local_reviews: { removed: 0, usage: { bytes: 123456, warning: false } },
  cancel_collection: null,
  collect_seek_jobs: [],
  live_seek_query: searchResult,
  live_seek_search: searchResult,
  collect_fixture_run: {
    requestedLimit: 1,
    discovered: 1,
    inspected: 1,
    saved: 1,
    duplicate: 0,
    incomplete: 0,
    failed: 0,
    termination: "limitReached",
    diagnostics: [],
  },
  collect_and_scan: pipelineProgress,
  start_job_scan: { successful: 0, reused: 0, skipped: 0, failed: 0, stopReason: null },
  scan_saved_job: { review: savedReview, reused: false },
  recover_pending_job_scans: 0,
  job_scan_usage: { balance: { remaining: 10, reserved: 0, purchased: 10, bonus: 0 }, items: [], nextCursor: null },
  job_scan_quota: { remaining: 10, reserved: 0 },
  saved_job_reviews: [savedReview],
  api_server_health: { reachable: true, url: "http://127.0.0.1:9/healthz", message: "Scan service reachable." },
  recover_cover_letter: [letter],
  generate_cover_letter: [letter],
  cover_letter_policy: { model: "model-a", creditCost: 1 },
};
