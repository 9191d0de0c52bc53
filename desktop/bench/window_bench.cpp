// qep-window-bench: a test build of the window for scripts/window-bench. It runs qep-desktop's own
// entry path on the GTK backend (the data folder is the caller's XDG_DATA_HOME), or a minimal page
// in the same engine, measures one thing and writes it to REPORT as one JSON object; then it
// closes the window. qep-desktop itself carries none of this.
//
//   qep-window-bench drawn REVIEWS REPORT   until both lists are drawn: every one of the REVIEWS
//                                           review cards named with its saved job, then the saved
//                                           jobs page, opened, showing its first card
//   qep-window-bench burst REVIEWS REPORT   memory of the whole process tree, idle once the lists
//                                           are drawn, then while 20 saved_jobs calls are on
//                                           their way at once
//   qep-window-bench reload REVIEWS REPORT  memory of the whole process tree, idle once the lists
//                                           are drawn, then while the page's own saved jobs
//                                           reload (the one a run asks for after each saved job)
//                                           is asked 20 times 300 ms apart, and a few seconds
//                                           after the last answer
//   qep-window-bench typing REVIEWS REPORT  keystrokes in the search field, each to the next frame
//   qep-window-bench idle REVIEWS REPORT    CPU time of the whole process tree over a few idle
//                                           seconds once the lists are drawn
//   qep-window-bench scroll REVIEWS REPORT  frames while the saved jobs list scrolls a fixed
//                                           distance per frame
//   qep-window-bench floor JOBS REPORT      a minimal page that fetches the JSON text in the file
//                                           JOBS from a qep:// address and parses it
//   qep-window-bench still - REPORT         a minimal static page, idle: CPU time as for idle
//   qep-window-bench plain HEIGHT REPORT    a minimal page with a plain list of 10,000 items,
//                                           HEIGHT pixels high in all, scrolled as for scroll
//   qep-window-bench run REVIEWS REPORT RESOURCE-DIR
//                                           a collection of 20 new jobs started from the search
//                                           page (automatic review off) with the saved jobs page
//                                           shown, the browser helper of RESOURCE-DIR serving
//                                           them: memory of the window's process tree idle, at
//                                           its peak from the press to 30 s after the run's end,
//                                           and then; Tab presses on the saved jobs page, idle
//                                           and all through the run, each to the next frame
//
// Times are CLOCK_MONOTONIC seconds, comparable with the caller's clock; memory is proportional
// set size (PSS) in KiB and CPU time user plus system seconds, summed over this process and every
// process it started (WebKit's web and network processes), the browser helper's aside: it is no
// part of the window, and the fake one a run uses is not the size of a real one.
#include <gdk/gdkkeysyms.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib.hpp"
#include "qep/host/app.hpp"
#include "qep/host/gtk/backend.hpp"
#include "qep/testing/process_tree.hpp"

namespace {

using qep::host::gtk::LoadedWindow;
using Json = nlohmann::json;

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The wall clock in ms since the epoch, as the page's performance.timeOrigin + performance.now().
double epoch_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A read that fails (the process under /proc ended meanwhile) ends the text there: the stream
  // catches what the file buffer throws then, where reading through iterators would not.
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// --- the process tree: memory and CPU time -------------------------------------------------------

// The browser helper's process name ("qep-node", beside the program).
constexpr const char* kHelperProcess = "qep-node";

// PSS in KiB of this process and all its descendants but the browser helper, by process name.
std::map<std::string, long> tree_pss() {
  const auto tree = qep::testing::this_process_tree(qep::testing::all_processes());
  std::map<std::string, long> pss;
  for (int pid : tree) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::string name = read_file(base + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    if (name == kHelperProcess) continue;
    std::istringstream rollup(read_file(base + "/smaps_rollup"));
    for (std::string line; std::getline(rollup, line);) {
      if (line.starts_with("Pss:")) pss[name] += std::atol(line.c_str() + 4);
    }
  }
  return pss;
}

long total(const std::map<std::string, long>& pss) {
  long sum = 0;
  for (const auto& [name, kib] : pss) sum += kib;
  return sum;
}

// User plus system CPU seconds of this process and all its descendants so far, by process name.
std::map<std::string, double> tree_cpu_seconds() {
  const auto tree = qep::testing::this_process_tree(qep::testing::all_processes());
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::map<std::string, double> seconds;
  for (int pid : tree) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After the name: state, then fields 4 to 13, then utime and stime (fields 14 and 15).
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    for (int at = 3; at <= 13; ++at) rest >> field;
    long user = 0;
    long system = 0;
    rest >> user >> system;
    const std::string name = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
    seconds[name] += static_cast<double>(user + system) / ticks;
  }
  return seconds;
}

// Samples the tree's PSS on a thread of its own every `every` and keeps the largest total seen.
class PeakMemory {
 public:
  explicit PeakMemory(std::chrono::milliseconds every = std::chrono::milliseconds(50))
      : every_(every), thread_([this] { sample(); }) {}
  ~PeakMemory() { stop(); }

  Json stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return {{"kib", total(peak_)}, {"byProcess", peak_}, {"samples", samples_}};
  }

 private:
  void sample() {
    while (running_) {
      auto now = tree_pss();
      {
        std::lock_guard lock(mutex_);
        ++samples_;
        if (total(now) > total(peak_)) peak_ = std::move(now);
      }
      std::this_thread::sleep_for(every_);
    }
  }

  std::chrono::milliseconds every_;
  std::atomic<bool> running_{true};
  std::mutex mutex_;
  std::map<std::string, long> peak_;
  int samples_ = 0;
  std::thread thread_;
};

// --- page scripts ------------------------------------------------------------------------------

// Waits until the review list holds all REVIEWS reviews and every card drawn is named with its
// saved job (so both lists have come and are drawn on the search page). A list that draws every
// card has REVIEWS of them; a list drawn only where it can be seen tells its length on its rows.
constexpr const char* kReviewsDrawn = R"JS(
await new Promise((resolve) => {
  const check = () => {
    const summaries = document.querySelectorAll(".review-card summary");
    const named = summaries.length > 0 && [...summaries].every((summary) =>
      (summary.textContent ?? "").startsWith("Platform Engineer"));
    const whole = summaries.length === REVIEWS ||
      [...document.querySelectorAll('[aria-setsize="REVIEWS"]')].some((row) =>
        row.closest(".review-card") !== null || row.querySelector(".review-card") !== null);
    if (named && whole) resolve();
    else setTimeout(check, 25);
  };
  check();
});
return "";
)JS";

// Opens the saved jobs page and waits for the frame that shows its first card.
constexpr const char* kSavedJobsDrawn = R"JS(
const button = (within, text) =>
  [...document.querySelectorAll(within + " button")].find((element) => element.textContent.trim() === text);
button('nav[aria-label="Workspace navigation"]', "Settings").click();
button("#workspace-settings", "Saved jobs").click();
await new Promise((resolve) => {
  const check = () => {
    const card = document.querySelector(".saved-jobs-panel .saved-job-card");
    if (card !== null && card.getClientRects().length > 0) setTimeout(resolve);
    else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
});
return "";
)JS";

// Scrolls the list's scroller (the nearest box around `#LIST` that scrolls) by STEP pixels a frame
// for FRAMES frames and answers the time between frames (ms, median) and the list's height.
constexpr const char* kScroll = R"JS(
const list = document.querySelector("LIST");
let scroller = list.parentElement;
while (scroller !== null && !(["auto", "scroll"].includes(getComputedStyle(scroller).overflowY) &&
                              scroller.scrollHeight > scroller.clientHeight)) {
  scroller = scroller.parentElement;
}
scroller ??= document.scrollingElement;
const frames = [];
await new Promise((resolve) => {
  let last;
  const step = (now) => {
    if (last !== undefined) frames.push(now - last);
    last = now;
    if (frames.length === FRAMES) return resolve();
    scroller.scrollTop += STEP;
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
});
frames.sort((a, b) => a - b);
return JSON.stringify({ frameMs: frames[frames.length >> 1], height: scroller.scrollHeight,
                        scrolled: scroller.scrollTop, viewport: scroller.clientHeight });
)JS";

constexpr const char* kSettle =
    "await new Promise((resolve) => setTimeout(resolve, SETTLE_MS)); return '';";

constexpr const char* kBurst = R"JS(
const bridge = window.__QEP_BRIDGE__;
// Each caller keeps what it needs of its answer, as the page's list replaces the one before.
const calls = Array.from({ length: 20 }, () => bridge.invoke("saved_jobs", {}).then((value) => value.jobs.length));
const answers = await Promise.allSettled(calls);
return JSON.stringify(answers.map((answer) => answer.status === "fulfilled" ? answer.value : String(answer.reason)));
)JS";

// The page's own saved jobs reload, asked RELOADS times GAP_MS apart; answers once every one has
// settled. The reload is the list's load that the shell hands the Job Scan panel (onCompleted) and
// the search page (a run calls it for each job it saves): found on the panel's props through
// React's fiber of its heading. The large answers fetched meanwhile are counted by their workers
// (the page bridge starts one per answer and ends it once the answer is over).
constexpr const char* kReload = R"JS(
const heading = document.querySelector("#job-scans-title");
const key = Object.keys(heading).find((name) => name.startsWith("__reactFiber$"));
let fiber = key === undefined ? null : heading[key];
while (fiber && typeof fiber.memoizedProps?.onCompleted !== "function") fiber = fiber.return;
if (!fiber) throw new Error("the saved jobs reload was not found");
const reload = fiber.memoizedProps.onCompleted;
const answers = { fetched: 0, atOnce: 0, now: 0 };
const PageWorker = window.Worker;
window.Worker = class extends PageWorker {
  constructor(...args) {
    super(...args);
    answers.fetched += 1;
    answers.atOnce = Math.max(answers.atOnce, ++answers.now);
  }
  terminate() {
    answers.now -= 1;
    super.terminate();
  }
};
const loads = [];
for (let n = 0; n < RELOADS; n += 1) {
  if (n > 0) await new Promise((resolve) => setTimeout(resolve, GAP_MS));
  loads.push(Promise.resolve(reload()));
}
await Promise.all(loads);
window.Worker = PageWorker;
return JSON.stringify({ asked: loads.length, answersFetched: answers.fetched, answersAtOnce: answers.atOnce });
)JS";

constexpr const char* kFocusSearch = R"JS(
const field = document.querySelector("#search-keyword");
field.focus();
field.setSelectionRange(field.value.length, field.value.length);
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
return String(document.activeElement === field);
)JS";

// Before a keystroke: the time from its keydown to the task after the next frame.
constexpr const char* kWatchKey = R"JS(
window.__keystroke = new Promise((resolve) => {
  window.addEventListener("keydown", (event) => {
    const down = event.timeStamp;
    requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - down)));
  }, { once: true, capture: true });
});
return "";
)JS";

constexpr const char* kKeystroke = "return String(await window.__keystroke);";

constexpr const char* kTypedValue = "return document.querySelector('#search-keyword').value;";

constexpr const char* kParsed = R"JS(
await new Promise((resolve) => {
  const check = () => (window.__parsed ? resolve() : setTimeout(check, 10));
  check();
});
return String(window.__parsed);
)JS";

// --- a collection run ----------------------------------------------------------------------------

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
)JS";

// Fills the search card's fields as typed, turns automatic review off (the run is then the
// collection alone), and shows the saved jobs page, its heading focused.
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
button(nav, "Settings").click();
await savedJobsShown();
return "";
)JS";

// Presses "Search SEEK" on the search page and, once the run is under way, shows the saved jobs
// page again: through the sidebar's Settings and Settings' "Saved jobs", which the page makes
// inert while a run lasts (so a user cannot, but a script's click still goes through). Counts the
// jobs the run saves (each asks for the saved jobs list again) and the large answers the page
// fetches (the page bridge starts a worker for each), and notes when the run ends.
constexpr const char* kStartRun = R"JS(
const run = { saved: 0, fetched: 0, endedAt: null };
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
await until(() => document.querySelector(".pipeline-status") !== null, "the run");
const ended = new MutationObserver(() => {
  if (document.querySelector(".pipeline-status") !== null) return;
  run.endedAt = performance.timeOrigin + performance.now();
  ended.disconnect();
});
ended.observe(document.body, { childList: true, subtree: true });
button(nav, "Settings").click();
await savedJobsShown();
return "";
)JS";

// Before a key press: the time (ms since the epoch, as the caller's clock reads it) of the task
// after the next frame once the page has the key.
constexpr const char* kWatchFrame = R"JS(
window.__frame = new Promise((resolve) => {
  window.addEventListener("keydown", () => {
    requestAnimationFrame(() => setTimeout(() => resolve(performance.timeOrigin + performance.now())));
  }, { once: true, capture: true });
});
return "";
)JS";

// That time, whether the run still lasts, and what the key focused (the text of its card or its
// own), so that a report shows the presses walked the list.
constexpr const char* kFrame = R"JS(
const at = await window.__frame;
const focused = document.activeElement;
const named = focused?.closest(".saved-job-card")?.querySelector("h3") ?? focused;
return JSON.stringify({ at, running: window.__run !== undefined && window.__run.endedAt === null,
                        focused: `${focused?.tagName} ${named?.textContent?.trim().slice(0, 40)}` });
)JS";

// Waits until AFTER_MS after the run's end; what the run counted.
constexpr const char* kAfterRun = R"JS(
const wait = window.__run.endedAt + AFTER_MS - (performance.timeOrigin + performance.now());
await new Promise((resolve) => setTimeout(resolve, Math.max(0, wait)));
window.Worker = window.__run.pageWorker;
const { saved, fetched } = window.__run;
return JSON.stringify({ saved, fetched, endedAt: window.__run.endedAt,
                        jobs: document.querySelector(".saved-job-row")?.getAttribute("aria-setsize") });
)JS";

// The minimal page: the engine fetching and parsing the bytes, nothing more.
constexpr const char* kFloorPage = R"HTML(<!doctype html>
<html><head><meta charset="UTF-8"><title>QEP Desktop</title></head><body><script>
fetch("/__bench/saved_jobs.json")
  .then((response) => response.arrayBuffer())
  .then((bytes) => {
    const value = JSON.parse(new TextDecoder().decode(bytes));
    window.__parsed = value.jobs.length;
  });
</script></body></html>
)HTML";

// The minimal static page.
constexpr const char* kStillPage = R"HTML(<!doctype html>
<html><head><meta charset="UTF-8"><title>QEP Desktop</title></head>
<body><h1>QEP Desktop</h1><p>A page that only stands there.</p></body></html>
)HTML";

// The minimal page with a plain list of 10,000 items in a box that scrolls, as high as the window.
constexpr const char* kPlainPage = R"HTML(<!doctype html>
<html><head><meta charset="UTF-8"><title>QEP Desktop</title><style>
body { margin: 0; }
#box { height: 100vh; overflow-y: auto; }
#plain div { height: ITEM_PXpx; }
</style></head><body><div id="box"><div id="plain"></div></div><script>
const list = document.querySelector("#plain");
for (let n = 1; n <= 10000; n += 1) {
  const item = document.createElement("div");
  item.textContent = "Platform Engineer " + n;
  list.append(item);
}
</script></body></html>
)HTML";

// Scrolled per frame and frames measured, in both the window and the plain page.
constexpr int kScrollFrames = 90;
constexpr int kScrollStep = 40;
// How long the window is left alone before and while its CPU time is taken: longer than the page
// keeps drawing the eye after its last news (ATTENTION_MS in web/src/shell/useAttention.ts).
constexpr int kIdleSettleMs = 25000;
constexpr int kIdleMs = 10000;

constexpr const char* kKeys = " platform reliability lead";

// Reloads asked, the time between them, and how long after the last answer memory is read again.
constexpr int kReloads = 20;
constexpr int kReloadGapMs = 300;
constexpr int kAfterReloadMs = 3000;

// The run: the live search fixture of the browser helper that answers with 20 new jobs (of about
// the store's ad size), the listing limit, Tab presses with the window idle, and how long after
// the run's end memory is read again.
constexpr const char* kRunKeyword = "run-listings";
constexpr int kRunListings = 20;
constexpr int kIdleTabs = 20;
constexpr int kAfterRunMs = 30000;
// A key is pressed this long after the page got ready to see it.
constexpr int kPressAfterMs = 100;
// The run's memory is sampled this often. Reading the tree's PSS (smaps_rollup of WebKit's
// processes) every 50 ms took a sixth of a core through a run, which the window then lacked; a
// run's peak lasts seconds.
constexpr auto kRunSampleEvery = std::chrono::milliseconds(250);

std::string with(std::string script, const std::string& name, const std::string& value) {
  for (auto at = script.find(name); at != std::string::npos; at = script.find(name, at)) {
    script.replace(at, name.size(), value);
    at += value.size();
  }
  return script;
}

// --- the runs ----------------------------------------------------------------------------------

// Runs page functions one after another, each step given the last one's result.
class Bench {
 public:
  Bench(std::string mode, int reviews, std::string report)
      : mode_(std::move(mode)), reviews_(reviews), report_file_(std::move(report)) {}

  void page_loaded(LoadedWindow& window) {
    if (started_) return;
    started_ = true;
    window_ = &window;
    if (mode_ == "floor") {
      run(window, kParsed, [this](const std::string& parsed, LoadedWindow& w) {
        report_["drawnAt"] = monotonic_seconds();
        report_["jobs"] = std::atoi(parsed.c_str());
        finish(w);
      });
      return;
    }
    if (mode_ == "still") return idle(window);
    if (mode_ == "plain") return scroll(window, "#plain");
    run(window, with(kReviewsDrawn, "REVIEWS", std::to_string(reviews_)),
        [this](const std::string&, LoadedWindow& w) {
          report_["reviewsDrawnAt"] = monotonic_seconds();
          if (mode_ == "drawn")
            return saved_jobs(w, [this](LoadedWindow& shown) { finish(shown); });
          if (mode_ == "scroll") {
            return saved_jobs(w, [this](LoadedWindow& shown) {
              settle(shown, [this](LoadedWindow& settled) { scroll(settled, ".saved-jobs-list"); });
            });
          }
          settle(w, [this](LoadedWindow& settled) {
            if (mode_ == "run") prepare_run(settled);
            if (mode_ == "burst") burst(settled);
            if (mode_ == "reload") reload(settled);
            if (mode_ == "typing") typing(settled);
            if (mode_ == "idle") idle(settled);
          });
        });
  }

 private:
  using Step = std::function<void(const std::string&, LoadedWindow&)>;

  void run(LoadedWindow& window, const std::string& script, Step next) {
    window.run_page_function(script, [this, next = std::move(next)](auto result, LoadedWindow* w) {
      if (w == nullptr) return;
      if (!result) {
        report_["error"] = "a page function failed";
        return finish(*w);
      }
      next(*result, *w);
    });
  }

  // Lets the page finish what follows the lists (cover letters, health check) before measuring.
  void settle(LoadedWindow& window, std::function<void(LoadedWindow&)> then) {
    run(window, with(kSettle, "SETTLE_MS", "3000"),
        [then = std::move(then)](const std::string&, LoadedWindow& w) { then(w); });
  }

  void saved_jobs(LoadedWindow& window, std::function<void(LoadedWindow&)> then) {
    run(window, kSavedJobsDrawn,
        [this, then = std::move(then)](const std::string&, LoadedWindow& w) {
          report_["drawnAt"] = monotonic_seconds();
          then(w);
        });
  }

  // CPU time of the tree while the window rests: after a rest of its own, over kIdleMs.
  void idle(LoadedWindow& window) {
    run(window, with(kSettle, "SETTLE_MS", std::to_string(kIdleSettleMs)),
        [this](const std::string&, LoadedWindow& w) {
          const auto before = tree_cpu_seconds();
          const double started = monotonic_seconds();
          run(w, with(kSettle, "SETTLE_MS", std::to_string(kIdleMs)),
              [this, before, started](const std::string&, LoadedWindow& rested) {
                double sum = 0;
                for (const auto& [name, seconds] : tree_cpu_seconds()) {
                  const double spent = seconds - (before.contains(name) ? before.at(name) : 0.0);
                  report_["byProcess"][name] = spent;
                  sum += spent;
                }
                report_["cpuSeconds"] = sum;
                report_["seconds"] = monotonic_seconds() - started;
                finish(rested);
              });
        });
  }

  void scroll(LoadedWindow& window, const std::string& list) {
    const std::string script =
        with(with(with(kScroll, "LIST", list), "FRAMES", std::to_string(kScrollFrames)), "STEP",
             std::to_string(kScrollStep));
    run(window, script, [this](const std::string& result, LoadedWindow& w) {
      report_["scroll"] = Json::parse(result, nullptr, false);
      finish(w);
    });
  }

  void burst(LoadedWindow& window) {
    memory_ = std::make_unique<PeakMemory>();
    run(window, with(kSettle, "SETTLE_MS", "3000"), [this](const std::string&, LoadedWindow& w) {
      report_["idle"] = memory_->stop();
      memory_ = std::make_unique<PeakMemory>();
      run(w, kBurst, [this](const std::string& answers, LoadedWindow& done) {
        report_["burst"] = memory_->stop();
        report_["answers"] = Json::parse(answers, nullptr, false);
        finish(done);
      });
    });
  }

  // Peak memory from the first reload asked to a few seconds after the last answer, and the
  // memory then.
  void reload(LoadedWindow& window) {
    memory_ = std::make_unique<PeakMemory>();
    run(window, with(kSettle, "SETTLE_MS", "3000"), [this](const std::string&, LoadedWindow& w) {
      report_["idle"] = memory_->stop();
      memory_ = std::make_unique<PeakMemory>();
      const std::string script = with(with(kReload, "RELOADS", std::to_string(kReloads)), "GAP_MS",
                                      std::to_string(kReloadGapMs));
      run(w, script, [this](const std::string& reloads, LoadedWindow& answered) {
        report_["reloads"] = Json::parse(reloads, nullptr, false);
        run(answered, with(kSettle, "SETTLE_MS", std::to_string(kAfterReloadMs)),
            [this](const std::string&, LoadedWindow& done) {
              const auto after = tree_pss();
              report_["after"] = {{"kib", total(after)}, {"byProcess", after}};
              report_["peak"] = memory_->stop();
              finish(done);
            });
      });
    });
  }

  // The run's course: the search card filled and the saved jobs page shown; memory over a rest
  // and Tab presses, idle; then the run, Tab presses all through it; memory from the press to
  // kAfterRunMs after the run's end, and then.
  void prepare_run(LoadedWindow& window) {
    const std::string script =
        with(with(std::string(kRunPrelude) + kPrepareRun, "KEYWORD", kRunKeyword), "LISTINGS",
             std::to_string(kRunListings));
    run(window, script, [this](const std::string&, LoadedWindow& w) {
      memory_ = std::make_unique<PeakMemory>(kRunSampleEvery);
      run(w, with(kSettle, "SETTLE_MS", "3000"), [this](const std::string&, LoadedWindow& rested) {
        report_["idle"] = memory_->stop();
        tab(rested, "idleKeys", kIdleTabs, [this](LoadedWindow& typed) { start_run(typed); });
      });
    });
  }

  void start_run(LoadedWindow& window) {
    memory_ = std::make_unique<PeakMemory>(kRunSampleEvery);
    report_["pressedAt"] = monotonic_seconds();
    const double pressed = epoch_ms();
    run(window, std::string(kRunPrelude) + kStartRun,
        [this, pressed](const std::string&, LoadedWindow& w) {
          report_["savedJobsShownAt"] = monotonic_seconds();
          // Tab presses until the run has ended.
          tab(w, "runKeys", -1, [this, pressed](LoadedWindow& typed) {
            report_["runEndSeenAt"] = monotonic_seconds();
            const std::string script = with(kAfterRun, "AFTER_MS", std::to_string(kAfterRunMs));
            run(typed, script, [this, pressed](const std::string& counted, LoadedWindow& done) {
              const auto after = tree_pss();
              report_["after"] = {{"kib", total(after)}, {"byProcess", after}};
              report_["peak"] = memory_->stop();
              report_["afterAt"] = monotonic_seconds();
              report_["run"] = Json::parse(counted, nullptr, false);
              // From the press that started the run to its end, as the page saw them.
              const Json& counts = report_["run"];
              const Json ended = counts.is_object() ? counts.value("endedAt", Json()) : Json();
              report_["runSeconds"] =
                  ended.is_number() ? (ended.get<double>() - pressed) / 1000 : -1;
              finish(done);
            });
          });
        });
  }

  // Presses Tab `count` times (while the run lasts, with -1), each to the next frame in ms from
  // the press, into report_[key]; then `then`. A key comes when the user presses it, whatever the
  // window's main thread does then: each is due kPressAfterMs after the page got ready for it, and
  // counts from then, so the time it waits for that thread (a large answer made or served there)
  // counts too.
  void tab(LoadedWindow& window, const std::string& key, int count,
           std::function<void(LoadedWindow&)> then) {
    if (count == 0) return then(window);
    run(window, kWatchFrame, [this, key, count, then](const std::string&, LoadedWindow&) {
      const double pressed = epoch_ms() + kPressAfterMs;
      after_ms(kPressAfterMs, [this, key, count, then, pressed](LoadedWindow& w) {
        w.press_key(GDK_KEY_Tab);
        press_seen(w, key, count, then, pressed);
      });
    });
  }

  // The frame after the press due at `pressed` (ms since the epoch); the next press, or `then`.
  void press_seen(LoadedWindow& window, const std::string& key, int count,
                  const std::function<void(LoadedWindow&)>& then, double pressed) {
    run(window, kFrame,
        [this, key, count, then, pressed](const std::string& seen, LoadedWindow& w) {
          const Json frame = Json::parse(seen, nullptr, false);
          if (!frame.is_object() || !frame["at"].is_number()) {
            report_["error"] = "a key press was not seen";
            return finish(w);
          }
          const bool running = frame["running"].get<bool>();
          // The press that found the run over is no press during it.
          if (count > 0 || running) report_[key].push_back(frame["at"].get<double>() - pressed);
          report_["tabbedTo"][key].push_back(frame["focused"]);
          if (count < 0 && !running) return then(w);
          tab(w, key, count < 0 ? count : count - 1, then);
        });
  }

  // Runs `then` on the main thread `ms` from now, or once the thread is free after that.
  void after_ms(int ms, std::function<void(LoadedWindow&)> then) {
    struct Due {
      Bench* bench;
      std::function<void(LoadedWindow&)> then;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(ms),
        +[](gpointer data) -> gboolean {
          auto* due = static_cast<Due*>(data);
          if (due->bench->window_ != nullptr) due->then(*due->bench->window_);
          return G_SOURCE_REMOVE;
        },
        new Due{this, std::move(then)}, +[](gpointer data) { delete static_cast<Due*>(data); });
  }

  void typing(LoadedWindow& window) {
    run(window, kFocusSearch, [this](const std::string& focused, LoadedWindow& w) {
      report_["focused"] = focused == "true";
      keystroke(w, 0);
    });
  }

  void keystroke(LoadedWindow& window, std::size_t at) {
    const std::string keys = kKeys;
    if (at == keys.size()) {
      return run(window, kTypedValue, [this](const std::string& value, LoadedWindow& w) {
        report_["typed"] = value;
        finish(w);
      });
    }
    run(window, kWatchKey, [this, at, keys](const std::string&, LoadedWindow& w) {
      w.press_key(static_cast<unsigned char>(keys[at]));
      run(w, kKeystroke, [this, at](const std::string& ms, LoadedWindow& typed) {
        report_["keystrokes"].push_back(std::atof(ms.c_str()));
        keystroke(typed, at + 1);
      });
    });
  }

  void finish(LoadedWindow& window) {
    window_ = nullptr;
    std::ofstream(report_file_) << report_.dump() << '\n';
    window.close();
  }

  std::string mode_;
  int reviews_;
  std::string report_file_;
  bool started_ = false;
  Json report_ = Json::object();
  std::unique_ptr<PeakMemory> memory_;
  // The window, for what runs from the main loop rather than from a page function's answer.
  LoadedWindow* window_ = nullptr;
};

// A minimal window in the same engine, serving `page` as its start page and `jobs` beside it.
int run_minimal(std::string page, std::string jobs, const std::shared_ptr<Bench>& bench) {
  static std::string start_page;
  static std::string jobs_text;
  start_page = std::move(page);
  jobs_text = std::move(jobs);
  qep::host::Context context;
  context.config.product_name = "QEP Desktop";
  context.config.version = "0.1.3";
  context.config.identifier = "au.qep.desktop.bench";
  context.config.windows.push_back({"main", "index.html", "QEP Desktop", 1280, 900, true});
  context.assets = [](std::string_view path) -> std::optional<qep::host::Asset> {
    if (path == "/index.html") return qep::host::Asset{start_page, "text/html"};
    if (path == "/__bench/saved_jobs.json") return qep::host::Asset{jobs_text, "application/json"};
    return std::nullopt;
  };
  auto app = qep::host::Builder().build(std::move(context), "QEP Desktop");
  auto backend =
      qep::host::gtk::make_backend([bench](LoadedWindow& loaded) { bench->page_loaded(loaded); });
  return app.run(*backend, {});
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::set<std::string> modes{"drawn",  "burst", "reload", "typing", "idle",
                                    "scroll", "floor", "still",  "plain",  "run"};
  const std::size_t wanted = !args.empty() && args[0] == "run" ? 4 : 3;
  if (args.size() != wanted || !modes.contains(args[0])) {
    std::cerr << "usage: qep-window-bench drawn|burst|reload|typing|idle|scroll REVIEWS REPORT\n"
                 "       qep-window-bench run REVIEWS REPORT RESOURCE-DIR\n"
                 "       qep-window-bench floor JOBS-FILE REPORT\n"
                 "       qep-window-bench still - REPORT\n"
                 "       qep-window-bench plain HEIGHT REPORT\n";
    return 2;
  }
  const std::string& mode = args[0];
  auto bench = std::make_shared<Bench>(mode, std::atoi(args[1].c_str()), args[2]);
  if (mode == "floor") qep::host::end_process(run_minimal(kFloorPage, read_file(args[1]), bench));
  if (mode == "still") qep::host::end_process(run_minimal(kStillPage, "", bench));
  if (mode == "plain") {
    // Each item's share of the window's list height, so both lists scroll the same distance.
    const double item = std::atof(args[1].c_str()) / 10000;
    qep::host::end_process(
        run_minimal(with(kPlainPage, "ITEM_PX", std::to_string(item)), "", bench));
  }
  qep::desktop::EntryOptions options;
  // The run's browser helper: RESOURCE-DIR/runtime/browser-helper, run by the qep-node beside
  // this program.
  if (mode == "run") options.paths.resource_dir = args[3];
  qep::desktop::run_entry(
      [bench] {
        return qep::host::gtk::make_backend(
            [bench](LoadedWindow& loaded) { bench->page_loaded(loaded); });
      },
      std::move(options));
}
