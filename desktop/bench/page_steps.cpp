// qep-window-bench's clocks and its page functions run one after another into one report.
#include "page_steps.hpp"

#include <time.h>

#include <chrono>
#include <fstream>
#include <string>
#include <utility>

namespace qep::bench {

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::string with(std::string script, const std::string& name, const std::string& value) {
  // The search resumes after the inserted value, so a value that contains `name` is not replaced
  // again: with("A A", "A", "AA") gives "AA AA".
  for (auto at = script.find(name); at != std::string::npos; at = script.find(name, at)) {
    script.replace(at, name.size(), value);
    at += value.size();
  }
  return script;
}

void PageSteps::run(LoadedWindow& window, const std::string& script, Step next) {
  window.run_page_function(script, [this, next = std::move(next)](auto result, LoadedWindow* w) {
    // Without a window the chain stops there, and no report is written.
    if (w == nullptr) return;
    // A failed function goes through fail, which writes the report with its error and closes the
    // window.
    if (!result) return fail(*w, "a page function failed");
    next(*result, *w);
  });
}

void PageSteps::settle(LoadedWindow& window, int ms, Then then) {
  const std::string script =
      "await new Promise((resolve) => setTimeout(resolve, " + std::to_string(ms) + ")); return '';";
  run(window, script, [then = std::move(then)](const std::string&, LoadedWindow& w) { then(w); });
}

void PageSteps::fail(LoadedWindow& window, const std::string& why) {
  report["error"] = why;
  finish(window);
}

void PageSteps::finish(LoadedWindow& window) {
  // The temporary stream is flushed and closed before the window closes; a file that cannot be
  // opened gets nothing.
  std::ofstream(report_file_) << report.dump() << '\n';
  window.close();
}

}  // namespace qep::bench
