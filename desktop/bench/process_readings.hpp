#pragma once
// The window's processes as qep-window-bench reads them from /proc: memory (PSS) and CPU time
// (process_readings.cpp). A process that ends while it is read is left out of that reading.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace qep::bench {

// PSS in KiB of this process and all its descendants but the browser helper, by process name.
std::map<std::string, long> tree_pss();
// PSS in KiB of the window's own processes, by process name: this one (the UI) and WebKit's web
// and network processes. The browser helper and what it starts are no part of the window.
std::map<std::string, long> window_pss();
long total(const std::map<std::string, long>& pss);
// User plus system CPU seconds of this process and all its descendants so far, by process name.
std::map<std::string, double> tree_cpu_seconds();

// Samples PSS (`read`, as tree_pss) on a thread of its own every `every` and keeps the largest
// total seen.
class PeakMemory {
 public:
  using Reading = std::map<std::string, long> (*)();
  explicit PeakMemory(std::chrono::milliseconds every = std::chrono::milliseconds(50),
                      Reading read = tree_pss);
  ~PeakMemory();
  PeakMemory(const PeakMemory&) = delete;
  PeakMemory& operator=(const PeakMemory&) = delete;

  nlohmann::json stop();

 private:
  void sample();

  std::chrono::milliseconds every_;
  Reading read_;
  std::atomic<bool> running_{true};
  std::mutex mutex_;
  std::map<std::string, long> peak_;
  int samples_ = 0;
  std::thread thread_;
};

}  // namespace qep::bench
