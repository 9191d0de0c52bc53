// qep-reload-probe: a test build of the window that reloads the page in the middle of a search
// with automatic review. It runs qep-desktop's own entry path on the GTK backend over a data folder
// with a selected profile and consent given, the fake browser helper from a resource folder, and a
// scan service of its own on 127.0.0.1 that holds every scan until told to answer. It drives the
// page from page scripts, one step per script or page load, and writes what it saw, with what the
// scan service received and what the store holds at each step, to REPORT-FILE as one JSON object.
//
//   qep-reload-probe REPORT-FILE DATA-DIR RESOURCE-DIR
//
// The course: the page enters the access key and searches; once two scans are at the service the
// page reloads; the new page looks at itself (its pending notice names the two scans) and tries to
// search while the old run stops; the held scans are answered; once the slot is free, without any
// action on the page, its review list, pending notice and saved jobs are read until they match
// the store; then the new page searches again, and its lists are read until they match the store.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "lib.hpp"
#include "probe_report.hpp"
#include "qep/host/gtk/backend.hpp"
#include "qep/testing/fake_scan_service.hpp"
#include "reload_run.hpp"

namespace {

using nlohmann::json;
using qep::host::gtk::LoadedWindow;
namespace reload = qep::testing::reload;
using reload::run;

// Answers of at least this many bytes travel by address in the probe.
constexpr std::size_t kProbeLargeAnswerBytes = 1024;

// Scans at the service when the page reloads: the run's scan concurrency (the test sets it).
constexpr std::size_t kScansInFlight = 2;

// The new load while the old run stops: what it shows, and what a search gets meanwhile.
constexpr const char* kWhileStopping = R"JS(
await until(() => document.querySelector("nav"), "the page");
const shown = {
  stopButton: button("Stop collection") !== undefined,
  statusLine: document.querySelector(".pipeline-status") !== null,
  progress: document.querySelector(".search-progress")?.textContent ?? null,
};
await prepareSearch();
// The page's first read of the pending scans came while the old run's scans waited at the service.
await until(() => pendingKeys().length > 0, "the pending notice");
shown.pending = pendingKeys();
button("Search SEEK").click();
await until(() => document.querySelector(".error-message"), "the search's answer");
return { shown, refused: document.querySelector(".error-message").textContent, slotBusy: await slotBusy() };
)JS";

constexpr const char* kUntilStopped = R"JS(
await until(async () => !(await slotBusy()), "the old run to stop");
return { slotBusy: await slotBusy() };
)JS";

// A new search once the old run has stopped, to its end.
constexpr const char* kNewRun = R"JS(
await until(() => enabled("Search SEEK"), "the search button");
button("Search SEEK").click();
await until(() => document.querySelector(".pipeline-status"), "the new run");
const status = document.querySelector(".pipeline-status").textContent;
await until(() => document.querySelector(".pipeline-status") === null, "the new run's end");
return { status, endText: [...document.querySelectorAll("[role=status]")].map((p) => p.textContent) };
)JS";

// The page's two lists: the review cards of the search page, then the saved jobs page's cards.
constexpr const char* kLists = R"JS(
button("Job search").click();
await until(() => document.querySelector("#search-keyword")?.checkVisibility(), "the search page");
const reviews = reviewTitles();
await openSavedJobs();
return { reviews, jobs: savedJobTitles() };
)JS";

class Probe {
 public:
  Probe(std::string report_file, std::string data_dir)
      : report_file_(std::move(report_file)), data_dir_(std::move(data_dir)) {
    reload::script_scan_service(service_);
  }

  std::string service_url() const { return service_.url("/"); }
  std::vector<qep::desktop::Command> commands() const { return {reload::slot_busy_command()}; }

  void page_loaded(LoadedWindow& window) {
    ++loads_;
    if (loads_ == 1) start_run(window);
    if (loads_ == 2) while_stopping(window);
  }

 private:
  void start_run(LoadedWindow& window) {
    run(window, reload::kStartRun, [this](json started, LoadedWindow& w) {
      report_["started"] = started;
      if (started.contains("error")) return finish(w);
      reload_when_scans_wait(w, 0);
    });
  }

  // Reloads once the run's scans are all at the service, waiting for their answers. Looks again
  // every few milliseconds through the page, for a minute or so.
  void reload_when_scans_wait(LoadedWindow& window, int looks) {
    if (service_.in_flight("POST", reload::kScanPath) == kScansInFlight) {
      report_["scansBeforeReload"] = scans();
      return window.reload();
    }
    if (looks == 2400) {
      report_["scansBeforeReload"] = {{"error", "the scans never all reached the service"}};
      return finish(window);
    }
    window.run_page_function("await new Promise((resolve) => setTimeout(resolve, 25)); return '';",
                             [this, looks](auto, LoadedWindow* w) {
                               if (w != nullptr) reload_when_scans_wait(*w, looks + 1);
                             });
  }

  void while_stopping(LoadedWindow& window) {
    report_["scansAtNewLoad"] = scans();
    run(window, kWhileStopping, [this](json seen, LoadedWindow& w) {
      report_["whileStopping"] = seen;
      report_["scansWhileStopping"] = scans();
      if (seen.contains("error")) return finish(w);
      service_.release_held();
      run(w, kUntilStopped, [this](json stopped, LoadedWindow& after) {
        stopped["scans"] = scans();
        stopped["requested"] = requested_keys();
        stopped["store"] = store();
        stopped["droppedAnswers"] = after.facts().dropped_answers;
        report_["stopped"] = stopped;
        if (stopped.contains("error")) return finish(after);
        settled(after);
      });
    });
  }

  // The old run has stopped and written everything: the page, left alone, must come to show the
  // store as it now is.
  void settled(LoadedWindow& window) {
    const json expected = reload::expected_page(store());
    run(window, "const expected = " + expected.dump() + ";\n" + reload::kSettled,
        [this, expected](json shown, LoadedWindow& w) {
          report_["settled"] = {{"page", shown}, {"store", expected}, {"scans", scans()}};
          if (shown.contains("error")) return finish(w);
          new_run(w);
        });
  }

  void new_run(LoadedWindow& window) {
    run(window, kNewRun, [this](json ran, LoadedWindow& w) {
      report_["newRun"] = ran;
      if (ran.contains("error")) return finish(w);
      read_lists(w, 0);
    });
  }

  // The page reloads its lists as the run's answer and events arrive: read them until they match
  // the store.
  void read_lists(LoadedWindow& window, int round) {
    run(window, kLists, [this, round](json lists, LoadedWindow& w) {
      const json stored = store();
      const bool same = lists.value("reviews", json()) == stored["reviews"] &&
                        lists.value("jobs", json()) == stored["jobs"];
      if (!same && !lists.contains("error") && round < 400) return read_lists(w, round + 1);
      report_["lists"] = {
          {"page", lists}, {"store", stored}, {"scans", scans()}, {"reads", round + 1}};
      finish(w);
    });
  }

  std::size_t scans() const { return reload::scans(service_); }
  json requested_keys() const { return reload::requested_keys(service_); }
  json store() const { return reload::store(data_dir_); }

  void finish(LoadedWindow& window) {
    report_["keptItems"] = window.facts().kept_items;
    qep::testing::write_report(report_file_, report_);
    window.close();
  }

  std::string report_file_;
  std::string data_dir_;
  qep::testing::FakeScanService service_;
  json report_ = json::object();
  int loads_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // The saved jobs and reviews, a few kilobytes here, take the path that thousands of saved jobs
  // take in the program: the page fetches them as lines, which refer to the items it holds.
  return reload::probe_main<Probe>("qep-reload-probe", argc, argv, kProbeLargeAnswerBytes);
}
