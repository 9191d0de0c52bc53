#pragma once
// Collect-and-scan: a producer thread collects the chosen job pages and hands each saved job over
// a bounded channel; the scheduler (the caller's thread) asks the scan service what it may start
// and runs the single-job scan flow for each job in worker threads, within the configured
// concurrency, the service's capacity and start rate, and a credit budget.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event_sink.hpp"
#include "helper_runtime.hpp"
#include "job_reviews/scan_client.hpp"
#include "job_scan_profiles.hpp"
#include "qep/base/clock.hpp"
#include "qep/base/result.hpp"
#include "scan_pipeline/progress.hpp"
#include "seek_collection.hpp"

namespace qep::scan_pipeline {

// ---- fixed texts ----

inline constexpr std::string_view kTooManyAddresses = seek_collection::kTooManyAddresses;
inline constexpr std::string_view kConsentMissing = "Allow AI data transfer before scanning.";
inline constexpr std::string_view kWorkerStoppedUnexpectedly =
    "Scan worker stopped unexpectedly. Recover pending results.";
inline constexpr std::string_view kProducerStoppedUnexpectedly =
    "Source producer stopped unexpectedly.";
inline constexpr std::string_view kPendingAccounting =
    "Pending accounting must be recovered before new dispatch.";
// Progress errors that are codes rather than sentences.
inline constexpr std::string_view kInsufficientBalance = "insufficient_balance";
inline constexpr std::string_view kReconciliationRequired = "reconciliation_required";

inline constexpr std::size_t kMaxAddresses = seek_collection::kMaxAddresses;

struct RunInput {
  std::filesystem::path data_folder;
  std::string credential;
  std::vector<std::string> addresses;
  job_scan_profiles::CandidateSnapshot snapshot;
  // The running operation's stop flag, shared with its permit.
  std::shared_ptr<std::atomic<bool>> stop;
};

// What the run works with. Unset members mean the real ones: the process's paced helper runner,
// the system clock and standard error (for the scan workers' timing lines; the collector always
// writes its own to standard error).
struct Dependencies {
  const helper_runtime::Runner* runner = nullptr;
  base::Clock* clock = nullptr;
  std::ostream* timing_log = nullptr;
};

// Runs one collect-and-scan run in the calling thread and returns once its producer and every
// worker have ended: the final progress (also emitted last), or the error text of a refusal at
// the start, of a failure of the run itself, or of the collection.
// `api` is the service as the scheduler sees it; `client` is handed to the single-job flow.
[[nodiscard]] Result<Progress> run_with_api(job_reviews::PipelineApi& api,
                                            job_reviews::ScanApiClient& client,
                                            const RunInput& input, std::size_t concurrency,
                                            std::optional<std::uint64_t> credit_limit,
                                            EventSink& collection_sink, EventSink& progress_sink,
                                            const Dependencies& dependencies = {});

// The command's entry: reads the scan concurrency (its text on failure), then runs the pipeline
// with the client as its service.
[[nodiscard]] Result<Progress> run(job_reviews::ScanApiClient& client, const RunInput& input,
                                   std::uint64_t credit_limit, EventSink& collection_sink,
                                   EventSink& progress_sink, const Dependencies& dependencies = {});

}  // namespace qep::scan_pipeline
