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
//   qep-window-bench run REVIEWS REPORT RESOURCE-DIR saved|search
//                                           a collection of 20 new jobs started from the search
//                                           page (automatic review off) with the saved jobs page
//                                           or the search page shown, the browser helper of
//                                           RESOURCE-DIR serving
//                                           them (window_run.hpp): memory of the window's UI, web
//                                           and network processes idle, at its peak from the
//                                           press to 30 s after the run's end, and then; Tab
//                                           presses sent through the X server, idle and all
//                                           through the run; the UI main thread's CPU time
//   qep-window-bench spinner REVIEWS REPORT RESOURCE-DIR
//                                           a run whose search never answers, on the search page
//                                           (window_run.hpp): CPU time of the whole process tree
//                                           with the run's spinners turning, and with them still
//                                           (reduced motion)
//
// Times are CLOCK_MONOTONIC seconds, comparable with the caller's clock; memory is proportional
// set size (PSS) in KiB and CPU time user plus system seconds, summed over this process and every
// process it started (WebKit's web and network processes), the browser helper's aside: it is no
// part of the window, and the fake one a run uses is not the size of a real one.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib.hpp"
#include "page_steps.hpp"
#include "process_readings.hpp"
#include "qep/host/app.hpp"
#include "qep/host/gtk/backend.hpp"
#include "qep/testing/process_tree.hpp"
#include "window_run.hpp"

namespace {

using qep::bench::Json;
using qep::bench::LoadedWindow;
using qep::bench::monotonic_seconds;
using qep::bench::PeakMemory;
using qep::bench::total;
using qep::bench::tree_cpu_seconds;
using qep::bench::tree_pss;
using qep::bench::with;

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
// How long the page is left to finish what follows its lists before a measure.
constexpr int kSettleMs = 3000;

// --- the measures ------------------------------------------------------------------------------

// Takes one measure in the window, from the page load on.
class Bench : public qep::bench::PageSteps {
 public:
  Bench(std::string mode, int reviews, std::string report_file,
        qep::bench::RunPage run_page = qep::bench::RunPage::saved_jobs)
      : PageSteps(std::move(report_file)),
        mode_(std::move(mode)),
        reviews_(reviews),
        collection_run_(*this, run_page),
        run_spinners_(*this) {}

  void page_loaded(LoadedWindow& window) {
    if (started_) return;
    started_ = true;
    if (mode_ == "floor") {
      run(window, kParsed, [this](const std::string& parsed, LoadedWindow& w) {
        report["drawnAt"] = monotonic_seconds();
        report["jobs"] = std::atoi(parsed.c_str());
        finish(w);
      });
      return;
    }
    if (mode_ == "still") return idle(window);
    if (mode_ == "plain") return scroll(window, "#plain");
    run(window, with(kReviewsDrawn, "REVIEWS", std::to_string(reviews_)),
        [this](const std::string&, LoadedWindow& w) {
          report["reviewsDrawnAt"] = monotonic_seconds();
          if (mode_ == "drawn")
            return saved_jobs(w, [this](LoadedWindow& shown) { finish(shown); });
          if (mode_ == "scroll") {
            return saved_jobs(w, [this](LoadedWindow& shown) {
              settle(shown, kSettleMs,
                     [this](LoadedWindow& settled) { scroll(settled, ".saved-jobs-list"); });
            });
          }
          // Lets the page finish what follows the lists (cover letters, health check) before
          // measuring.
          settle(w, kSettleMs, [this](LoadedWindow& settled) {
            if (mode_ == "run") collection_run_.start(settled);
            if (mode_ == "spinner") run_spinners_.start(settled);
            if (mode_ == "burst") burst(settled);
            if (mode_ == "reload") reload(settled);
            if (mode_ == "typing") typing(settled);
            if (mode_ == "idle") idle(settled);
          });
        });
  }

 private:
  void saved_jobs(LoadedWindow& window, Then then) {
    run(window, kSavedJobsDrawn,
        [this, then = std::move(then)](const std::string&, LoadedWindow& w) {
          report["drawnAt"] = monotonic_seconds();
          then(w);
        });
  }

  // CPU time of the tree while the window rests: after a rest of its own, over kIdleMs.
  void idle(LoadedWindow& window) {
    settle(window, kIdleSettleMs, [this](LoadedWindow& w) {
      const auto before = tree_cpu_seconds();
      const double started = monotonic_seconds();
      settle(w, kIdleMs, [this, before, started](LoadedWindow& rested) {
        double sum = 0;
        for (const auto& [name, seconds] : tree_cpu_seconds()) {
          const double spent = seconds - (before.contains(name) ? before.at(name) : 0.0);
          report["byProcess"][name] = spent;
          sum += spent;
        }
        report["cpuSeconds"] = sum;
        report["seconds"] = monotonic_seconds() - started;
        finish(rested);
      });
    });
  }

  void scroll(LoadedWindow& window, const std::string& list) {
    const std::string script =
        with(with(with(kScroll, "LIST", list), "FRAMES", std::to_string(kScrollFrames)), "STEP",
             std::to_string(kScrollStep));
    run(window, script, [this](const std::string& result, LoadedWindow& w) {
      report["scroll"] = Json::parse(result, nullptr, false);
      finish(w);
    });
  }

  void burst(LoadedWindow& window) {
    memory_ = std::make_unique<PeakMemory>();
    settle(window, kSettleMs, [this](LoadedWindow& w) {
      report["idle"] = memory_->stop();
      memory_ = std::make_unique<PeakMemory>();
      run(w, kBurst, [this](const std::string& answers, LoadedWindow& done) {
        report["burst"] = memory_->stop();
        report["answers"] = Json::parse(answers, nullptr, false);
        finish(done);
      });
    });
  }

  // Peak memory from the first reload asked to a few seconds after the last answer, and the
  // memory then.
  void reload(LoadedWindow& window) {
    memory_ = std::make_unique<PeakMemory>();
    settle(window, kSettleMs, [this](LoadedWindow& w) {
      report["idle"] = memory_->stop();
      memory_ = std::make_unique<PeakMemory>();
      const std::string script = with(with(kReload, "RELOADS", std::to_string(kReloads)), "GAP_MS",
                                      std::to_string(kReloadGapMs));
      run(w, script, [this](const std::string& reloads, LoadedWindow& answered) {
        report["reloads"] = Json::parse(reloads, nullptr, false);
        settle(answered, kAfterReloadMs, [this](LoadedWindow& done) {
          const auto after = tree_pss();
          report["after"] = {{"kib", total(after)}, {"byProcess", after}};
          report["peak"] = memory_->stop();
          finish(done);
        });
      });
    });
  }

  void typing(LoadedWindow& window) {
    run(window, kFocusSearch, [this](const std::string& focused, LoadedWindow& w) {
      report["focused"] = focused == "true";
      keystroke(w, 0);
    });
  }

  void keystroke(LoadedWindow& window, std::size_t at) {
    const std::string keys = kKeys;
    if (at == keys.size()) {
      return run(window, kTypedValue, [this](const std::string& value, LoadedWindow& w) {
        report["typed"] = value;
        finish(w);
      });
    }
    run(window, kWatchKey, [this, at, keys](const std::string&, LoadedWindow& w) {
      w.press_key(static_cast<unsigned char>(keys[at]));
      run(w, kKeystroke, [this, at](const std::string& ms, LoadedWindow& typed) {
        report["keystrokes"].push_back(std::atof(ms.c_str()));
        keystroke(typed, at + 1);
      });
    });
  }

  std::string mode_;
  int reviews_;
  bool started_ = false;
  std::unique_ptr<PeakMemory> memory_;
  qep::bench::CollectionRun collection_run_;
  qep::bench::RunSpinners run_spinners_;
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
  const std::set<std::string> modes{"drawn", "burst", "reload", "typing", "idle",   "scroll",
                                    "floor", "still", "plain",  "run",    "spinner"};
  const bool run = !args.empty() && args[0] == "run";
  const bool spinner = !args.empty() && args[0] == "spinner";
  // The page a run is watched on; the other modes have none to choose.
  std::optional<qep::bench::RunPage> run_page = qep::bench::RunPage::saved_jobs;
  if (run) run_page = args.size() == 5 ? qep::bench::run_page_named(args[4]) : std::nullopt;
  const std::size_t wanted = run ? 5U : spinner ? 4U : 3U;
  if (args.size() != wanted || !modes.contains(args[0]) || !run_page) {
    std::cerr << "usage: qep-window-bench drawn|burst|reload|typing|idle|scroll REVIEWS REPORT\n"
                 "       qep-window-bench run REVIEWS REPORT RESOURCE-DIR saved|search\n"
                 "       qep-window-bench spinner REVIEWS REPORT RESOURCE-DIR\n"
                 "       qep-window-bench floor JOBS-FILE REPORT\n"
                 "       qep-window-bench still - REPORT\n"
                 "       qep-window-bench plain HEIGHT REPORT\n";
    return 2;
  }
  const std::string& mode = args[0];
  auto bench = std::make_shared<Bench>(mode, std::atoi(args[1].c_str()), args[2], *run_page);
  if (mode == "floor") {
    const std::string jobs = qep::testing::whole_file(args[1]).value_or("");
    qep::host::end_process(run_minimal(kFloorPage, jobs, bench));
  }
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
  if (mode == "run" || mode == "spinner") options.paths.resource_dir = args[3];
  qep::desktop::run_entry(
      [bench] {
        return qep::host::gtk::make_backend(
            [bench](LoadedWindow& loaded) { bench->page_loaded(loaded); });
      },
      std::move(options));
}
