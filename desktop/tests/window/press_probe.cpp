// qep-press-probe: a test build of the window that presses "Search SEEK" by keyboard through the X
// server (XTEST), as a user's keyboard comes, and follows the run it starts to its end. It runs
// qep-desktop's own entry path on the GTK backend over a data folder with a selected profile and
// consent given, the fake browser helper from a resource folder, and a scan service of its own on
// 127.0.0.1 that holds every scan until the presses have been read. The course is named by
// QEP_PROBE_PRESSES:
//   "double:KEY:GAP"  KEY (Return or space) pressed twice, the second press made GAP ms after the
//                     first; the page is kept busy as it reads the second, on "Stop collection",
//                     so that it reads it long after it was made and after the focus moved;
//   "again:KEY"       KEY pressed, then pressed again once the focus is on "Stop collection" and
//                     at least 0.65 s after the first press was made;
//   "again:KEY:scans" the same, once a scan of the run also waits at the service.
// QEP_PROBE_BUSY_MS changes how long the page is kept busy in a double press (0: not at all, to
// try the window on a machine busy of itself). With QEP_PROBE_BALANCE_AFTER set, the service
// answers that balance once the run's scans are let go. The report, written to REPORT-FILE, is one
// JSON object: what the page saw of each key and click (its time stamp, and when the page read it),
// what showed after the presses, the run's end and where the focus went.
//
//   qep-press-probe REPORT-FILE DATA-DIR RESOURCE-DIR
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib.hpp"
#include "probe_report.hpp"
#include "qep/host/gtk/backend.hpp"
#include "qep/testing/fake_scan_service.hpp"
#include "qep/testing/x_keyboard.hpp"
#include "reload_run.hpp"

namespace {

using nlohmann::json;
using qep::host::gtk::LoadedWindow;
namespace reload = qep::testing::reload;
using reload::run;

// How long the page is busy as it reads the first key down on "Stop collection" in a double
// press, before any handler of the page hears it: longer than a double press, as a busy machine
// held it.
constexpr int kBusyMs = 800;

// Makes ready to search, records every key and click the page reads (with its time stamp, and the
// page's clock when read, and whether a key's default was prevented), and where the focus goes,
// then focuses "Search SEEK". `busyMs` (set before this body): how long the page spins on reading
// the first key down on "Stop collection".
constexpr const char* kArm = R"JS(
await prepareSearch();
const seen = (window.__probeSeen = { events: [], focus: [] });
const name = (node) => (node === document.body ? "body" : node?.textContent?.trim() || node?.className || String(node));
let spun = false;
for (const type of ["keydown", "keyup", "click"]) {
  addEventListener(type, (event) => {
    const target = name(event.target);
    if (type === "keydown" && target === "Stop collection" && !spun && busyMs > 0) {
      spun = true;
      const from = performance.now();
      while (performance.now() - from < busyMs) {}
    }
    const record = { type, key: event.key ?? null, repeat: event.repeat ?? false, stamp: event.timeStamp, read: performance.now(), target };
    seen.events.push(record);
    // Heard again after every handler of the page has run.
    if (type === "keydown") setTimeout(() => void (record.prevented = event.defaultPrevented));
  }, { capture: true });
}
document.addEventListener("focusin", (event) => {
  seen.focus.push({ to: name(event.target), at: performance.now() });
  if (name(event.target) === "Stop collection") seen.handover ??= performance.now();
});
document.addEventListener("focusout", () =>
  // Where the focus is once this focus change is done: the body when nothing took it.
  setTimeout(() => seen.focus.push({ to: name(document.activeElement), at: performance.now(), after: "focusout" })),
);
button("Search SEEK").focus();
return { focused: name(document.activeElement) };
)JS";

// Once the focus is on "Stop collection" and at least 0.65 s has gone since the first key down was
// made: the moment for a deliberate second press.
constexpr const char* kAwaitDeliberate = R"JS(
const seen = window.__probeSeen;
await until(() => document.activeElement === button("Stop collection"), "the focus on Stop collection");
// A key event's time stamp and the page's clock may differ by a few milliseconds: both have gone.
const first = seen.events.find((e) => e.type === "keydown");
const since = () => performance.now() - Math.max(first.stamp, first.read);
await until(() => since() >= 650, "0.65 s after the first press");
return {};
)JS";

// Once the page has read `downs` key downs and as many key releases: what shows, and what it saw.
constexpr const char* kAfterPresses = R"JS(
const seen = window.__probeSeen;
const count = (type) => seen.events.filter((e) => e.type === type).length;
await until(() => count("keydown") >= downs && count("keyup") >= downs, "the presses");
// The handlers that heard the last key down have run; what it pressed has drawn.
await sleep(0);
return {
  stopButton: button("Stop collection")?.textContent.trim() ?? button("Stopping…")?.textContent.trim() ?? null,
  status: document.querySelector(".pipeline-status")?.textContent ?? null,
  focused: document.activeElement?.textContent?.trim() ?? null,
};
)JS";

// The run's end, once the Job Scan panel has read its balance after it (`balanceLine`, set before
// this body, is its line then): where the focus is, after two more frames.
constexpr const char* kEnd = R"JS(
const seen = window.__probeSeen;
const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
await until(() => document.querySelector(".pipeline-status") === null, "the run's end");
const balance = () => [...document.querySelectorAll("p, span, div")].some((n) => n.childElementCount === 0 && n.textContent.trim() === balanceLine);
const search = () => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Search SEEK");
const wrap = () => search().parentElement;
await until(() => balance() && (!search().disabled || wrap().tabIndex === 0), "the balance read after the run");
await frames();
await frames();
const active = document.activeElement;
return {
  endText: document.querySelector(".search-progress")?.textContent ?? null,
  focused: active === document.body ? "body" : active === search() ? "Search SEEK" : active === wrap() ? "why" : String(active?.outerHTML).slice(0, 200),
  searchEnabled: !search().disabled,
  events: seen.events,
  focus: seen.focus,
  handover: seen.handover ?? null,
};
)JS";

struct Course {
  bool deliberate = false;
  // The deliberate press waits for a scan at the service.
  bool after_scans = false;
  unsigned long keysym = XK_Return;
  int gap_ms = 0;
};

// QEP_PROBE_PRESSES, read as above; nothing when it names no course.
std::optional<Course> course_named(const char* text) {
  const std::string name = text != nullptr ? text : "";
  Course course;
  std::string key;
  if (name.starts_with("again:")) {
    course.deliberate = true;
    key = name.substr(6);
    if (key.ends_with(":scans")) {
      course.after_scans = true;
      key.erase(key.size() - 6);
    }
  } else if (name.starts_with("double:")) {
    const auto colon = name.find(':', 7);
    if (colon == std::string::npos) return std::nullopt;
    key = name.substr(7, colon - 7);
    course.gap_ms = std::atoi(name.c_str() + colon + 1);
  } else {
    return std::nullopt;
  }
  course.keysym = XStringToKeysym(key.c_str());
  if (course.keysym == NoSymbol) return std::nullopt;
  return course;
}

class Probe {
 public:
  Probe(std::string report_file, std::string)
      : report_file_(std::move(report_file)),
        course_(course_named(std::getenv("QEP_PROBE_PRESSES"))) {
    reload::script_scan_service(service_);
    if (const char* after = std::getenv("QEP_PROBE_BALANCE_AFTER")) balance_after_ = after;
  }

  std::string service_url() const { return service_.url("/"); }
  std::vector<qep::desktop::Command> commands() const { return {}; }

  void page_loaded(LoadedWindow& window) {
    if (!course_) {
      report_["error"] = "QEP_PROBE_PRESSES names no course";
      return finish(window);
    }
    const char* busy_setting = std::getenv("QEP_PROBE_BUSY_MS");
    const int busy = course_->deliberate ? 0 : busy_setting ? std::atoi(busy_setting) : kBusyMs;
    run(window, "const busyMs = " + std::to_string(busy) + ";\n" + kArm,
        [this](json armed, LoadedWindow& w) {
          report_["armed"] = armed;
          if (armed.contains("error")) return finish(w);
          auto keys = qep::testing::XKeyboard::open(qep::testing::shown_x_window());
          if (!keys) {
            report_["error"] = keys.error();
            return finish(w);
          }
          keys_ = std::move(*keys);
          keys_->press(course_->keysym);
          if (!course_->deliberate) {
            keys_->press(course_->keysym, course_->gap_ms);
            return after_presses(w);
          }
          run(w, kAwaitDeliberate, [this](json waited, LoadedWindow& again) {
            if (waited.contains("error")) {
              report_["error"] = waited;
              return finish(again);
            }
            press_once_scans_wait(again, 0);
          });
        });
  }

 private:
  // The deliberate press, once a scan of the run waits at the service when the course says so:
  // stopped there, the run raises the revision at its end, and the Job Scan panel reads its
  // balance again. Looks again every few milliseconds through the page, for a minute or so.
  void press_once_scans_wait(LoadedWindow& window, int looks) {
    if (!course_->after_scans || service_.in_flight("POST", reload::kScanPath) > 0) {
      keys_->press(course_->keysym);
      return after_presses(window);
    }
    if (looks == 2400) {
      report_["error"] = "no scan of the run reached the service";
      return finish(window);
    }
    window.run_page_function("await new Promise((resolve) => setTimeout(resolve, 25)); return '';",
                             [this, looks](auto, LoadedWindow* w) {
                               if (w != nullptr) press_once_scans_wait(*w, looks + 1);
                             });
  }

  void after_presses(LoadedWindow& window) {
    run(window, "const downs = 2;\n" + std::string(kAfterPresses),
        [this](json shown, LoadedWindow& w) {
          report_["afterPresses"] = shown;
          if (!balance_after_.empty()) {
            service_.set_default(
                "GET", "/v1/quota",
                qep::testing::ScriptedAnswer::json(200, R"({"remaining":)" + balance_after_ + "}"));
          }
          service_.release_held();
          const std::string line =
              "Credits Remaining: " + (balance_after_.empty() ? "50" : balance_after_);
          run(w, "const balanceLine = " + json(line).dump() + ";\n" + kEnd,
              [this](json ended, LoadedWindow& after) {
                report_["end"] = ended;
                finish(after);
              });
        });
  }

  void finish(LoadedWindow& window) {
    qep::testing::write_report(report_file_, report_);
    window.close();
  }

  std::string report_file_;
  std::optional<Course> course_;
  std::string balance_after_;
  qep::testing::FakeScanService service_;
  std::unique_ptr<qep::testing::XKeyboard> keys_;
  json report_ = json::object();
};

}  // namespace

int main(int argc, char** argv) {
  return reload::probe_main<Probe>("qep-press-probe", argc, argv);
}
