// The panel's own sentences, each once.

export const PANEL_HEADING = "Job Scan results";
export const FILTER_LABEL = "Filter results by work type";
export const NO_REVIEWS = "No saved Reviews yet.";
export const NO_FILTER_MATCH = "No saved Reviews match this work type. Choose another work type or All work types.";

export const BUSY_SCAN = "Comparing JD… Completed results are saved.";
export const BUSY_FAVORITES = "Updating Favorites…";
export const BUSY_DELETE = "Deleting Review…";
export const BUSY_RECOVER = "Recovering pending results…";
export const BUSY_COVER_LETTER = "Generating or recovering Cover Letter…";

export const ERR_CONSENT_READ = "Could not read AI transfer consent.";
export const ERR_REVIEWS_OPEN = "Could not open saved Job Reviews.";
export const ERR_SCAN = "Job Scan failed. Saved results remain available.";
export const ERR_REFRESH_RESULTS = "Could not refresh results or quota. Retry before starting again.";
export const ERR_FAVORITE = "Could not update Favorite protection. Retry.";
export const ERR_DELETE = "Could not delete this Review. Retry after pending work is resolved.";
export const ERR_CONSENT_SAVE = "Could not save AI transfer consent.";

export const ERR_PENDING_READ = "Could not read pending Scans. Retry before starting a new comparison.";
export const ERR_BALANCE_LOAD = "Could not load your Credit balance. Retry Refresh balance.";
export const ERR_RECOVER = "Could not recover pending results. No new Scan was requested.";
export const ERR_BALANCE_REFRESH = "Could not refresh your Credit balance. Retry Refresh balance.";
export const ERR_USAGE = "Could not load usage. Retry usage.";

// Without an access key every scan-service call fails; this says why, once, beside the balance.
export const NO_ACCESS_KEY = "Job Scan needs the scan service's access key.";
export const OPEN_ACCESS_KEY = "Enter it in Settings";

export const FAVORITE_BADGE = "Favorite — protected from bulk cleanup";
export const DELETE_QUESTION =
  "Delete this Review even if protected by Favorites or Shortlist? The JD and current Profile remain saved. No credits are refunded.";
export const RESCAN_QUESTION =
  "This repeats the comparison and uses 1 credit on success. On success, this replaces the earlier Review for the same candidate content. A failed Scan keeps it.";

export const TOGGLE_LABEL = "Scan automatically after searching";
export const TRANSFER_DISCLOSURE =
  "When you request a Job Scan, your selected CV, supplemental information and the complete job description are sent to QEP API Server and OpenAI for analysis. Saved Profiles and Reviews remain on this Mac.";
export const SAVED_COMPARISONS_REUSED = "Saved comparisons are reused.";
export const AUTO_REVIEW_OFF = "Auto review is off. Jobs will be saved without scanning.";
export const BALANCE_UNAVAILABLE = "Credit balance unavailable";
export const NO_USAGE = "No Credit usage in the past 30 days.";
export const USAGE_CAPTION = "Usage in the past 30 days";
export const USAGE_LOADING = "Loading usage…";
export const PENDING_HELD = "Recovery pending";
export const PENDING_EXPIRED = "Recovery window expired; request content cleared. Accounting remains unresolved.";

export const summaryLimit = (limit: number) =>
  `Inspect up to ${limit} listings and save complete job descriptions locally.`;
export const autoReviewProfile = (name: string | null) => `Auto review Profile: ${name ?? "not selected"}`;
export const creditsLine = (remaining: number, reserved: number) =>
  `Credits Remaining: ${remaining}${reserved !== 0 ? ` · Reserved by API: ${reserved}` : ""}`;
export const pendingSummary = (count: number) =>
  `${count} unresolved Scans. Recover pending results checks existing operations without starting new inference.`;
export const matchScore = (score: number) => `Match score: ${score}%`;
