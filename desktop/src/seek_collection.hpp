#pragma once
// Collection of chosen jobs: each job page address becomes a saved job, either one saved earlier
// under the same address or the page read through the browser helper, normalised and saved.
//
// One loop serves two callers: the collection command, which answers with the records, and the
// scan pipeline's producer, which also hands every saved or reused job to the scan queue.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "browser_diagnostics.hpp"
#include "desktop_store.hpp"
#include "event_sink.hpp"
#include "fixture_detail.hpp"
#include "helper_runtime.hpp"
#include "qep/base/channel.hpp"
#include "qep/base/clock.hpp"
#include "qep/base/result.hpp"

namespace qep::seek_collection {

using browser_diagnostics::BrowserDiagnostics;
using browser_diagnostics::OrderedJson;
using desktop_store::CollectedJob;
using fixture_detail::FixtureDetailOutcome;

inline constexpr std::size_t kMaxAddresses = 50;
inline constexpr std::string_view kTooManyAddresses = "Choose at most 50 listings per collection.";
inline constexpr std::string_view kCouldNotReopenSavedJob = "QEP could not reopen the saved JD.";

inline constexpr std::string_view kProgressEvent = "seek-collection-progress";
inline constexpr std::string_view kDiagnosticsVariable = "QEP_SCAN_DIAGNOSTICS";
inline constexpr std::string_view kTimingPrefix =
    "qep_scan_timing source_collection_including_pacing_ms=";

// Whether one read job page was saved.
struct Saved {
  CollectedJob job;
  friend bool operator==(const Saved&, const Saved&) = default;
};
struct NotSaved {
  FixtureDetailOutcome outcome;  // never complete
  friend bool operator==(const NotSaved&, const NotSaved&) = default;
};
using SaveFixtureOutcome = std::variant<Saved, NotSaved>;

// What happened to one address: exactly one of outcome and error is present.
struct DetailProgress {
  std::string url;
  std::optional<SaveFixtureOutcome> outcome;
  std::optional<std::string> error;
  std::optional<BrowserDiagnostics> diagnostics;

  friend bool operator==(const DetailProgress&, const DetailProgress&) = default;
};

// {"kind":"saved","job":{...}} or {"kind":"notSaved","outcome":{...}}
OrderedJson to_json(const SaveFixtureOutcome& outcome);
// {"url":...,"outcome":...,"error":...,"diagnostics":...}; absent values null.
OrderedJson to_json(const DetailProgress& progress);

// One job for the scan pipeline: the saved job's id and when it was queued.
struct ScanQueueItem {
  std::int64_t job_id = 0;
  base::Clock::Instant queued_at;
};
using ScanQueue = base::BoundedChannel<ScanQueueItem>;

// What the loop runs on. Unset members mean the real ones: the process's paced helper runner,
// the system clock and standard error.
struct Dependencies {
  const helper_runtime::Runner* runner = nullptr;
  base::Clock* clock = nullptr;
  std::ostream* timing_log = nullptr;
};

// Saves a complete outcome (or finds the job already saved); any other outcome comes back as
// not saved without opening the database.
[[nodiscard]] Result<SaveFixtureOutcome> save_seek_detail(const std::filesystem::path& data_folder,
                                                          FixtureDetailOutcome outcome);

// Command form: stops before an address once `stop` (the operation's flag) is set. Every record
// is emitted as "seek-collection-progress" and returned, in the order of handling.
[[nodiscard]] Result<std::vector<DetailProgress>> collect_seek_jobs(
    const std::filesystem::path& data_folder, const std::vector<std::string>& urls,
    const std::atomic<bool>& stop, EventSink& events, const Dependencies& dependencies = {});

// Pipeline form: stops before an address once `producer_stop` is set, and sets it itself when
// `operation_stop` is set or the queue's receiving side is gone. Every saved or reused job goes
// into `queue` (blocking while it is full); the queue is closed when the call returns.
[[nodiscard]] Result<void> collect_seek_jobs(const std::filesystem::path& data_folder,
                                             const std::vector<std::string>& urls,
                                             std::atomic<bool>& producer_stop,
                                             const std::atomic<bool>& operation_stop,
                                             EventSink& events, ScanQueue& queue,
                                             const Dependencies& dependencies = {});

}  // namespace qep::seek_collection
