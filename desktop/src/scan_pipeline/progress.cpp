#include "scan_pipeline/progress.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <ostream>

#include "qep/base/guarded.hpp"

namespace qep::scan_pipeline {
namespace {

// Only for standard error: a timing line that could not be written is left out.
constexpr std::string_view kTimingLineFailed = "QEP could not write a scan timing line.";

}  // namespace

base::json::OrderedJson Progress::to_json() const {
  base::json::OrderedJson out = base::json::OrderedJson::object();
  out["queued"] = queued;
  out["running"] = running;
  out["reserved"] = reserved;
  out["completed"] = completed;
  out["reused"] = reused;
  out["failed"] = failed;
  out["stopped"] = stopped;
  out["error"] = error ? base::json::OrderedJson(*error) : base::json::OrderedJson(nullptr);
  out["timingSamples"] = timing_samples;
  out["queueWaitP50Ms"] = queue_wait_p50_ms ? base::json::OrderedJson(*queue_wait_p50_ms)
                                            : base::json::OrderedJson(nullptr);
  out["queueWaitP95Ms"] = queue_wait_p95_ms ? base::json::OrderedJson(*queue_wait_p95_ms)
                                            : base::json::OrderedJson(nullptr);
  return out;
}

std::optional<std::uint64_t> percentile(std::vector<std::uint64_t> values, unsigned p) {
  if (values.empty()) return std::nullopt;
  std::ranges::sort(values);
  const std::size_t n = values.size();
  // Smallest whole rank not below p * n / 100, at least 1.
  std::size_t rank = (static_cast<std::size_t>(std::min(p, 100u)) * n + 99) / 100;
  rank = std::clamp<std::size_t>(rank, 1, n);
  return values[rank - 1];
}

bool diagnostics_enabled() {
  const char* value = std::getenv(kDiagnosticsVariable.data());
  return value != nullptr && std::string_view(value) == "1";
}

void write_timing_line(std::ostream& out, std::uint64_t queue_ms, std::uint64_t worker_ms,
                       bool saved) {
  if (!diagnostics_enabled()) return;
  static std::mutex mutex;  // one whole line per worker, even on a shared stream
  // Deliberately ignored: a timing line never fails the worker.
  (void)base::guarded(kTimingLineFailed, [&] {
    const std::string line = std::string(kTimingPrefix) + std::to_string(queue_ms) +
                             " worker_ms=" + std::to_string(worker_ms) +
                             " outcome=" + (saved ? "saved" : "failed") + "\n";
    std::lock_guard lock(mutex);
    out << line << std::flush;
  });
}

}  // namespace qep::scan_pipeline
