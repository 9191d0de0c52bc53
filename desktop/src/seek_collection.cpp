/*
 * Collects job detail pages one address at a time: an address already saved in the desktop store
 * is reused, any other is fetched live and, when complete, saved, and each address yields one
 * progress record emitted as an event. A single loop serves both public forms: the plain one
 * returns the records, while the pipeline one also sends each saved job's id and queue instant
 * into a scan queue and closes that queue however it returns. The saved jobs are read once before
 * the loop. Duplicate addresses are skipped, and the loop ends on its stop flag or after a record
 * that `ends_collection` accepts.
 */
#include "seek_collection.hpp"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "source_throttle.hpp"

namespace qep::seek_collection {

namespace {

using desktop_store::DesktopStore;

// The saved jobs, read once per call. Only a job saved at one of the call's addresses can be
// reused, so only those are kept, in the list's order (the first match stays the same): the rest
// (every saved job's whole text, 60 MB at 10,000 jobs) is never held, neither through the run nor
// at its start.
[[nodiscard]] Result<std::vector<CollectedJob>> list_saved(const std::filesystem::path& data_folder,
                                                           const std::vector<std::string>& urls) {
  // A store that cannot be opened fails the whole call before any address is handled.
  auto store = DesktopStore::open_in(data_folder);
  if (!store) return std::unexpected(std::move(store.error()));
  // The set holds views into `urls`, which outlive the listing, and a job is kept only when its
  // canonical address equals one of them exactly.
  const std::unordered_set<std::string_view> addresses(urls.begin(), urls.end());
  return store->list_saved_jobs(
      [&](const CollectedJob& job) { return addresses.contains(job.canonical_url); });
}

bool diagnostics_enabled() {
  const char* value = std::getenv(kDiagnosticsVariable.data());
  return value != nullptr && std::string_view(value) == "1";
}

// A throttle that demands a longer wait or has used up its retries ends the collection, as does a
// page that was not saved because of an access challenge or a sign-in wall. Any other error, such
// as one address's failed save, lets the loop go on.
bool ends_collection(const DetailProgress& record) {
  if (record.error) {
    return *record.error == source_throttle::kLongerWaitRequired ||
           *record.error == source_throttle::kBoundedRetriesExhausted;
  }
  const auto* not_saved = record.outcome ? std::get_if<NotSaved>(&*record.outcome) : nullptr;
  return not_saved != nullptr &&
         (std::holds_alternative<fixture_detail::AccessChallenge>(not_saved->outcome) ||
          std::holds_alternative<fixture_detail::AuthenticationRequired>(not_saved->outcome));
}

// One address: reused, or read and saved. Never fails; a failure is the record's error.
DetailProgress handle_address(const std::filesystem::path& data_folder, const std::string& url,
                              const std::vector<CollectedJob>& saved,
                              const helper_runtime::Runner& runner) {
  DetailProgress record{.url = url, .outcome = {}, .error = {}, .diagnostics = {}};
  // Reuse costs no fetch: a job whose canonical address equals the given one is returned as saved,
  // the first such job in the list being the one used.
  for (const auto& job : saved) {
    if (job.canonical_url == url) {
      record.outcome = Saved{job};
      return record;
    }
  }
  // A failed fetch becomes the record's error, with no outcome and no diagnostics.
  auto page = fixture_detail::fetch_live_detail(url, runner);
  if (!page) {
    record.error = std::move(page.error());
    return record;
  }
  // Diagnostics are kept even when the save that follows fails.
  record.diagnostics = std::move(page->diagnostics);
  auto outcome = save_seek_detail(data_folder, std::move(page->outcome));
  if (outcome) {
    record.outcome = std::move(*outcome);
  } else {
    record.error = std::move(outcome.error());
  }
  return record;
}

// What the pipeline form adds after each address.
struct PipelineHandOff {
  // Also the loop's own stop flag in the pipeline form, so setting it here ends the loop before
  // the next address.
  std::atomic<bool>& producer_stop;
  const std::atomic<bool>& operation_stop;
  ScanQueue& queue;
};

// The loop shared by both forms. `loop_stop` is read before each address.
[[nodiscard]] Result<std::vector<DetailProgress>> run_loop(const std::filesystem::path& data_folder,
                                                           const std::vector<std::string>& urls,
                                                           const std::atomic<bool>& loop_stop,
                                                           EventSink& events,
                                                           const Dependencies& dependencies,
                                                           PipelineHandOff* hand_off) {
  // The limit counts duplicates too, and it is checked before the store is opened.
  if (urls.size() > kMaxAddresses) return std::unexpected(std::string(kTooManyAddresses));
  auto saved = list_saved(data_folder, urls);
  if (!saved) return std::unexpected(std::move(saved.error()));

  const auto& runner =
      dependencies.runner != nullptr ? *dependencies.runner : helper_runtime::default_runner();
  base::Clock& clock = dependencies.clock != nullptr ? *dependencies.clock : base::system_clock();
  std::ostream& timing_log =
      dependencies.timing_log != nullptr ? *dependencies.timing_log : std::cerr;

  std::vector<DetailProgress> records;
  std::unordered_set<std::string> handled;
  for (const auto& url : urls) {
    // Read before each address only, so an address already being handled runs to its end.
    if (loop_stop.load()) break;
    // A repeat gets no record, no event and no second send: ["a","b","a"] yields two records.
    if (!handled.insert(url).second) continue;

    const auto started = clock.now();
    auto record = handle_address(data_folder, url, *saved, runner);
    // The environment is read again for each address, and the time covers the fetch and the save
    // together.
    if (diagnostics_enabled()) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started);
      timing_log << (std::string(kTimingPrefix) + std::to_string(elapsed.count()) + "\n")
                 << std::flush;
    }

    // The event is emitted before the hand-off, so it always comes before the job's queue send.
    events.emit(kProgressEvent, to_json(record));

    if (hand_off != nullptr) {
      // Once the operation is stopping, this record's job is not queued and the loop ends at its
      // next check.
      if (hand_off->operation_stop.load()) {
        hand_off->producer_stop.store(true);
      } else if (record.outcome && std::holds_alternative<Saved>(*record.outcome)) {
        // The instant is taken before the send, so waiting for room counts as queue time.
        ScanQueueItem item{.job_id = std::get<Saved>(*record.outcome).job.id,
                           .queued_at = clock.now()};
        // A refused send stops the producer, since no later job could be delivered either.
        if (!hand_off->queue.send(item)) hand_off->producer_stop.store(true);
      }
    }

    // The record that ends collection is still pushed, so it is part of the result.
    const bool last = ends_collection(record);
    records.push_back(std::move(record));
    if (last) break;
  }
  return records;
}

}  // namespace

OrderedJson to_json(const SaveFixtureOutcome& outcome) {
  OrderedJson out = OrderedJson::object();
  if (const auto* saved = std::get_if<Saved>(&outcome)) {
    out["kind"] = "saved";
    out["job"] = desktop_store::to_json(saved->job);
  } else {
    out["kind"] = "notSaved";
    out["outcome"] = fixture_detail::to_json(std::get<NotSaved>(outcome).outcome);
  }
  return out;
}

OrderedJson to_json(const DetailProgress& progress) {
  OrderedJson out = OrderedJson::object();
  out["url"] = progress.url;
  out["outcome"] = progress.outcome ? to_json(*progress.outcome) : OrderedJson(nullptr);
  out["error"] = base::json::nullable(progress.error);
  out["diagnostics"] = progress.diagnostics ? browser_diagnostics::to_json(*progress.diagnostics)
                                            : OrderedJson(nullptr);
  return out;
}

Result<SaveFixtureOutcome> save_seek_detail(const std::filesystem::path& data_folder,
                                            FixtureDetailOutcome outcome) {
  auto* complete = std::get_if<fixture_detail::Complete>(&outcome);
  // An incomplete page is reported as not saved without opening the store.
  if (complete == nullptr) return NotSaved{std::move(outcome)};

  auto store = DesktopStore::open_in(data_folder);
  if (!store) return std::unexpected(std::move(store.error()));
  auto inserted = store->insert_complete_job_classified(complete->job);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  // Any classification other than a fresh insert means an existing row blocked it, so that row is
  // looked up and returned as saved.
  if (auto* fresh = std::get_if<desktop_store::Inserted>(&*inserted)) {
    return Saved{std::move(fresh->job)};
  }

  // The row that refused the insert, found as the unique indexes find it.
  const auto& job = complete->job;
  auto holder = store->find_by_unique_key(job.source, job.external_id, job.canonical_url);
  if (!holder) return std::unexpected(std::move(holder.error()));
  // If no row holds the unique key after the insert was refused, the call fails with a fixed text.
  if (*holder) return Saved{std::move(**holder)};
  return std::unexpected(std::string(kCouldNotReopenSavedJob));
}

Result<std::vector<DetailProgress>> collect_seek_jobs(const std::filesystem::path& data_folder,
                                                      const std::vector<std::string>& urls,
                                                      const std::atomic<bool>& stop,
                                                      EventSink& events,
                                                      const Dependencies& dependencies) {
  // The caller's flag is the only stop, and nothing is handed off.
  return run_loop(data_folder, urls, stop, events, dependencies, nullptr);
}

Result<void> collect_seek_jobs(const std::filesystem::path& data_folder,
                               const std::vector<std::string>& urls,
                               std::atomic<bool>& producer_stop,
                               const std::atomic<bool>& operation_stop, EventSink& events,
                               ScanQueue& queue, const Dependencies& dependencies) {
  // Closing the sending end, however the call ends, tells the pipeline no further job comes.
  struct CloseOnReturn {
    ScanQueue& queue;
    // The destructor runs on every return path, including the early errors for too many addresses
    // or an unreadable store.
    ~CloseOnReturn() { queue.close(); }
  } close_on_return{queue};

  PipelineHandOff hand_off{producer_stop, operation_stop, queue};
  // Passing `producer_stop` as the loop's flag lets the hand-off's own stores end the loop.
  auto records = run_loop(data_folder, urls, producer_stop, events, dependencies, &hand_off);
  // The records are dropped, because in this form the jobs reach the scanner through the queue and
  // the caller through the events.
  if (!records) return std::unexpected(std::move(records.error()));
  return {};
}

}  // namespace qep::seek_collection
