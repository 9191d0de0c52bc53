#include "job_reviews/scan_flow.hpp"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace qep::job_reviews {

using contract::AnalysisMetadata;
using contract::ScanError;
using contract::ScanResult;
using job_scan_profiles::CandidateSnapshot;

namespace {

constexpr const char* kOperationOfPair =
    "SELECT job_id=?2 AND evidence_id=?3 FROM scan_operations WHERE operation_key=?1";

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Whether one of the pending operations belongs to this job and evidence. A lookup that fails
// counts as no.
bool has_pending_operation(JobReviews& reviews, const std::vector<PendingOperation>& pending,
                           std::int64_t job_id, std::int64_t evidence_id) {
  for (const PendingOperation& operation : pending) {
    auto matches = desktop_store::guarded([&] {
      SQLite::Statement query(reviews.connection(), kOperationOfPair);
      query.bind(1, operation.operation_key);
      query.bind(2, job_id);
      query.bind(3, evidence_id);
      return query.executeStep() && desktop_store::integer_column(query, 0) != 0;
    });
    if (matches && *matches) return true;
  }
  return false;
}

bool diagnostics_enabled() {
  const char* value = std::getenv(std::string(kDiagnosticsVariable).c_str());
  return value != nullptr && std::string_view(value) == "1";
}

void write_persistence_timing(std::chrono::steady_clock::duration elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // One write per line, so that lines of concurrent workers do not interleave.
  const std::string line = std::string(kPersistenceTimingPrefix) + std::to_string(ms) + "\n";
  std::fputs(line.c_str(), stderr);
}

// A saved review of the pair stands in for a new scan only while it is reusable. Gives
// nothing when there is no saved review to consider.
[[nodiscard]] std::optional<Result<ReviewOutcome>> reuse_saved(const std::filesystem::path& app_dir,
                                                               std::string_view credential,
                                                               std::int64_t job_id,
                                                               ScanApiClient& client,
                                                               const CandidateSnapshot& snapshot) {
  {
    auto reviews = JobReviews::open_in(app_dir);
    if (!reviews) return fail(reviews.error());
    auto saved = reviews->latest(job_id, snapshot.evidence_id);
    if (!saved) return fail(saved.error());
    if (!*saved) return std::nullopt;
  }
  // Unknown settings never reuse; they only lead to the refusal below.
  std::optional<AnalysisMetadata> settings;
  if (auto current = client.analysis(credential)) settings = std::move(*current);

  auto reviews = JobReviews::open_in(app_dir);
  if (!reviews) return fail(reviews.error());
  auto saved = reviews->latest(job_id, snapshot.evidence_id);
  if (!saved) return fail(saved.error());
  if (!*saved) return std::nullopt;
  auto judged = reviews->display(snapshot.evidence_id, snapshot.language, settings);
  if (!judged) return fail(judged.error());
  auto entry = std::ranges::find_if(*judged, [&](const SavedReview& review) {
    return review.job_id == job_id && review.evidence_id == snapshot.evidence_id;
  });
  if (entry == judged->end()) return fail(kReviewUnavailable);
  if (!entry->reusable) return fail(kSavedComparisonChanged);
  return ReviewOutcome{std::move(*entry), true};
}

std::string failed_with(std::string_view code) {
  return std::string(kScanFailedPrefix) + std::string(code);
}

// An operation whose request never left is removed: recovery would only ask the service for a
// key it never saw. Where the store cannot remove it (another writer holds it past the busy
// time-out), it stays pending for recovery and the answer is still the service's error. Of the
// others, a final error closes the operation as failed and any other keeps it pending, since
// the service may hold its request.
std::string scan_failure(const std::filesystem::path& app_dir, const PreparedScan& prepared,
                         bool may_have_reached, const ScanError& error) {
  if (prepared.recorded && !may_have_reached) {
    if (auto reviews = JobReviews::open_in(app_dir)) {
      (void)reviews->discard_unsent(prepared.operation_key);
    }
    return failed_with(error.code);
  }
  if (is_final_scan_error(error)) {
    auto reviews = JobReviews::open_in(app_dir);
    if (!reviews) return reviews.error();
    if (auto marked = reviews->mark_failed(prepared.operation_key); !marked) return marked.error();
  }
  return failed_with(error.code);
}

}  // namespace

bool is_final_scan_error(const ScanError& error) {
  return !error.retryable &&
         std::ranges::find(kFinalScanCodes, error.code) != kFinalScanCodes.end();
}

Result<ReviewOutcome> scan_job_in_context(const std::filesystem::path& app_dir,
                                          std::string_view credential, std::int64_t job_id,
                                          ScanApiClient& client, const CandidateSnapshot& snapshot,
                                          const std::atomic<bool>& stop, bool scan_again) {
  if (!scan_again) {
    if (auto reused = reuse_saved(app_dir, credential, job_id, client, snapshot)) {
      return std::move(*reused);
    }
  }

  PreparedScan prepared;
  bool resume = false;
  {
    auto reviews = JobReviews::open_in(app_dir);
    if (!reviews) return fail(reviews.error());
    auto consent = reviews->consent();
    if (!consent) return fail(consent.error());
    if (!*consent) return fail(kConsentRequired);
    auto job = reviews->store().get_saved_job(job_id);
    if (!job) return fail(job.error());
    auto pending = reviews->pending_state();
    if (!pending) return fail(pending.error());
    resume = has_pending_operation(*reviews, *pending, job_id, snapshot.evidence_id);
    // A stop asked before anything is recorded leaves nothing behind to recover.
    if (stop.load()) return fail(failed_with(kStopped));
    auto next = reviews->prepare(*job, snapshot);
    if (!next) return fail(next.error());
    prepared = std::move(*next);
  }  // no connection is held while the service is asked

  std::expected<ScanResult, ScanError> answer;
  bool may_have_reached = false;
  if (resume) {
    answer = client.recover(credential, prepared.operation_key);
    if (!answer && answer.error().code == "operation_not_found") {
      answer =
          client.scan(credential, prepared.operation_key, prepared.input, stop, may_have_reached);
    }
  } else {
    answer =
        client.scan(credential, prepared.operation_key, prepared.input, stop, may_have_reached);
  }
  if (!answer) return fail(scan_failure(app_dir, prepared, may_have_reached, answer.error()));

  const auto started = std::chrono::steady_clock::now();
  auto reviews = JobReviews::open_in(app_dir);
  if (!reviews) return fail(reviews.error());
  auto saved = reviews->save(prepared.operation_key, *answer);
  if (!saved) return fail(saved.error());
  if (diagnostics_enabled()) write_persistence_timing(std::chrono::steady_clock::now() - started);
  return ReviewOutcome{std::move(*saved), false};
}

}  // namespace qep::job_reviews
