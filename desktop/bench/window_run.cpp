// qep-window-bench's collection run (window_run.hpp).
#include "window_run.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "qep/testing/process_tree.hpp"

namespace qep::bench {

namespace {

// The live search fixture of the browser helper that answers with 20 new jobs (of about the
// store's ad size), and the listing limit.
constexpr const char* kRunKeyword = "run-listings";
constexpr int kRunListings = 20;
// Tab presses with the window idle: the baseline of those during the run.
constexpr int kIdleTabs = 40;
// From the lists drawn to the idle memory's reading.
constexpr int kRestBeforeIdleMs = 12000;
// How long after the run's end memory is read again, and after how long a press sent during the
// run and not yet handled counts as left.
constexpr int kAfterRunMs = 30000;
constexpr double kLeftAfterMs = 3000;
// The run's memory is sampled this often. Reading the PSS of WebKit's processes every 50 ms took
// a sixth of a core through a run, which the window then lacked; a run's peak lasts seconds.
constexpr auto kRunSampleEvery = std::chrono::milliseconds(250);

// What the run's scripts start with.
constexpr const char* kRunPrelude = R"JS(
const until = async (test, what) => {
  const started = Date.now();
  while (!test()) {
    if (Date.now() - started > 120000) throw new Error("waited too long for " + what);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
};
const button = (within, text) =>
  [...document.querySelectorAll(within + " button")].find((element) => element.textContent.trim() === text);
const nav = 'nav[aria-label="Workspace navigation"]';
const savedJobsShown = async () => {
  button("#workspace-settings", "Saved jobs").click();
  await until(() => document.querySelector(".saved-jobs-panel .saved-job-card")?.checkVisibility(), "the saved jobs");
  document.querySelector("#saved-jobs-title").focus();
};
// The search page's Tab presses start at the Job Scan panel's heading: the search card's fields
// are disabled while a run lasts, the panel's review cards are not.
const searchShown = async () => {
  button(nav, "Job search").click();
  await until(() => document.querySelector("#job-scans-title")?.checkVisibility(), "the search page");
  document.querySelector("#job-scans-title").focus();
};
)JS";

// Shows the page the run is watched on, its Tab presses' start focused.
constexpr const char* kShowSavedJobs = R"JS(button(nav, "Settings").click();
await savedJobsShown();)JS";
constexpr const char* kShowSearch = "await searchShown();";

// Fills the search card's fields as typed, turns automatic review off (the run is then the
// collection alone), and shows the page the run is watched on (SHOW_PAGE).
constexpr const char* kPrepareRun = R"JS(
const type = (input, value) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
type(document.querySelector("#search-keyword"), "KEYWORD");
type(document.querySelector("#search-limit"), "LISTINGS");
const automatic = document.querySelector(".continuous-toggle input");
await until(() => !automatic.disabled, "the automatic review switch");
if (automatic.checked) automatic.click();
await until(() => !automatic.checked, "automatic review off");
SHOW_PAGE
return "";
)JS";

// Notes each Tab keydown the page handles: when, the time of the task after the next frame, and
// what the key focused then (the text of its card or its own), so that a report shows the presses
// walked the list.
constexpr const char* kRecordKeys = R"JS(
const keys = { all: [], wanted: 0, done: null };
window.__keys = keys;
window.addEventListener("keydown", (event) => {
  if (event.key !== "Tab") return;
  const key = { handled: performance.timeOrigin + performance.now(), frame: null, focused: null };
  keys.all.push(key);
  requestAnimationFrame(() => setTimeout(() => {
    key.frame = performance.timeOrigin + performance.now();
    const focused = document.activeElement;
    const named = focused?.closest(".saved-job-card, .review-card")?.querySelector("h3") ?? focused;
    key.focused = `${focused?.tagName} ${named?.textContent?.trim().slice(0, 40)}`;
    if (keys.wanted > 0 && keys.all[keys.wanted - 1]?.frame != null) keys.done?.();
  }));
}, { capture: true });
return "";
)JS";

// Once COUNT keys have come to their frame, or LIMIT_MS has passed: the keys noted so far, which
// the page then forgets.
constexpr const char* kTakeKeys = R"JS(
const keys = window.__keys;
if (keys.all[COUNT - 1]?.frame == null) {
  await new Promise((resolve) => {
    keys.wanted = COUNT;
    keys.done = resolve;
    setTimeout(resolve, LIMIT_MS);
  });
}
keys.wanted = 0;
keys.done = null;
const taken = keys.all;
keys.all = [];
return JSON.stringify(taken);
)JS";

// Presses "Search SEEK" on the search page and, once the run is under way, shows the page the run
// is watched on again (SHOW_PAGE): the saved jobs page through the sidebar's Settings and
// Settings' "Saved jobs", which the page makes inert while a run lasts (so a user cannot, but a
// script's click still goes through), or the search page, its start focused again. Counts the
// jobs the run saves (each asks for the saved jobs list again) and the large answers the page
// fetches (the page bridge starts a worker for each), and notes when the run ends: when "Stop
// collection" goes.
constexpr const char* kStartRun = R"JS(
const run = { saved: 0, fetched: 0, endedAt: null };
run.ended = new Promise((resolve) => { run.end = resolve; });
window.__run = run;
window.__QEP_BRIDGE__.registerListener("seek-collection-progress", (event) => {
  if (event.payload?.outcome?.kind === "saved") run.saved += 1;
});
run.pageWorker = window.Worker;
window.Worker = class extends run.pageWorker {
  constructor(...args) {
    super(...args);
    run.fetched += 1;
  }
};
button(nav, "Job search").click();
await until(() => document.querySelector("#search-keyword")?.checkVisibility(), "the search card");
const search = button(".search-workspace", "Search SEEK");
await until(() => !search.disabled, "the search button");
search.click();
await until(() => document.querySelector(".stop-button") !== null, "the run");
const ended = new MutationObserver(() => {
  if (document.querySelector(".stop-button") !== null) return;
  run.endedAt = performance.timeOrigin + performance.now();
  ended.disconnect();
  run.end();
});
ended.observe(document.body, { childList: true, subtree: true });
SHOW_PAGE
return "";
)JS";

// When the run ended (ms since the epoch), once it has.
constexpr const char* kRunEnded = "await window.__run.ended; return String(window.__run.endedAt);";

// Waits until AFTER_MS after the run's end; what the run counted.
constexpr const char* kAfterRun = R"JS(
const wait = window.__run.endedAt + AFTER_MS - (performance.timeOrigin + performance.now());
await new Promise((resolve) => setTimeout(resolve, Math.max(0, wait)));
window.Worker = window.__run.pageWorker;
const { saved, fetched } = window.__run;
return JSON.stringify({ saved, fetched, endedAt: window.__run.endedAt,
                        jobs: document.querySelector(".saved-job-row")?.getAttribute("aria-setsize") });
)JS";

// A live search that never answers (the fake browser helper's "hang"): the run shows its
// spinners until the helper's time-out, 30 s after the press.
constexpr const char* kSpinnerKeyword = "hang";
// Stretches of CPU time, the spinners turning (T) or still (S) in turn: T S S T, so that neither
// state has the later places. Before each, the page is left this long in its new state. All of
// them end well before the run does.
constexpr std::array kStretchTurns{true, false, false, true};
constexpr int kStretchMs = 5000;
constexpr int kBeforeStretchMs = 1000;

// Presses "Search SEEK" on the search page and waits until Search SEEK's and the status line's
// spinners show.
constexpr const char* kShowSpinners = R"JS(
button(nav, "Job search").click();
await until(() => document.querySelector("#search-keyword")?.checkVisibility(), "the search card");
const search = button(".search-workspace", "Search SEEK");
await until(() => !search.disabled, "the search button");
search.click();
const shown = () => [...document.querySelectorAll(".search-workspace .tw\\:loading-spinner")]
  .filter((spinner) => spinner.checkVisibility());
await until(() => shown().length === 2 && document.querySelector(".pipeline-status") !== null, "the run's spinners");
return String(shown().length);
)JS";

// The spinners set turning (TURN true) or still. Still is the page's reduced motion, which
// WebKitGTK takes from GTK's gtk-enable-animations, just set by the bench: the spinners show as
// they do, with no timer stepping them. The page hears of the change at its next frame, which a
// still page may not draw for a while: this asks for frames until the arcs move, or stand still, as
// set. How many spinners show and how many of them moved in the last look.
constexpr const char* kTurnSpinners = R"JS(
const spinners = [...document.querySelectorAll(".search-workspace .tw\\:loading-spinner")];
const reduced = matchMedia("(prefers-reduced-motion: reduce)");
const angles = () => spinners.map((spinner) => getComputedStyle(spinner).transform);
const asked = Date.now();
let moved;
do {
  if (Date.now() - asked > 10000) throw new Error(`the spinners kept their motion (${moved} moved)`);
  await new Promise((resolve) => requestAnimationFrame(resolve));
  const before = angles();
  await new Promise((resolve) => setTimeout(resolve, 700));
  moved = angles().filter((angle, at) => angle !== before[at]).length;
} while (reduced.matches === TURN || (TURN ? moved < spinners.length : moved > 0));
if (document.querySelector(".stop-button") === null) throw new Error("the run ended");
return JSON.stringify({ shown: spinners.filter((spinner) => spinner.checkVisibility()).length,
                        reduced: reduced.matches, moved, ms: Date.now() - asked });
)JS";

// Once the run has ended (its search timed out): the window then closes with no browser helper
// of the run left to end.
constexpr const char* kSpinnerRunEnded = R"JS(
await until(() => document.querySelector(".stop-button") === null, "the run's end");
return "";
)JS";

// How often the main threads of this process's WebKit web processes have slept and woken so far
// (their voluntary context switches). Read in the bench with the run's spinners turning: some 50
// a second, about 10 for each step; still, under 2.
long web_main_thread_wakes() {
  long wakes = 0;
  for (const auto& [pid, process] : qep::testing::all_processes()) {
    if (process.name != "WebKitWebProces" || process.parent != getpid()) continue;
    const auto status = qep::testing::proc_file(pid, "task/" + std::to_string(pid) + "/status");
    if (!status) continue;
    // At a line start, so that "nonvoluntary_ctxt_switches:" does not count.
    constexpr std::string_view kField = "\nvoluntary_ctxt_switches:";
    if (const auto at = status->find(kField); at != std::string::npos) {
      wakes += std::atol(status->c_str() + at + kField.size());
    }
  }
  return wakes;
}

// `script` after the run's prelude, showing `page` where it says so.
std::string after_prelude(const char* script, RunPage page) {
  return with(std::string(kRunPrelude) + script, "SHOW_PAGE",
              page == RunPage::search ? kShowSearch : kShowSavedJobs);
}

std::string take_keys(std::size_t count, int limit_ms) {
  return with(with(kTakeKeys, "COUNT", std::to_string(count)), "LIMIT_MS",
              std::to_string(limit_ms));
}

// The presses sent before `until` (ms since the epoch), press i paired with handled key i: each
// one's wait from when it was sent to the frame after the page handled it (ms), how many the page
// had not handled `left_after` ms after `until` (or at all), and where the last one took the focus.
struct Presses {
  Json waits = Json::array();
  int left = 0;
  int lost = 0;
  Json focused;
};

Presses paired(const std::vector<double>& sent, const Json& handled, double until,
               double left_after) {
  Presses presses;
  for (std::size_t i = 0; i < sent.size() && sent[i] < until; ++i) {
    const Json key = handled.is_array() && i < handled.size() ? handled[i] : Json::object();
    const Json at = key.value("handled", Json());
    const Json frame = key.value("frame", Json());
    if (!at.is_number() || !frame.is_number()) {
      ++presses.lost;
      ++presses.left;
      continue;
    }
    if (at.get<double>() > until + left_after) ++presses.left;
    presses.waits.push_back(frame.get<double>() - sent[i]);
    presses.focused = key.value("focused", Json());
  }
  return presses;
}

}  // namespace

std::optional<RunPage> run_page_named(const std::string& name) {
  if (name == "saved") return RunPage::saved_jobs;
  if (name == "search") return RunPage::search;
  return std::nullopt;
}

std::string CollectionRun::shown(const char* script) const {
  return after_prelude(script, page_);
}

// The run's course: the search card filled and the page it is watched on shown; memory over a rest
// and Tab presses, idle; then the run, Tab presses all through it; memory from the press to
// kAfterRunMs after the run's end, and then.
void CollectionRun::start(LoadedWindow& window) {
  steps_.report["page"] = page_ == RunPage::search ? "search" : "saved";
  const std::string script = with(with(shown(kPrepareRun), "KEYWORD", kRunKeyword), "LISTINGS",
                                  std::to_string(kRunListings));
  steps_.run(window, script, [this](const std::string&, LoadedWindow& w) {
    auto keyboard = qep::testing::XKeyboard::open(qep::testing::shown_x_window());
    if (!keyboard) return steps_.fail(w, keyboard.error());
    keys_ = std::make_unique<OutsideKeys>(std::move(*keyboard));
    // The window at rest, as the user leaves it: past the ten quiet seconds after which the
    // program gives back what its last large answer freed (freed_memory.hpp), as it is when the
    // memory is read after the run.
    steps_.settle(w, kRestBeforeIdleMs, [this](LoadedWindow& waited) {
      memory_ = std::make_unique<PeakMemory>(kRunSampleEvery, window_pss);
      steps_.settle(waited, 3000, [this](LoadedWindow& rested) {
        steps_.report["idle"] = memory_->stop();
        steps_.run(rested, kRecordKeys,
                   [this](const std::string&, LoadedWindow& ready) { idle_presses(ready); });
      });
    });
  });
}

void CollectionRun::idle_presses(LoadedWindow& window) {
  keys_->start(kIdleTabs);
  const int limit_ms = kIdleTabs * kLongestGapMs + 10000;
  steps_.run(window, take_keys(kIdleTabs, limit_ms),
             [this](const std::string& handled, LoadedWindow& w) {
               const auto sent = keys_->stop();
               const Json keys = Json::parse(handled, nullptr, false);
               const Presses idle = paired(sent, keys, epoch_ms(), 0);
               if (idle.lost > 0) {
                 const std::size_t seen = keys.is_array() ? keys.size() : 0;
                 return steps_.fail(w, "the page handled " + std::to_string(seen) + " of " +
                                           std::to_string(sent.size()) + " idle Tab presses");
               }
               steps_.report["idleKeys"] = idle.waits;
               steps_.report["tabbedTo"]["idleKeys"] = idle.focused;
               press_search(w);
             });
}

void CollectionRun::press_search(LoadedWindow& window) {
  memory_ = std::make_unique<PeakMemory>(kRunSampleEvery, window_pss);
  steps_.report["pressedAt"] = monotonic_seconds();
  pressed_ = epoch_ms();
  cpu_at_press_ = thread_cpu_ms();
  steps_.run(window, shown(kStartRun), [this](const std::string&, LoadedWindow& w) {
    steps_.report["pageShownAt"] = monotonic_seconds();
    // From here the keys come whatever the window does, until it has seen the run end.
    keys_->start(-1);
    steps_.run(w, kRunEnded, [this](const std::string& ended, LoadedWindow& over) {
      std::vector<double> sent = keys_->stop();
      steps_.report["mainThreadCpuMs"] = thread_cpu_ms() - cpu_at_press_;
      steps_.report["runEndSeenAt"] = monotonic_seconds();
      after_run(over, std::move(sent), std::atof(ended.c_str()));
    });
  });
}

void CollectionRun::after_run(LoadedWindow& window, std::vector<double> sent, double ended_at) {
  const std::string script = with(kAfterRun, "AFTER_MS", std::to_string(kAfterRunMs));
  steps_.run(window, script, [this, sent, ended_at](const std::string& counted, LoadedWindow& w) {
    Json& report = steps_.report;
    const auto after = window_pss();
    report["after"] = {{"kib", total(after)}, {"byProcess", after}};
    report["peak"] = memory_->stop();
    report["afterAt"] = monotonic_seconds();
    report["run"] = Json::parse(counted, nullptr, false);
    // From the press that started the run to its end, as the page saw them.
    report["runSeconds"] = (ended_at - pressed_) / 1000;
    // Every press sent is long handled by now, or never will be.
    steps_.run(w, take_keys(sent.size(), 0),
               [this, sent, ended_at](const std::string& handled, LoadedWindow& done) {
                 const Presses run =
                     paired(sent, Json::parse(handled, nullptr, false), ended_at, kLeftAfterMs);
                 Json& found = steps_.report;
                 found["runKeys"] = run.waits;
                 found["left"] = run.left;
                 found["lost"] = run.lost;
                 found["tabbedTo"]["runKeys"] = run.focused;
                 found["sentAfterEnd"] = std::count_if(
                     sent.begin(), sent.end(), [ended_at](double at) { return at >= ended_at; });
                 steps_.finish(done);
               });
  });
}

// The search card filled as for a run whose search never answers; the run started and its
// spinners shown; then the stretches.
void RunSpinners::start(LoadedWindow& window) {
  steps_.report["page"] = "search";
  const std::string script =
      with(with(after_prelude(kPrepareRun, RunPage::search), "KEYWORD", kSpinnerKeyword),
           "LISTINGS", std::to_string(kRunListings));
  steps_.run(window, script, [this](const std::string&, LoadedWindow& w) {
    steps_.run(w, after_prelude(kShowSpinners, RunPage::search),
               [this](const std::string& shown, LoadedWindow& running) {
                 steps_.report["spinners"] = std::atoi(shown.c_str());
                 stretch(running, 0);
               });
  });
}

void RunSpinners::turn_spinners(bool turning) {
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", turning ? TRUE : FALSE,
               nullptr);
}

// Stretch `at`: the spinners set turning or still, a rest, then the CPU time over kStretchMs
// added to that state's.
void RunSpinners::stretch(LoadedWindow& window, int at) {
  if (at == static_cast<int>(kStretchTurns.size())) {
    // The run still shows its spinners: every stretch measured them.
    turn_spinners(true);
    return steps_.run(window, with(kTurnSpinners, "TURN", "true"),
                      [this](const std::string&, LoadedWindow& w) { report_stretches(w); });
  }
  const bool turning = kStretchTurns[at];
  turn_spinners(turning);
  const std::string script = with(kTurnSpinners, "TURN", turning ? "true" : "false");
  steps_.run(window, script, [this, at, turning](const std::string& set, LoadedWindow& w) {
    steps_.report[turning ? "turning" : "still"]["set"].push_back(Json::parse(set, nullptr, false));
    steps_.settle(w, kBeforeStretchMs, [this, at, turning](LoadedWindow& rested) {
      before_ = tree_cpu_seconds();
      wakes_before_ = web_main_thread_wakes();
      started_ = monotonic_seconds();
      steps_.settle(rested, kStretchMs, [this, at, turning](LoadedWindow& measured) {
        seconds_[turning] += monotonic_seconds() - started_;
        wakes_[turning] += web_main_thread_wakes() - wakes_before_;
        for (const auto& [name, spent] : tree_cpu_seconds()) {
          cpu_[turning][name] += spent - (before_.contains(name) ? before_.at(name) : 0.0);
        }
        stretch(measured, at + 1);
      });
    });
  });
}

void RunSpinners::report_stretches(LoadedWindow& window) {
  for (const bool turning : {true, false}) {
    Json& state = steps_.report[turning ? "turning" : "still"];
    double sum = 0;
    for (const auto& [name, cpu] : cpu_[turning]) {
      state["byProcess"][name] = cpu;
      sum += cpu;
    }
    state["cpuSeconds"] = sum;
    state["seconds"] = seconds_[turning];
    state["webMainWakes"] = wakes_[turning];
  }
  steps_.run(window, after_prelude(kSpinnerRunEnded, RunPage::search),
             [this](const std::string&, LoadedWindow& ended) { steps_.finish(ended); });
}

}  // namespace qep::bench
