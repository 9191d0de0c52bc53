// The commands the desktop core answers, with the argument keys each reads (optional ones
// marked), and the plugin commands the page may use.

export interface CommandEntry {
  keys: readonly string[];
  optional?: readonly string[];
  // Keys the page sends that the core does not read; it ignores them, and so does the fake.
  ignored?: readonly string[];
}

export const CORE_COMMANDS: Readonly<Record<string, CommandEntry>> = {
  app_info: { keys: [] },
  saved_jobs: { keys: [] },
  fixture_search: { keys: ["scenario"] },
  fixture_detail: { keys: ["scenario"] },
  save_fixture_job: { keys: ["scenario"] },
  browser_readiness: { keys: [] },
  job_scan_profiles: { keys: [] },
  save_job_scan_profile: { keys: ["id", "input"], optional: ["id"] },
  select_job_scan_profile: { keys: ["id"] },
  archive_job_scan_profile: { keys: ["id", "archived"] },
  job_review_history: { keys: ["jobId", "evidenceId"] },
  saved_cover_letters: { keys: ["jobId"] },
  pending_job_scans: { keys: [] },
  ai_transfer_consent: { keys: [] },
  give_ai_transfer_consent: { keys: [] },
  protect_job_reviews: { keys: ["jobId", "protected"] },
  local_storage_usage: { keys: [] },
  cleanup_local_reviews: { keys: ["reviewId"], optional: ["reviewId"] },
  cancel_collection: { keys: [] },
  collect_seek_jobs: { keys: ["urls"] },
  live_seek_query: { keys: ["keyword", "location", "limit", "workType"], optional: ["workType"] },
  live_seek_search: { keys: ["url", "limit"] },
  collect_fixture_run: { keys: ["scenario", "limit"] },
  collect_and_scan: { keys: ["credential", "maxCredits", "urls", "evidenceId", "language"] },
  start_job_scan: { keys: ["credential", "keyword", "location", "continuous", "expected"] },
  scan_saved_job: { keys: ["credential", "jobId", "scanAgain", "evidenceId", "language"] },
  recover_pending_job_scans: { keys: ["credential", "evidenceId"] },
  job_scan_usage: { keys: ["credential", "cursor"], optional: ["cursor"] },
  job_scan_quota: { keys: ["credential"] },
  saved_job_reviews: { keys: ["evidenceId", "credential"], optional: ["credential"] },
  api_server_health: { keys: [] },
  // The page sends recovery the same arguments as generation.
  recover_cover_letter: { keys: ["credential", "jobId"], ignored: ["evidenceId", "language"] },
  generate_cover_letter: { keys: ["credential", "jobId", "evidenceId", "language"] },
  cover_letter_policy: { keys: ["credential"] },
};

export const PLUGIN_COMMANDS: Readonly<Record<string, CommandEntry>> = {
  "plugin:event|listen": { keys: ["event", "handler"] },
  "plugin:event|unlisten": { keys: ["event", "eventId"] },
  "plugin:opener|open_url": { keys: ["url"] },
};

// The job board's hosts whose https pages the page may open in the system browser.
export const JOB_BOARD_HOSTS = ["seek.com.au", "www.seek.com.au", "au.seek.com"] as const;

// Why a call is refused, or null when its name and keys are in the table.
export function refusal(cmd: string, args: unknown): string | null {
  const entry = CORE_COMMANDS[cmd] ?? PLUGIN_COMMANDS[cmd];
  if (!entry) return `Command ${cmd} not found`;
  if (typeof args !== "object" || args === null || Array.isArray(args)) {
    return `command ${cmd} expects one object of arguments`;
  }
  for (const key of Object.keys(args)) {
    if (!entry.keys.includes(key) && !entry.ignored?.includes(key)) {
      return `command ${cmd} has no argument ${key}`;
    }
  }
  for (const key of entry.keys) {
    const present = key in args && (args as Record<string, unknown>)[key] !== null;
    if (!present && !entry.optional?.includes(key)) {
      return `invalid args \`${key}\` for command \`${cmd}\`: command ${cmd} missing required key ${key}`;
    }
  }
  return null;
}
