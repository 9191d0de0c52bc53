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
//   qep-window-bench typing REVIEWS REPORT  keystrokes in the search field, each to the next frame
//   qep-window-bench floor JOBS REPORT      a minimal page that fetches the JSON text in the file
//                                           JOBS from a qep:// address and parses it
//
// Times are CLOCK_MONOTONIC seconds, comparable with the caller's clock; memory is proportional
// set size (PSS) in KiB, summed over this process and every process it started (WebKit's web
// and network processes).
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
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

namespace {

using qep::host::gtk::LoadedWindow;
using Json = nlohmann::json;

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --- memory ------------------------------------------------------------------------------------

// The parent of every process, by pid.
std::map<int, int> parents() {
  std::map<int, int> parent;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return parent;
  while (dirent* entry = readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // "pid (name) state ppid ...": the name may hold spaces, so read after its closing bracket.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    parent[pid] = ppid;
  }
  closedir(proc);
  return parent;
}

// PSS in KiB of this process and all its descendants, by process name.
std::map<std::string, long> tree_pss() {
  const auto parent = parents();
  std::set<int> tree{static_cast<int>(getpid())};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent) {
      if (tree.contains(ppid) && tree.insert(pid).second) grew = true;
    }
  }
  std::map<std::string, long> pss;
  for (int pid : tree) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::string name = read_file(base + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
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

// Samples the tree's PSS on a thread of its own and keeps the largest total seen.
class PeakMemory {
 public:
  PeakMemory() : thread_([this] { sample(); }) {}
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
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::atomic<bool> running_{true};
  std::mutex mutex_;
  std::map<std::string, long> peak_;
  int samples_ = 0;
  std::thread thread_;
};

// --- page scripts ------------------------------------------------------------------------------

// Waits until every review card is drawn and named with its saved job (so both lists have come
// and are drawn on the search page).
constexpr const char* kReviewsDrawn = R"JS(
await new Promise((resolve) => {
  const check = () => {
    const summaries = document.querySelectorAll(".review-card summary");
    const named = [...summaries].every((summary) =>
      (summary.textContent ?? "").startsWith("Platform Engineer"));
    if (summaries.length === REVIEWS && named) resolve();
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

constexpr const char* kSettle =
    "await new Promise((resolve) => setTimeout(resolve, SETTLE_MS)); return '';";

constexpr const char* kBurst = R"JS(
const bridge = window.__QEP_BRIDGE__;
// Each caller keeps what it needs of its answer, as the page's list replaces the one before.
const calls = Array.from({ length: 20 }, () => bridge.invoke("saved_jobs", {}).then((value) => value.jobs.length));
const answers = await Promise.allSettled(calls);
return JSON.stringify(answers.map((answer) => answer.status === "fulfilled" ? answer.value : String(answer.reason)));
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

constexpr const char* kKeys = " platform reliability lead";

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
    if (mode_ == "floor") {
      run(window, kParsed, [this](const std::string& parsed, LoadedWindow& w) {
        report_["drawnAt"] = monotonic_seconds();
        report_["jobs"] = std::atoi(parsed.c_str());
        finish(w);
      });
      return;
    }
    run(window, with(kReviewsDrawn, "REVIEWS", std::to_string(reviews_)),
        [this](const std::string&, LoadedWindow& w) {
          report_["reviewsDrawnAt"] = monotonic_seconds();
          if (mode_ == "drawn") return saved_jobs(w);
          settle(w, [this](LoadedWindow& settled) {
            if (mode_ == "burst") burst(settled);
            if (mode_ == "typing") typing(settled);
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

  void saved_jobs(LoadedWindow& window) {
    run(window, kSavedJobsDrawn, [this](const std::string&, LoadedWindow& w) {
      report_["drawnAt"] = monotonic_seconds();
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
    std::ofstream(report_file_) << report_.dump() << '\n';
    window.close();
  }

  std::string mode_;
  int reviews_;
  std::string report_file_;
  bool started_ = false;
  Json report_ = Json::object();
  std::unique_ptr<PeakMemory> memory_;
};

int run_floor(const std::string& jobs_file, const std::shared_ptr<Bench>& bench) {
  static const std::string jobs = read_file(jobs_file);
  qep::host::Context context;
  context.config.product_name = "QEP Desktop";
  context.config.version = "0.1.3";
  context.config.identifier = "au.qep.desktop.bench";
  context.config.windows.push_back({"main", "index.html", "QEP Desktop", 1280, 900, true});
  context.assets = [](std::string_view path) -> std::optional<qep::host::Asset> {
    if (path == "/index.html") return qep::host::Asset{kFloorPage, "text/html"};
    if (path == "/__bench/saved_jobs.json") return qep::host::Asset{jobs, "application/json"};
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
  const std::set<std::string> modes{"drawn", "burst", "typing", "floor"};
  if (args.size() != 3 || !modes.contains(args[0])) {
    std::cerr << "usage: qep-window-bench drawn|burst|typing REVIEWS REPORT\n"
                 "       qep-window-bench floor JOBS-FILE REPORT\n";
    return 2;
  }
  const bool floor = args[0] == "floor";
  auto bench = std::make_shared<Bench>(args[0], floor ? 0 : std::atoi(args[1].c_str()), args[2]);
  if (floor) qep::host::end_process(run_floor(args[1], bench));
  qep::desktop::run_entry(
      [bench] {
        return qep::host::gtk::make_backend(
            [bench](LoadedWindow& loaded) { bench->page_loaded(loaded); });
      },
      {});
}
