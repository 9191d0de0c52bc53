/*
 * Answers the main-thread commands over local storage. Each command resolves the data folder,
 * opens the store it needs (desktop store, profiles or reviews), does one read or write, and turns
 * the result into an Answer. Error texts from each step pass on unchanged as the rejection, except
 * where a fixed message replaces them. A missing data folder reads in two ways: own_data_path
 * gives kDataFolderMissingRestart, while open_profiles, open_reviews and several commands use
 * app_data_path's text. Commands whose step returns nothing answer JSON null through nothing().
 */
#include "commands/store_commands.hpp"

#include <SQLiteCpp/Statement.h>

#include <utility>
#include <variant>

#include "browser_readiness.hpp"
#include "commands/collection.hpp"
#include "cover_letters.hpp"
#include "desktop_store.hpp"
#include "fixture_detail.hpp"
#include "fixture_search.hpp"
#include "job_reviews/review_store.hpp"
#include "job_scan_profiles.hpp"
#include "local_storage.hpp"
#include "qep/base/result.hpp"
#include "seek_collection.hpp"

namespace qep::commands {

namespace {

using desktop_store::DesktopStore;
using job_reviews::JobReviews;
using job_scan_profiles::JobScanProfiles;

// An upsert. A new job_id inserts a row, and a repeated one overwrites only the protected flag.
// Setting the flag twice leaves one row holding the last value.
constexpr const char* kProtectJob =
    "INSERT INTO job_protection(job_id,protected) VALUES(?1,?2) "
    "ON CONFLICT(job_id) DO UPDATE SET protected=excluded.protected";

// Lets a command write failure(text) wherever an Answer or a Result expects an unexpected string.
std::unexpected<std::string> failure(std::string text) {
  return std::unexpected(std::move(text));
}

// The data folder as the commands that resolve it themselves report its failure.
[[nodiscard]] Result<std::filesystem::path> own_data_path(const host::AppHandle& app) {
  auto folder = app.app_data_dir();
  if (!folder) return failure(std::string(kDataFolderMissingRestart));
  return std::move(*folder);
}

// Folder errors pass on as app_data_path words them. Errors from opening the profile store come
// back from open_in.
[[nodiscard]] Result<JobScanProfiles> open_profiles(const host::AppHandle& app) {
  auto folder = app_data_path(app);
  if (!folder) return failure(std::move(folder.error()));
  return JobScanProfiles::open_in(*folder);
}

[[nodiscard]] Result<JobReviews> open_reviews(const host::AppHandle& app) {
  auto folder = app_data_path(app);
  if (!folder) return failure(std::move(folder.error()));
  return JobReviews::open_in(*folder);
}

// Turns a write with no value into JSON null on success. On failure it passes on the error text,
// which is copied because done is const.
[[nodiscard]] Answer nothing(const Result<void>& done) {
  if (!done) return failure(done.error());
  return OrderedJson(nullptr);
}

}  // namespace

Answer saved_jobs(Call& call) {
  auto folder = own_data_path(call.app);
  if (!folder) return failure(std::move(folder.error()));
  // The saved jobs arrive already serialised. Wrapping them as JsonText lets answer() send the
  // text without parsing it again.
  auto written = desktop_store::load_saved_jobs_json(*folder);
  if (!written) return failure(std::move(written.error()));
  return JsonText{std::move(*written)};
}

Answer fixture_search(Call& call) {
  auto result = fixture_search::search_fixture(call.args.text("scenario"));
  if (!result) return failure(std::move(result.error()));
  return fixture_search::to_json(*result);
}

Answer fixture_detail(Call& call) {
  auto result = fixture_detail::fetch_fixture_detail(call.args.text("scenario"));
  if (!result) return failure(std::move(result.error()));
  return fixture_detail::to_json(*result);
}

Answer save_fixture_job(Call& call) {
  // The folder first: a run whose job could not be saved anyway is not started.
  auto folder = own_data_path(call.app);
  if (!folder) return failure(std::move(folder.error()));
  auto detail = fixture_detail::fetch_fixture_detail(call.args.text("scenario"));
  if (!detail) return failure(std::move(detail.error()));
  // Any outcome other than Complete is answered as a NotSaved result carrying that outcome, not as
  // an error, and the store is never opened.
  const auto* complete = std::get_if<fixture_detail::Complete>(&detail->outcome);
  if (complete == nullptr) {
    return seek_collection::to_json(
        seek_collection::SaveFixtureOutcome(seek_collection::NotSaved{detail->outcome}));
  }
  auto store = DesktopStore::open_in(*folder);
  if (!store) return failure(std::move(store.error()));
  auto inserted = store->insert_complete_job_classified(complete->job);
  if (!inserted) return failure(std::move(inserted.error()));
  // The insert is classified. Any alternative other than Inserted answers with the fixed
  // kSaveJobError text, not a detail from the store.
  auto* saved = std::get_if<desktop_store::Inserted>(&*inserted);
  if (saved == nullptr) return failure(std::string(desktop_store::kSaveJobError));  // duplicate
  return seek_collection::to_json(
      seek_collection::SaveFixtureOutcome(seek_collection::Saved{std::move(saved->job)}));
}

// Needs no arguments and no storage. It answers with a readiness check made at the moment of the
// call.
Answer browser_readiness(Call&) {
  return browser_readiness::to_json(browser_readiness::check_system_browser_readiness());
}

Answer job_scan_profiles(Call& call) {
  auto profiles = open_profiles(call.app);
  if (!profiles) return failure(std::move(profiles.error()));
  auto state = profiles->list();
  if (!state) return failure(std::move(state.error()));
  return job_scan_profiles::to_json(*state);
}

Answer save_job_scan_profile(Call& call) {
  auto profiles = open_profiles(call.app);
  if (!profiles) return failure(std::move(profiles.error()));
  // Already checked for its form by the dispatcher; the values are checked by the save.
  auto input = job_scan_profiles::ProfileInput::from_json(call.args.record("input"));
  if (!input) return failure(std::move(input.error()));
  // An absent id reaches save as an empty optional. The answer is the saved result as JSON.
  auto saved = profiles->save(call.args.optional_integer("id"), *input);
  if (!saved) return failure(std::move(saved.error()));
  return job_scan_profiles::to_json(*saved);
}

Answer select_job_scan_profile(Call& call) {
  auto profiles = open_profiles(call.app);
  if (!profiles) return failure(std::move(profiles.error()));
  return nothing(profiles->select(call.args.integer("id")));
}

Answer archive_job_scan_profile(Call& call) {
  auto profiles = open_profiles(call.app);
  if (!profiles) return failure(std::move(profiles.error()));
  return nothing(profiles->archive(call.args.integer("id"), call.args.boolean("archived")));
}

Answer job_review_history(Call& call) {
  auto reviews = open_reviews(call.app);
  if (!reviews) return failure(std::move(reviews.error()));
  // The history is filtered by both the job id and the evidence id. Each review serialises itself,
  // and the list keeps the order of the history.
  auto history = reviews->history(call.args.integer("jobId"), call.args.integer("evidenceId"));
  if (!history) return failure(std::move(history.error()));
  OrderedJson list = OrderedJson::array();
  for (const auto& review : *history) list.push_back(review.to_json());
  return list;
}

Answer saved_cover_letters(Call& call) {
  auto folder = app_data_path(call.app);
  if (!folder) return failure(std::move(folder.error()));
  auto letters = cover_letters::list(*folder, call.args.integer("jobId"));
  if (!letters) return failure(std::move(letters.error()));
  return cover_letters::to_json(*letters);
}

Answer pending_job_scans(Call& call) {
  auto reviews = open_reviews(call.app);
  if (!reviews) return failure(std::move(reviews.error()));
  auto pending = reviews->pending_state();
  if (!pending) return failure(std::move(pending.error()));
  OrderedJson pairs = OrderedJson::array();
  for (const auto& operation : *pending) {
    // Each pending operation becomes a two-element array [operation_key, request_held], not an
    // object.
    pairs.push_back(OrderedJson::array({operation.operation_key, operation.request_held}));
  }
  return pairs;
}

Answer ai_transfer_consent(Call& call) {
  auto reviews = open_reviews(call.app);
  if (!reviews) return failure(std::move(reviews.error()));
  auto consent = reviews->consent();
  if (!consent) return failure(std::move(consent.error()));
  return OrderedJson(*consent);
}

Answer give_ai_transfer_consent(Call& call) {
  auto reviews = open_reviews(call.app);
  if (!reviews) return failure(std::move(reviews.error()));
  return nothing(reviews->give_consent());
}

Answer protect_job_reviews(Call& call) {
  auto folder = app_data_path(call.app);
  if (!folder) return failure(std::move(folder.error()));
  auto store = DesktopStore::open_in(*folder);
  if (!store) return failure(std::move(store.error()));
  const auto job_id = call.args.integer("jobId");
  // The job is looked up first, so an unknown job id fails with the store's error and no
  // protection row is written for it.
  if (auto job = store->get_saved_job(job_id); !job) return failure(std::move(job.error()));
  // The flag belongs to the job: it keeps every review of it, later ones included, out of the
  // bulk clean-up.
  auto stored = desktop_store::guarded([&] {
    // The statement runs on the store's own connection inside guarded. A database error raised
    // there comes back as stored's error, and local_storage::error turns it into page text.
    SQLite::Statement statement(store->connection(), kProtectJob);
    statement.bind(1, static_cast<int64_t>(job_id));
    // The boolean is stored as 1 or 0.
    statement.bind(2, call.args.boolean("protected") ? 1 : 0);
    statement.exec();
  });
  if (!stored) return failure(local_storage::error(stored.error()));
  return OrderedJson(nullptr);
}

Answer local_storage_usage(Call& call) {
  auto folder = app_data_path(call.app);
  if (!folder) return failure(std::move(folder.error()));
  auto usage = local_storage::usage(*folder);
  if (!usage) return failure(std::move(usage.error()));
  return local_storage::to_json(*usage);
}

}  // namespace qep::commands
