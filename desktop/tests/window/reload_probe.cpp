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
#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "collection_slot.hpp"
#include "job_reviews/review_store.hpp"
#include "job_scan_profiles.hpp"
#include "lib.hpp"
#include "probe_report.hpp"
#include "qep/contract/scan_api.hpp"
#include "qep/host/gtk/backend.hpp"
#include "qep/testing/fake_scan_service.hpp"
#include "scan_result.hpp"

namespace {

using nlohmann::json;
using qep::host::gtk::LoadedWindow;

constexpr const char* kScanPath = "/v1/scans";
// Scans at the service when the page reloads: the run's scan concurrency (the test sets it).
constexpr std::size_t kScansInFlight = 2;

// Helpers every script of the probe starts with. A script's result is a JSON text; what it throws
// comes back as {"error": ...}.
constexpr const char* kPrelude = R"JS(
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (test, what) => {
  const started = Date.now();
  while (!(await test())) {
    if (Date.now() - started > 60000) throw new Error("waited too long for " + what);
    await sleep(25);
  }
};
const button = (name) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === name && b.checkVisibility());
const enabled = (name) => button(name) !== undefined && !button(name).disabled;
const type = (input, value) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
const bridge = window.__QEP_BRIDGE__;
// Enters the access key (the page keeps it in memory only) and fills the search fields.
const prepareSearch = async () => {
  await until(() => document.querySelector("nav"), "the page");
  button("Settings").click();
  await until(() => document.querySelector("#access-key")?.checkVisibility(), "the key field");
  type(document.querySelector("#access-key"), "scan-token");
  await until(() => enabled("Use key"), "the key button");
  button("Use key").click();
  button("Job search").click();
  await until(() => document.querySelector("#search-keyword")?.checkVisibility(), "the search card");
  type(document.querySelector("#search-keyword"), "reload-listings");
  type(document.querySelector("#search-limit"), "3");
  await until(() => enabled("Search SEEK"), "automatic review to be ready");
};
const slotBusy = () => bridge.invoke("probe_slot_busy", {});
// What the search page shows of the store: the review cards' job titles (a card's heading starts
// with the title; hidden parts follow it) and the pending notice's operation keys.
const reviewTitles = () =>
  [...document.querySelectorAll(".review-card .review-title")].map((t) => t.firstChild.textContent.trim()).sort();
const pendingKeys = () =>
  [...document.querySelectorAll("p")]
    .map((p) => p.textContent)
    .filter((text) => text.startsWith("Operation "))
    .map((text) => text.slice("Operation ".length, text.indexOf(":")))
    .sort();
const unresolvedLine = () => [...document.querySelectorAll("p")].some((p) => p.textContent.includes(" unresolved Scans."));
// The saved jobs page, opened from Settings, and its cards' job titles.
const openSavedJobs = async () => {
  button("Settings").click();
  await until(() => enabled("Saved jobs"), "the saved jobs button");
  button("Saved jobs").click();
  await until(() => document.querySelector(".saved-jobs-list")?.checkVisibility(), "the saved jobs");
};
const savedJobTitles = () => [...document.querySelectorAll(".saved-job-card h3")].map((t) => t.textContent.trim()).sort();
)JS";

// The first load: one search with automatic review, until its run is under way.
constexpr const char* kStartRun = R"JS(
await prepareSearch();
button("Search SEEK").click();
await until(() => document.querySelector(".pipeline-status"), "the run");
return { status: document.querySelector(".pipeline-status").textContent };
)JS";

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

// Once the old run has stopped, with nothing done on the page: its lists come to match the store
// (`expected`, set before this body) by themselves. What it shows goes into the report either way.
constexpr const char* kSettled = R"JS(
button("Job search").click();
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const shown = () => ({ reviews: reviewTitles(), pending: pendingKeys(), unresolvedLine: unresolvedLine() });
const wanted = { reviews: expected.reviews, pending: expected.pending, unresolvedLine: expected.pending.length > 0 };
try {
  await until(() => same(shown(), wanted), "the review list and the pending notice to match the store");
} catch (error) {
  return { ...shown(), waited: String(error) };
}
const lists = shown();
await openSavedJobs();
try {
  await until(() => same(savedJobTitles(), expected.jobs), "the saved jobs to match the store");
} catch (error) {
  lists.waited = String(error);
}
lists.jobs = savedJobTitles();
button("Job search").click();
await until(() => document.querySelector("#search-keyword")?.checkVisibility(), "the search page");
return lists;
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

// A script body that returns an object, as the body of the async function that the window runs,
// which resolves to its JSON text.
std::string page_script(const std::string& body) {
  return std::string(kPrelude) + "try {\n  const value = await (async () => {\n" + body +
         "\n  })();\n  return JSON.stringify(value);\n} catch (error) {\n"
         "  return JSON.stringify({ error: String(error) });\n}\n";
}

json parsed(const std::optional<std::string>& text) {
  return text ? json::parse(*text, nullptr, false) : json{{"error", "the script gave no text"}};
}

// A profile selected and consent given, so that automatic review is ready once the page has an
// access key and a balance.
bool prepare_store(const std::string& folder) {
  auto reviews = qep::job_reviews::JobReviews::open_in(folder);
  if (!reviews || !reviews->give_consent()) return false;
  auto profiles = qep::job_scan_profiles::JobScanProfiles::open_in(folder);
  if (!profiles) return false;
  auto saved = profiles->save(
      std::nullopt, {"Profile", "Ten years of C++.", "", qep::contract::ReviewLanguage::en});
  return saved && profiles->select(saved->id);
}

class Probe {
 public:
  Probe(std::string report_file, std::string data_dir)
      : report_file_(std::move(report_file)), data_dir_(std::move(data_dir)) {
    using qep::testing::ScriptedAnswer;
    service_.set_default("GET", "/v1/quota", ScriptedAnswer::json(200, R"({"remaining":50})"));
    service_.set_default("GET", "/v1/capacity",
                         ScriptedAnswer::json(200, R"({"concurrency":4,"availableSlots":4,)"
                                                   R"("startsPerMinute":60,"startsRemaining":60,)"
                                                   R"("retryAfterSeconds":0,)"
                                                   R"("reconciliationRequired":false})"));
    service_.set_default(
        "GET", "/v1/analysis",
        ScriptedAnswer::json(200, R"({"model":"model-a","promptVersion":"scan-v2"})"));
    auto held = ScriptedAnswer::json(200, qep::testing::scan_result());
    held.held = true;
    service_.set_default("POST", kScanPath, held);
  }

  std::string service_url() const { return service_.url("/"); }

  void page_loaded(LoadedWindow& window) {
    ++loads_;
    if (loads_ == 1) start_run(window);
    if (loads_ == 2) while_stopping(window);
  }

 private:
  void start_run(LoadedWindow& window) {
    run(window, kStartRun, [this](json started, LoadedWindow& w) {
      report_["started"] = started;
      if (started.contains("error")) return finish(w);
      reload_when_scans_wait(w, 0);
    });
  }

  // Reloads once the run's scans are all at the service, waiting for their answers. Looks again
  // every few milliseconds through the page, for a minute or so.
  void reload_when_scans_wait(LoadedWindow& window, int looks) {
    if (service_.in_flight("POST", kScanPath) == kScansInFlight) {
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
    const json stored = store();
    json expected = {
        {"reviews", stored["reviews"]}, {"jobs", stored["jobs"]}, {"pending", json::array()}};
    for (const auto& [key, status] : stored["operations"].items()) {
      if (status == "pending") expected["pending"].push_back(key);
    }
    std::sort(expected["pending"].begin(), expected["pending"].end());
    run(window, "const expected = " + expected.dump() + ";\n" + kSettled,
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

  void run(LoadedWindow& window, const std::string& body,
           std::function<void(json, LoadedWindow&)> then) {
    window.run_page_function(page_script(body),
                             [then = std::move(then)](auto text, LoadedWindow* w) {
                               if (w != nullptr) then(parsed(text), *w);
                             });
  }

  std::size_t scans() const {
    std::size_t count = 0;
    for (const auto& request : service_.requests()) count += request.path == kScanPath ? 1 : 0;
    return count;
  }

  json requested_keys() const {
    json keys = json::array();
    for (const auto& request : service_.requests()) {
      if (request.path == kScanPath) keys.push_back(request.header("Idempotency-Key").value_or(""));
    }
    return keys;
  }

  // What the store holds: the saved jobs' and the reviewed jobs' titles, and every scan
  // operation's key and status.
  json store() const {
    json out = {
        {"jobs", json::array()}, {"reviews", json::array()}, {"operations", json::object()}};
    auto opened = qep::job_reviews::JobReviews::open_in(data_dir_);
    if (!opened) return {{"error", opened.error()}};
    try {
      auto& db = opened->connection();
      SQLite::Statement jobs(db, "SELECT title FROM collected_jobs ORDER BY title");
      while (jobs.executeStep()) out["jobs"].push_back(jobs.getColumn(0).getString());
      SQLite::Statement reviews(db,
                                "SELECT DISTINCT j.title FROM job_reviews r JOIN collected_jobs j "
                                "ON j.id=r.job_id ORDER BY j.title");
      while (reviews.executeStep()) out["reviews"].push_back(reviews.getColumn(0).getString());
      SQLite::Statement operations(db, "SELECT operation_key,status FROM scan_operations");
      while (operations.executeStep()) {
        out["operations"][operations.getColumn(0).getString()] =
            operations.getColumn(1).getString();
      }
    } catch (const std::exception& e) {
      out["error"] = e.what();
    }
    return out;
  }

  void finish(LoadedWindow& window) {
    qep::testing::write_report(report_file_, report_);
    window.close();
  }

  std::string report_file_;
  std::string data_dir_;
  qep::testing::FakeScanService service_;
  json report_ = json::object();
  int loads_ = 0;
};

// Whether an operation holds the single-operation slot: how the page tells that the old run has
// stopped.
qep::desktop::Command slot_busy_command() {
  return {"probe_slot_busy",
          qep::desktop::Runs::main,
          {},
          [](qep::commands::Call& call) -> qep::commands::Answer {
            return nlohmann::ordered_json(
                call.app.state<qep::collection_slot::CollectionSlot>().busy());
          }};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: qep-reload-probe REPORT-FILE DATA-DIR RESOURCE-DIR\n";
    return 2;
  }
  if (!prepare_store(argv[2])) {
    std::cerr << "qep-reload-probe: could not prepare the store in " << argv[2] << '\n';
    return 2;
  }
  auto probe = std::make_shared<Probe>(argv[1], argv[2]);
  ::setenv("QEP_API_URL", probe->service_url().c_str(), 1);
  qep::desktop::EntryOptions options;
  options.paths.data_dir = argv[2];
  options.paths.resource_dir = argv[3];
  options.extra_commands.push_back(slot_busy_command());
  qep::desktop::run_entry(
      [probe] {
        return qep::host::gtk::make_backend(
            [probe](LoadedWindow& loaded) { probe->page_loaded(loaded); });
      },
      std::move(options));
}
