#pragma once
// qep-window-bench's collection run: 20 new jobs collected from the search page (automatic review
// off) while the saved jobs page or the search page itself is shown, the browser helper of the
// resource folder serving them.
// It reports the memory of the window's processes idle, at its peak from the press on "Search
// SEEK" to 30 s after the run's end, and then; Tab presses sent from outside the window on a
// cadence of their own, with the window idle and all through the run, each from when it was sent
// to the next frame after the page handled it; and the UI main thread's CPU time over the run.
// And the CPU time of the window's processes while a run's spinners show, turning and still.
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside_keys.hpp"
#include "page_steps.hpp"
#include "process_readings.hpp"

namespace qep::bench {

// The page shown through the run, on which the idle baseline is taken and the Tab presses land.
enum class RunPage { saved_jobs, search };
// "saved" or "search"; none for any other name.
std::optional<RunPage> run_page_named(const std::string& name);

class CollectionRun {
 public:
  CollectionRun(PageSteps& steps, RunPage page) : steps_(steps), page_(page) {}

  // Once both lists are drawn and the page has settled.
  void start(LoadedWindow& window);

 private:
  void idle_presses(LoadedWindow& window);
  void press_search(LoadedWindow& window);
  void after_run(LoadedWindow& window, std::vector<double> sent, double ended_at);
  // The run's `script` after its prelude, showing the run's page where it says so.
  std::string shown(const char* script) const;

  PageSteps& steps_;
  RunPage page_;
  std::unique_ptr<OutsideKeys> keys_;
  std::unique_ptr<PeakMemory> memory_;
  // At the press on "Search SEEK": the wall clock (ms since the epoch) and the main thread's CPU
  // time (ms).
  double pressed_ = 0;
  double cpu_at_press_ = 0;
};

// A run whose search never answers, watched on the search page: Search SEEK and the status line
// show their spinners for as long as it lasts. The CPU time of this process and every process it
// started (the browser helper's aside), over stretches with the spinners turning and stretches with
// them still (reduced motion), one after the other in the same window.
class RunSpinners {
 public:
  explicit RunSpinners(PageSteps& steps) : steps_(steps) {}

  // Once both lists are drawn and the page has settled.
  void start(LoadedWindow& window);

 private:
  // Motion welcome or not (GTK's setting, which the page reads as reduced motion).
  static void turn_spinners(bool turning);
  void stretch(LoadedWindow& window, int at);
  void report_stretches(LoadedWindow& window);

  PageSteps& steps_;
  // At the start of the stretch under way: the tree's CPU seconds, and the clock.
  std::map<std::string, double> before_;
  double started_ = 0;
  // By state (still, turning): CPU seconds by process name, and the seconds measured.
  std::array<std::map<std::string, double>, 2> cpu_;
  std::array<double, 2> seconds_{};
  // The web process's main thread's wakes: at the start of the stretch, and by state.
  long wakes_before_ = 0;
  std::array<long, 2> wakes_{};
};

}  // namespace qep::bench
