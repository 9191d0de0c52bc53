#pragma once
// The Job Review store: the AI data transfer consent, the scan operations recorded before the
// scan service is asked, and the saved reviews (their read side is in saved_reviews.cpp).
//
// A handle works on one connection, opened for one group of steps and dropped afterwards;
// nothing is cached between calls. Every database failure becomes kStorageError.
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_store.hpp"
#include "job_reviews/saved_reviews.hpp"
#include "job_scan_profiles.hpp"
#include "qep/base/result.hpp"
#include "qep/contract/scan_api.hpp"

namespace qep::job_reviews {

// ---- fixed texts ----

inline constexpr std::string_view kStorageError = "QEP could not read or save local Job Reviews.";
inline constexpr std::string_view kOutsideRecoveryWindow =
    "A pending Scan is outside its 30-minute recovery window. After Admin remedies its "
    "accounting, use Recover pending results before explicitly starting this comparison again.";
inline constexpr std::string_view kPendingInvalid = "Pending Job Scan is invalid.";
inline constexpr std::string_view kInputInvalidOrOversized =
    "Job Scan input is invalid or oversized.";
inline constexpr std::string_view kInputInvalid = "Job Scan input is invalid.";
inline constexpr std::string_view kOutputInvalid = "Job Scan output is invalid.";
inline constexpr std::string_view kReviewUnavailable = "Saved Review is unavailable.";

// A pending operation may be resumed while it is younger than this many seconds; the database
// open empties its request at the same age.
inline constexpr std::int64_t kRecoveryWindowSeconds = 1800;

// The operation to send or resume, and the request to send under its key.
struct PreparedScan {
  std::string operation_key;
  contract::ScanInput input;
  // Recorded by this call rather than resumed: nothing can have been sent under its key yet.
  bool recorded = false;

  bool operator==(const PreparedScan&) const = default;
};

// A pending scan operation and whether its stored request is still held.
struct PendingOperation {
  std::string operation_key;
  bool request_held = false;

  bool operator==(const PendingOperation&) const = default;
};

// The one text of every database failure of this store; the failure goes to standard error.
std::string storage(const desktop_store::DbError& error);

class JobReviews {
 public:
  // Opens the database exactly as DesktopStore::open_in does, with its texts.
  [[nodiscard]] static Result<JobReviews> open_in(const std::filesystem::path& folder);
  // Takes over an open store.
  explicit JobReviews(desktop_store::DesktopStore store);
  // Works on a store that the caller keeps; the store must outlive the handle.
  static JobReviews over(desktop_store::DesktopStore& store);

  JobReviews(JobReviews&&) noexcept;
  JobReviews& operator=(JobReviews&&) noexcept;
  ~JobReviews();

  SQLite::Database& connection() { return store_->connection(); }
  // The same connection as a store of saved jobs.
  desktop_store::DesktopStore& store() { return *store_; }

  // ---- consent ----
  [[nodiscard]] Result<bool> consent();
  [[nodiscard]] Result<void> give_consent();

  // ---- scan operations ----
  // Every pending operation, in no particular order.
  [[nodiscard]] Result<std::vector<PendingOperation>> pending_state();
  // The key of the job's newest pending operation for the evidence, if it has one.
  [[nodiscard]] Result<std::optional<std::string>> newest_pending_key(std::int64_t job_id,
                                                                      std::int64_t evidence_id);
  // Resumes the pending operation of the job and the snapshot's evidence while it is younger
  // than the recovery window, refuses an older one, or records a new operation.
  [[nodiscard]] Result<PreparedScan> prepare(const desktop_store::CollectedJob& job,
                                             const job_scan_profiles::CandidateSnapshot& snapshot);
  // Stores the result as the pair's one review and closes the operation as complete.
  [[nodiscard]] Result<SavedReview> save(std::string_view operation_key,
                                         const contract::ScanResult& result);
  // Closes the operation as failed; an unknown key changes nothing.
  [[nodiscard]] Result<void> mark_failed(std::string_view operation_key);
  // Removes a pending operation whose request never left: the service never saw its key, so
  // there is nothing to recover and no credit it could hold.
  [[nodiscard]] Result<void> discard_unsent(std::string_view operation_key);

  // ---- saved reviews ----
  // The newest readable, valid review of each job and evidence pair; by score descending, then
  // job id ascending.
  [[nodiscard]] Result<std::vector<SavedReview>> all();
  [[nodiscard]] Result<std::vector<SavedReview>> list(std::int64_t evidence_id);
  [[nodiscard]] Result<std::vector<SavedReview>> history(std::int64_t job_id,
                                                         std::int64_t evidence_id);
  [[nodiscard]] Result<std::optional<SavedReview>> latest(std::int64_t job_id,
                                                          std::int64_t evidence_id);
  // all(), each entry judged against the evidence id, the language and the current settings.
  [[nodiscard]] Result<std::vector<SavedReview>> display(
      std::int64_t evidence_id, contract::ReviewLanguage language,
      const std::optional<contract::AnalysisMetadata>& settings);
  // display() written as the saved-reviews answer, a JSON array of SavedReview objects: the
  // bytes that write_compact_lossy gives for it, with each stored result text passed on as it
  // is when it is already in the written form.
  [[nodiscard]] Result<std::string> display_json(
      std::int64_t evidence_id, contract::ReviewLanguage language,
      const std::optional<contract::AnalysisMetadata>& settings);

 private:
  explicit JobReviews(desktop_store::DesktopStore* store) : store_(store) {}
  // Runs a statement whose one input is an operation key.
  [[nodiscard]] Result<void> run_on_key(const char* sql, std::string_view operation_key);

  std::unique_ptr<desktop_store::DesktopStore> owned_;
  desktop_store::DesktopStore* store_ = nullptr;
};

}  // namespace qep::job_reviews
