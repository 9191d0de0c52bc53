#pragma once
// qep-window-bench's clocks and files, and its page functions run one after another into one
// report (page_steps.cpp).
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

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

// `script` with every `name` in it replaced by `value`.
std::string with(std::string script, const std::string& name, const std::string& value);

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
