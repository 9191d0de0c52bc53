#pragma once
// Job Scan commands: one saved job compared with the selected profile, and the recovery of scan
// results that the service produced but that were never stored here. Both hold the
// single-operation slot for their whole run and build their scan client per invocation.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "collection_slot.hpp"
#include "commands/command.hpp"
#include "job_reviews/saved_reviews.hpp"
#include "job_reviews/scan_client.hpp"
#include "qep/base/result.hpp"
#include "qep/contract/scan_api.hpp"

namespace qep::job_reviews {

// The summary of a recovery that left operations pending:
// "Recovered {n} pending results; unresolved: {key}, {key}".
inline constexpr std::string_view kRecoveredPrefix = "Recovered ";
inline constexpr std::string_view kUnresolvedInfix = " pending results; unresolved: ";
inline constexpr std::string_view kKeySeparator = ", ";

// Non-retryable codes after which a fetched operation can never yield a result: recovery closes
// it as failed. Every other error leaves it pending for a later recovery.
inline constexpr std::array<std::string_view, 10> kRecoveryFinalCodes = {
    "reconciled",           "policy_blocked",         "invalid_output",      "provider_refusal",
    "provider_timeout",     "safety_unavailable",     "provider_rate_limit", "recovery_compensated",
    "provider_unavailable", "provider_configuration",
};

bool is_final_recovery_error(const contract::ScanError& error);

// Fetches and stores the result of every pending scan operation, whatever its job or profile,
// one after the other and never sending a new scan. Reads `stop` before each operation.
// Returns the number stored, the summary text when some stayed unresolved, or the text of the
// database step that failed (results stored before it stay stored).
[[nodiscard]] Result<std::uint32_t> recover_pending(const std::filesystem::path& app_dir,
                                                    ScanApiClient& client,
                                                    std::string_view credential,
                                                    const std::atomic<bool>& stop);

}  // namespace qep::job_reviews

namespace qep::commands {

// Takes the slot, checks the selected profile against `evidence_id` and `language`, and runs the
// single-job scan flow with the permit's stop flag. The permit goes when this returns.
[[nodiscard]] Result<job_reviews::ReviewOutcome> scan_saved_job(
    const host::AppHandle& app, const collection_slot::CollectionSlot& slot,
    std::string_view credential, std::int64_t job_id, bool scan_again, std::int64_t evidence_id,
    contract::ReviewLanguage language);

// Takes the slot and recovers every pending scan operation. `evidence_id` is read from the page
// but limits nothing: the pending operations of every profile are recovered.
[[nodiscard]] Result<std::uint32_t> recover_pending_job_scans(
    const host::AppHandle& app, const collection_slot::CollectionSlot& slot,
    std::string_view credential, std::int64_t evidence_id);

// Command table bodies.
[[nodiscard]] Answer scan_saved_job_command(Call& call);
[[nodiscard]] Answer recover_pending_job_scans_command(Call& call);

}  // namespace qep::commands
