/*
 * Serves the page's search and collection commands. Each one takes the page-owned single-operation
 * slot on the calling thread, then hands the permit and its work to one blocking job started
 * through `start`. in_blocking_job waits for that job to finish. The permit lives inside the job's
 * lambda and is reset as soon as the work returns, so the slot is free before the answer travels
 * back. The two search commands share search_at, which runs the prepared live search and turns its
 * page into JSON. The two collection commands emit progress through PageEvents and give the run
 * the permit's stop flag.
 */
#include "commands/search_commands.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "collection_run.hpp"
#include "collection_slot.hpp"
#include "commands/collection.hpp"
#include "event_sink.hpp"
#include "fixture_search.hpp"
#include "qep/base/guarded.hpp"
#include "qep/base/result.hpp"
#include "qep/host/runtime.hpp"
#include "seek_collection.hpp"
#include "seek_source.hpp"

namespace qep::commands {

namespace {

using collection_slot::CollectionPermit;

// Runs `work` in a blocking job with the permit, which is released the moment `work` returns
// (or throws). The task only waits; it never holds the permit after the hand-over.
template <class Work>
[[nodiscard]] Answer in_blocking_job(const StartJob& start, CollectionPermit permit, Work work,
                                     std::string_view worker_failed) {
  // The permit is wrapped in an optional so that the mutable lambda can end it with reset(). A
  // permit captured directly would live as long as the lambda itself.
  auto job = start([permit = std::optional<CollectionPermit>(std::move(permit)),
                    work = std::move(work)]() mutable -> Answer {
    // The work gets the permit by reference, so it can read the stop flag while the job still owns
    // the permit.
    Answer result = work(*permit);
    // Released here, before the result goes back through join, so a caller that receives the
    // answer finds the slot already free.
    permit.reset();
    return result;
  });
  // join blocks until the job ends. Its error side is a failure of the job itself. An error Answer
  // returned by the work is not that error; it arrives inside the value.
  auto result = job.join();
  if (!result) {
    // The job's own failure text goes to the failure report, and the page gets only the fixed
    // worker_failed message.
    base::report_failure(worker_failed, result.error().what);
    return std::unexpected(std::string(worker_failed));
  }
  return std::move(*result);
}

// Takes the preparation result so that a bad field, found only inside the job, becomes the error
// Answer and no live search is started.
[[nodiscard]] Answer search_at(Result<seek_source::PreparedSearch> prepared) {
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  auto page = fixture_search::run_authorized_live_search(std::move(*prepared));
  if (!page) return std::unexpected(std::move(page.error()));
  return fixture_search::to_json(*page);
}

}  // namespace

// Matches the StartJob signature, so lib.cpp can bind it as the starter for every task-thread
// body.
host::BlockingJob<Answer> start_on_task_threads(std::move_only_function<Answer()> work) {
  return host::spawn_blocking(std::move(work));
}

Answer live_seek_query(Call& call, const StartJob& start) {
  auto permit = page_owned_slot(call).acquire();
  if (!permit) return std::unexpected(std::move(permit.error()));
  // Without workType the filter stays empty. A word that is present is parsed here, on the calling
  // thread, before the job starts.
  std::optional<seek_source::SeekWorkType> work_type;
  if (auto name = call.args.optional_word("workType")) {
    work_type = seek_source::parse_work_type(*name);
  }
  // The arguments are captured by value, so the job owns everything it reads and never refers back
  // to call.
  return in_blocking_job(
      start, std::move(*permit),
      [keyword = call.args.text("keyword"), location = call.args.text("location"),
       limit = call.args.integer("limit"), work_type](CollectionPermit&) {
        // The fields are checked here, after the slot was taken.
        return search_at(seek_source::prepare_query_search(keyword, location, limit, work_type));
      },
      kSearchWorkerFailed);
}

Answer live_seek_search(Call& call, const StartJob& start) {
  auto permit = page_owned_slot(call).acquire();
  if (!permit) return std::unexpected(std::move(permit.error()));
  return in_blocking_job(
      start, std::move(*permit),
      [url = call.args.text("url"), limit = call.args.integer("limit")](CollectionPermit&) {
        return search_at(seek_source::prepare_direct_search(url, limit));
      },
      kSearchWorkerFailed);
}

Answer collect_seek_jobs(Call& call, const StartJob& start) {
  auto permit = page_owned_slot(call).acquire();
  if (!permit) return std::unexpected(std::move(permit.error()));
  // Resolved through the shared app_data_path before the job is started, so a missing folder fails
  // without starting a job.
  auto folder = app_data_path(call.app);
  if (!folder) return std::unexpected(std::move(folder.error()));  // the permit goes with it
  return in_blocking_job(
      start, std::move(*permit),
      [folder = std::move(*folder), urls = call.args.texts("urls"),
       app = call.app](CollectionPermit& held) -> Answer {
        // Each job builds its own PageEvents from its copy of the app handle and emits progress
        // from the job's thread.
        PageEvents events(app);
        // The run is given the permit's stop flag, so it can end early once the flag is set. The
        // result holds one progress entry per handled address, and the list keeps that order.
        auto handled = seek_collection::collect_seek_jobs(folder, urls, *held.stop(), events);
        if (!handled) return std::unexpected(std::move(handled.error()));
        OrderedJson list = OrderedJson::array();
        for (const auto& progress : *handled) list.push_back(seek_collection::to_json(progress));
        return list;
      },
      kCollectionWorkerFailed);
}

Answer collect_fixture_run(Call& call, const StartJob& start) {
  auto permit = page_owned_slot(call).acquire();
  if (!permit) return std::unexpected(std::move(permit.error()));
  // Resolved here directly, so its failure reads as the longer text.
  auto folder = call.app.app_data_dir();
  if (!folder) return std::unexpected(std::string(kDataFolderMissingRestart));
  return in_blocking_job(
      start, std::move(*permit),
      [folder = std::move(*folder), scenario = call.args.text("scenario"),
       limit = call.args.integer("limit"), app = call.app](CollectionPermit& held) -> Answer {
        PageEvents events(app);
        // The run asks the permit's stop flag before each candidate.
        auto summary = collection_run::collect_fixture_run_with_progress_and_cancellation(
            folder, scenario, limit, events, *held.stop());
        if (!summary) return std::unexpected(std::move(summary.error()));
        return collection_run::to_json(*summary);
      },
      kFixtureRunWorkerFailed);
}

}  // namespace qep::commands
