#include "commands/scan_commands.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "commands/collection.hpp"
#include "desktop_store.hpp"
#include "job_reviews/review_store.hpp"
#include "job_reviews/scan_flow.hpp"
#include "job_scan_profiles.hpp"

namespace qep::job_reviews {

bool is_final_recovery_error(const contract::ScanError& error) {
  return !error.retryable &&
         std::ranges::find(kRecoveryFinalCodes, error.code) != kRecoveryFinalCodes.end();
}

namespace {

std::string summary(std::uint32_t recovered, const std::set<std::string>& unresolved) {
  std::string text(kRecoveredPrefix);
  text += std::to_string(recovered);
  text += kUnresolvedInfix;
  bool first = true;
  for (const auto& key : unresolved) {  // std::set<std::string>: ascending byte order
    if (!first) text += kKeySeparator;
    text += key;
    first = false;
  }
  return text;
}

}  // namespace

Result<std::uint32_t> recover_pending(const std::filesystem::path& app_dir, ScanApiClient& client,
                                      std::string_view credential, const std::atomic<bool>& stop) {
  std::vector<std::string> keys;
  {
    // The listing connection is closed before the first request goes out.
    auto reviews = JobReviews::open_in(app_dir);
    if (!reviews) return std::unexpected(std::move(reviews.error()));
    auto pending = reviews->pending_state();
    if (!pending) return std::unexpected(std::move(pending.error()));
    for (auto& operation : *pending) keys.push_back(std::move(operation.operation_key));
  }

  std::uint32_t recovered = 0;
  std::set<std::string> unresolved;
  for (const auto& key : keys) {
    if (stop.load()) break;  // the rest stay pending, and are not reported as unresolved
    auto fetched = client.recover(credential, key);
    if (fetched) {
      auto reviews = JobReviews::open_in(app_dir);
      if (!reviews) return std::unexpected(std::move(reviews.error()));
      if (auto saved = reviews->save(key, *fetched); !saved) {
        return std::unexpected(std::move(saved.error()));
      }
      ++recovered;
    } else if (is_final_recovery_error(fetched.error())) {
      auto reviews = JobReviews::open_in(app_dir);
      if (!reviews) return std::unexpected(std::move(reviews.error()));
      if (auto marked = reviews->mark_failed(key); !marked) {
        return std::unexpected(std::move(marked.error()));
      }
    } else {
      unresolved.insert(key);
    }
  }
  if (!unresolved.empty()) return std::unexpected(summary(recovered, unresolved));
  return recovered;
}

}  // namespace qep::job_reviews

namespace qep::commands {

namespace {

// The selected profile's material, when it is still the one the page shows.
[[nodiscard]] Result<job_scan_profiles::CandidateSnapshot> capture(
    const std::filesystem::path& app_dir, std::int64_t evidence_id,
    contract::ReviewLanguage language) {
  auto store = desktop_store::DesktopStore::open_in(app_dir);
  if (!store) return std::unexpected(std::move(store.error()));
  job_scan_profiles::JobScanProfiles profiles(std::move(*store).release());
  return profiles.capture_expected({evidence_id, language});
}  // the connection closes here, before any request

contract::ReviewLanguage language_arg(const Args& args, std::string_view key) {
  // The dispatcher has already refused any other word.
  return contract::review_language_from_string(args.word(key))
      .value_or(contract::ReviewLanguage::en);
}

}  // namespace

Result<job_reviews::ReviewOutcome> scan_saved_job(const host::AppHandle& app,
                                                  const collection_slot::CollectionSlot& slot,
                                                  std::string_view credential, std::int64_t job_id,
                                                  bool scan_again, std::int64_t evidence_id,
                                                  contract::ReviewLanguage language) {
  auto permit = slot.acquire();
  if (!permit) return std::unexpected(std::move(permit.error()));
  auto folder = app_data_path(app);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto snapshot = capture(*folder, evidence_id, language);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  // Built only now, so a configuration error shows once the profile check has passed.
  auto client = job_reviews::ScanApiClient::from_environment();
  if (!client) return std::unexpected(std::move(client.error()));
  return job_reviews::scan_job_in_context(*folder, credential, job_id, *client, *snapshot,
                                          *permit->stop(), scan_again);
}

Result<std::uint32_t> recover_pending_job_scans(const host::AppHandle& app,
                                                const collection_slot::CollectionSlot& slot,
                                                std::string_view credential,
                                                std::int64_t /*evidence_id*/) {
  auto permit = slot.acquire();
  if (!permit) return std::unexpected(std::move(permit.error()));
  auto folder = app_data_path(app);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // Before the database is touched: a bad address leaves it unopened.
  auto client = job_reviews::ScanApiClient::from_environment();
  if (!client) return std::unexpected(std::move(client.error()));
  return job_reviews::recover_pending(*folder, *client, credential, *permit->stop());
}

// The permit is released as the body returns, just before the dispatcher sends the answer, so a
// page that starts the next operation on receiving it finds the slot free.
Answer scan_saved_job_command(Call& call) {
  const auto& args = call.args;
  auto outcome = scan_saved_job(call.app, page_started_slot(call), args.text("credential"),
                                args.integer("jobId"), args.boolean("scanAgain"),
                                args.integer("evidenceId"), language_arg(args, "language"));
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return outcome->to_json();
}

Answer recover_pending_job_scans_command(Call& call) {
  const auto& args = call.args;
  auto recovered = recover_pending_job_scans(call.app, page_started_slot(call),
                                             args.text("credential"), args.integer("evidenceId"));
  if (!recovered) return std::unexpected(std::move(recovered.error()));
  return OrderedJson(*recovered);
}

}  // namespace qep::commands
