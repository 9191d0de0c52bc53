#pragma once
// The single-job scan flow: one saved job and the selected profile's snapshot in, one saved Job
// Review out. It reuses a saved review that is still valid, never silently repeats a scan whose
// saved review changed, requires the AI data transfer consent, resumes a pending operation under
// its old key and closes the operation as failed only after a final service error. An operation
// recorded for a request that then never left (a stop, a refused credential, no connection, a
// refused TLS handshake or proxy tunnel) is removed again, so that recovery never asks for a key
// the service never saw.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "job_reviews/review_store.hpp"
#include "job_reviews/saved_reviews.hpp"
#include "job_reviews/scan_client.hpp"
#include "job_scan_profiles.hpp"
#include "qep/base/result.hpp"

namespace qep::job_reviews {

inline constexpr std::string_view kSavedComparisonChanged =
    "Saved comparison changed or its analysis settings are unknown. Review the saved result and "
    "explicitly choose Scan again.";
inline constexpr std::string_view kConsentRequired =
    "Confirm the first-use AI data transfer disclosure before a Job Scan.";
inline constexpr std::string_view kScanFailedPrefix = "Job Scan failed: ";

inline constexpr std::string_view kDiagnosticsVariable = "QEP_SCAN_DIAGNOSTICS";
inline constexpr std::string_view kPersistenceTimingPrefix =
    "qep_scan_timing local_persistence_ms=";

// Codes after which a non-retryable scan error closes the operation as failed instead of keeping
// it pending for recovery.
inline constexpr std::array<std::string_view, 15> kFinalScanCodes = {
    "capacity",
    "reconciled",
    "unauthorized",
    "abuse_paused",
    "invalid_input",
    "invalid_output",
    "policy_blocked",
    "body_too_large",
    "provider_refusal",
    "provider_timeout",
    "safety_unavailable",
    "provider_rate_limit",
    "provider_unavailable",
    "insufficient_balance",
    "provider_configuration",
};

bool is_final_scan_error(const contract::ScanError& error);

// Scans `job_id` for the profile of `snapshot`, or reuses its saved review unless `scan_again`.
// Opens the database in `app_dir` afresh for each group of steps and holds no connection while
// the service is asked. `stop` is read before an operation is recorded, and by the client's scan
// attempts and retry waits.
[[nodiscard]] Result<ReviewOutcome> scan_job_in_context(
    const std::filesystem::path& app_dir, std::string_view credential, std::int64_t job_id,
    ScanApiClient& client, const job_scan_profiles::CandidateSnapshot& snapshot,
    const std::atomic<bool>& stop, bool scan_again);

}  // namespace qep::job_reviews
