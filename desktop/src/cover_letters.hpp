#pragma once
// Cover letters: the operations recorded before a letter is asked of the scan service, the
// letters saved for a job, and the two flows that generate a new letter or recover a pending one.
//
// A letter costs credits, so its request is recorded pending under a fresh operation key before it
// is sent and is never sent twice: an uncertain request is fetched by its key instead. Every
// letter stays; a job collects one per completed operation, newest first. Every database failure
// becomes kStorageError.
#include <SQLiteCpp/Database.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_store.hpp"
#include "job_reviews/scan_client.hpp"
#include "job_scan_profiles.hpp"
#include "qep/base/json.hpp"
#include "qep/base/result.hpp"
#include "qep/contract/cover_letter.hpp"
#include "qep/contract/scan_api.hpp"

namespace qep::cover_letters {

// ---- fixed texts ----

inline constexpr std::string_view kStorageError =
    "Could not read or save Cover Letters. Retry after pending work finishes.";
inline constexpr std::string_view kSavedLetterInvalid = "Saved Cover Letter is invalid.";
inline constexpr std::string_view kResultInvalid = "Invalid Cover Letter result.";
inline constexpr std::string_view kIdentityMissing = "Pending Cover Letter identity is missing.";
inline constexpr std::string_view kResultUnwritable = "Invalid letter result.";

inline constexpr std::string_view kConsentRequired =
    "Allow AI data transfer before generating a Cover Letter.";
inline constexpr std::string_view kPendingExists =
    "Recover the pending Cover Letter before requesting another version.";
inline constexpr std::string_view kReviewMissing =
    "Scan this job with the selected Profile before generating a Cover Letter.";
inline constexpr std::string_view kIdentityChanged =
    "Candidate content or JD changed. Explicitly Scan again before generating a Cover Letter.";
inline constexpr std::string_view kEvidenceInvalid = "Cover Letter evidence is invalid.";
inline constexpr std::string_view kInputUnwritable = "Invalid letter input.";

// A service error of a new letter: prefix + code + suffix.
inline constexpr std::string_view kFailedPrefix = "Cover Letter failed: ";
inline constexpr std::string_view kFailedSuffix =
    ". Recover pending results before retrying uncertain work.";
// A service error of a recovery: prefix + code + suffix.
inline constexpr std::string_view kRecoveryPrefix = "Cover Letter recovery: ";
inline constexpr std::string_view kRecoverySuffix = ". Accounting remains server-owned.";

// Codes after which a non-retryable letter error closes the operation as failed; after any other
// error the operation stays pending for recovery. Not the same list as a scan's.
inline constexpr std::array<std::string_view, 15> kFinalLetterCodes = {
    "capacity",
    "reconciled",
    "unauthorized",
    "abuse_paused",
    "invalid_input",
    "invalid_output",
    "policy_blocked",
    "provider_refusal",
    "provider_timeout",
    "safety_unavailable",
    "provider_rate_limit",
    "recovery_compensated",
    "provider_unavailable",
    "insufficient_balance",
    "provider_configuration",
};

// Not retryable and one of kFinalLetterCodes.
bool is_final_letter_error(const contract::ScanError& error);

// ---- records ----

// One saved cover letter as the web interface receives it.
struct Letter {
  std::int64_t id = 0;
  std::int64_t job_id = 0;
  std::string candidate_hash;
  contract::CoverLetterResult result;

  // {"id":..,"jobId":..,"candidateHash":..,"result":{..}}
  base::json::OrderedJson to_json() const;

  bool operator==(const Letter&) const = default;
};

// A JSON array of letters, in the given order.
base::json::OrderedJson to_json(const std::vector<Letter>& letters);

// ---- the store ----

// The one text of every database failure of this store; the failure goes to standard error.
std::string storage(const desktop_store::DbError& error);

// Every letter of the job, newest first. Opens the database in `app_dir` itself.
[[nodiscard]] Result<std::vector<Letter>> list(const std::filesystem::path& app_dir,
                                               std::int64_t job_id);

// Stores the letter of the operation and closes the operation complete. A second letter of the
// same operation is not stored. Opens the database in `app_dir` itself.
[[nodiscard]] Result<void> save(const std::filesystem::path& app_dir,
                                std::string_view operation_key,
                                const contract::CoverLetterResult& result);

// Closes the operation failed when the error is final; otherwise changes nothing. Opens the
// database in `app_dir` itself, and only when there is something to change.
[[nodiscard]] Result<void> terminal(const std::filesystem::path& app_dir,
                                    std::string_view operation_key,
                                    const contract::ScanError& error);

// The key of the job's pending operation, of whatever age, if there is one.
[[nodiscard]] Result<std::optional<std::string>> pending_key(SQLite::Database& db,
                                                             std::int64_t job_id);

// Records a pending operation with its request as sent. A second pending operation of the same
// job is refused by the database and gives kStorageError.
[[nodiscard]] Result<void> record_pending(SQLite::Database& db, std::string_view operation_key,
                                          std::int64_t job_id, std::string_view candidate_hash,
                                          std::string_view request);

// ---- flows ----

// Has the service write a new letter for the saved job from the snapshot's profile and the job's
// saved Job Review, stores it and answers every letter of the job. The operation is recorded
// before the request is sent; no connection is held while the service is asked.
[[nodiscard]] Result<std::vector<Letter>> generate(
    const std::filesystem::path& app_dir, std::string_view credential, std::int64_t job_id,
    job_reviews::ScanApiClient& client, const job_scan_profiles::CandidateSnapshot& snapshot);

// Fetches the letter of the job's pending operation by its key, stores it and answers every
// letter of the job; without a pending operation it only answers the letters.
[[nodiscard]] Result<std::vector<Letter>> recover(const std::filesystem::path& app_dir,
                                                  std::string_view credential, std::int64_t job_id,
                                                  job_reviews::ScanApiClient& client);

}  // namespace qep::cover_letters
