#pragma once
// What the jobs of qep-window-bench share: the clocks its reports use, the page functions run one
// after another into one report, and the readings of the window's processes (memory and CPU).
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "qep/host/gtk/backend.hpp"

namespace qep::bench {

using Json = nlohmann::json;
using qep::host::gtk::LoadedWindow;

// CLOCK_MONOTONIC seconds, comparable with the caller's clock.
double monotonic_seconds();
// The wall clock in ms since the epoch, as the page's performance.timeOrigin + performance.now().
double epoch_ms();
// CPU time of the calling thread so far, in ms.
double thread_cpu_ms();

std::string read_file(const std::string& path);
// `script` with every `name` in it replaced by `value`.
std::string with(std::string script, const std::string& name, const std::string& value);

// --- the window's processes ----------------------------------------------------------------------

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

  Json stop();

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

// --- page functions one after another ------------------------------------------------------------

// Runs page functions one after another, each step given the last one's result, and writes what
// they found to one report file when done.
class PageSteps {
 public:
  using Step = std::function<void(const std::string&, LoadedWindow&)>;
  using Then = std::function<void(LoadedWindow&)>;

  explicit PageSteps(std::string report_file) : report_file_(std::move(report_file)) {}

  // Runs `script` as the body of an async function in the page; `next` gets what it resolved
  // to. A function that fails ends the bench with an error in the report.
  void run(LoadedWindow& window, const std::string& script, Step next);
  // Leaves the page alone for `ms`, then `then`.
  void settle(LoadedWindow& window, int ms, Then then);
  // Ends the bench with `why` as the report's error.
  void fail(LoadedWindow& window, const std::string& why);
  // Writes the report and closes the window.
  void finish(LoadedWindow& window);

  Json report = Json::object();

 private:
  std::string report_file_;
};

}  // namespace qep::bench
