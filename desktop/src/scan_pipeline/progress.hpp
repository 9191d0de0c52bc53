#pragma once
// The scan pipeline's progress record, the queue-wait percentiles and the per-worker timing line.
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qep/base/json.hpp"

namespace qep::scan_pipeline {

inline constexpr std::string_view kProgressEvent = "scan-pipeline-progress";
inline constexpr std::string_view kDiagnosticsVariable = "QEP_SCAN_DIAGNOSTICS";
inline constexpr std::string_view kTimingPrefix = "qep_scan_timing queue_ms=";

struct Progress {
  std::size_t queued = 0;
  std::size_t running = 0;
  std::size_t reserved = 0;
  std::size_t completed = 0;
  std::size_t reused = 0;
  std::size_t failed = 0;
  bool stopped = false;
  std::optional<std::string> error;
  std::size_t timing_samples = 0;
  std::optional<std::uint64_t> queue_wait_p50_ms;
  std::optional<std::uint64_t> queue_wait_p95_ms;

  // {"queued":..,"running":..,"reserved":..,"completed":..,"reused":..,"failed":..,
  //  "stopped":..,"error":..,"timingSamples":..,"queueWaitP50Ms":..,"queueWaitP95Ms":..}
  base::json::OrderedJson to_json() const;

  bool operator==(const Progress&) const = default;
};

// Nearest-rank percentile: nothing for an empty list; `p` from 0 to 100.
[[nodiscard]] std::optional<std::uint64_t> percentile(std::vector<std::uint64_t> values,
                                                      unsigned p);

// True only when QEP_SCAN_DIAGNOSTICS is exactly "1" right now.
bool diagnostics_enabled();

// Writes "qep_scan_timing queue_ms=.. worker_ms=.. outcome=saved|failed" when diagnostics are
// on. Safe to call from several workers at once; never fails.
void write_timing_line(std::ostream& out, std::uint64_t queue_ms, std::uint64_t worker_ms,
                       bool saved);

}  // namespace qep::scan_pipeline
