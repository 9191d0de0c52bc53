#pragma once
// What the reload probes share: a store ready for automatic review, a scan service on 127.0.0.1
// that holds every scan until told to answer, the page scripts that search and read the page's
// lists, and what the service received and the store holds, to compare the page with.
#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "collection_slot.hpp"
#include "job_reviews/review_store.hpp"
#include "job_scan_profiles.hpp"
#include "lib.hpp"
#include "qep/contract/scan_api.hpp"
#include "qep/host/gtk/backend.hpp"
#include "qep/testing/fake_scan_service.hpp"
#include "test_support.hpp"

namespace qep::testing::reload {

using nlohmann::json;
using qep::host::gtk::LoadedWindow;

inline constexpr const char* kScanPath = "/v1/scans";

// Helpers every script of the probes starts with. A script's result is a JSON text; what it
// throws comes back as {"error": ...}.
inline constexpr const char* kPrelude = R"JS(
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
inline constexpr const char* kStartRun = R"JS(
await prepareSearch();
button("Search SEEK").click();
await until(() => document.querySelector(".pipeline-status"), "the run");
return { status: document.querySelector(".pipeline-status").textContent };
)JS";

// Once the old run has stopped, with nothing done on the page: its lists come to match the store
// (`expected`, set before this body) by themselves. What it shows goes into the report either way.
inline constexpr const char* kSettled = R"JS(
await until(() => button("Job search"), "the page");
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

// A script body that returns an object, as the body of the async function that the window runs,
// which resolves to its JSON text.
inline std::string page_script(const std::string& body) {
  return std::string(kPrelude) + "try {\n  const value = await (async () => {\n" + body +
         "\n  })();\n  return JSON.stringify(value);\n} catch (error) {\n"
         "  return JSON.stringify({ error: String(error) });\n}\n";
}

inline json parsed(const std::optional<std::string>& text) {
  return text ? json::parse(*text, nullptr, false) : json{{"error", "the script gave no text"}};
}

// Runs `body` (page_script) in the window; `then` gets its result while the window is open.
inline void run(LoadedWindow& window, const std::string& body,
                std::function<void(json, LoadedWindow&)> then) {
  window.run_page_function(page_script(body), [then = std::move(then)](auto text, LoadedWindow* w) {
    if (w != nullptr) then(parsed(text), *w);
  });
}

// A profile selected and consent given, so that automatic review is ready once the page has an
// access key and a balance.
inline bool prepare_store(const std::string& folder) {
  auto reviews = qep::job_reviews::JobReviews::open_in(folder);
  if (!reviews || !reviews->give_consent()) return false;
  auto profiles = qep::job_scan_profiles::JobScanProfiles::open_in(folder);
  if (!profiles) return false;
  auto saved = profiles->save(
      std::nullopt, {"Profile", "Ten years of C++.", "", qep::contract::ReviewLanguage::en});
  return saved && profiles->select(saved->id);
}

// The scan service: credits, capacity for four scans at once and the analysis settings; every
// scan is held until release_held().
inline void script_scan_service(FakeScanService& service) {
  service.set_default("GET", "/v1/quota", ScriptedAnswer::json(200, R"({"remaining":50})"));
  service.set_default("GET", "/v1/capacity",
                      ScriptedAnswer::json(200, R"({"concurrency":4,"availableSlots":4,)"
                                                R"("startsPerMinute":60,"startsRemaining":60,)"
                                                R"("retryAfterSeconds":0,)"
                                                R"("reconciliationRequired":false})"));
  service.set_default(
      "GET", "/v1/analysis",
      ScriptedAnswer::json(200, R"({"model":"model-a","promptVersion":"scan-v2"})"));
  auto held = ScriptedAnswer::json(200, *result_with(80).to_json_text());
  held.held = true;
  service.set_default("POST", kScanPath, held);
}

// Scan requests the service has received.
inline std::size_t scans(const FakeScanService& service) {
  std::size_t count = 0;
  for (const auto& request : service.requests()) count += request.path == kScanPath ? 1 : 0;
  return count;
}

// Their operation keys.
inline json requested_keys(const FakeScanService& service) {
  json keys = json::array();
  for (const auto& request : service.requests()) {
    if (request.path == kScanPath) keys.push_back(request.header("Idempotency-Key").value_or(""));
  }
  return keys;
}

// What the store holds: the saved jobs' and the reviewed jobs' titles, and every scan operation's
// key and status.
inline json store(const std::string& data_dir) {
  json out = {{"jobs", json::array()}, {"reviews", json::array()}, {"operations", json::object()}};
  auto opened = qep::job_reviews::JobReviews::open_in(data_dir);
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
      out["operations"][operations.getColumn(0).getString()] = operations.getColumn(1).getString();
    }
  } catch (const std::exception& e) {
    out["error"] = e.what();
  }
  return out;
}

// What the page must come to show of `stored` (store()): its reviews, its saved jobs, and the
// operations still pending, for kSettled.
inline json expected_page(const json& stored) {
  json expected = {
      {"reviews", stored["reviews"]}, {"jobs", stored["jobs"]}, {"pending", json::array()}};
  for (const auto& [key, status] : stored["operations"].items()) {
    if (status == "pending") expected["pending"].push_back(key);
  }
  std::sort(expected["pending"].begin(), expected["pending"].end());
  return expected;
}

// Whether an operation holds the single-operation slot: how the page tells that the old run has
// stopped.
inline qep::desktop::Command slot_busy_command() {
  return {"probe_slot_busy",
          qep::desktop::Runs::main,
          {},
          [](qep::commands::Call& call) -> qep::commands::Answer {
            return nlohmann::ordered_json(
                call.app.state<qep::collection_slot::CollectionSlot>().busy());
          }};
}

// The entry of a reload probe, NAME REPORT-FILE DATA-DIR RESOURCE-DIR: prepares the store, makes
// the Probe (from the report file and the data folder) and runs qep-desktop's own entry path on
// the GTK backend, with the Probe's scan service, its commands, and its page_loaded() told of
// every page load that finishes. Answers of `held_answer_bytes` or more go by address.
template <class Probe>
int probe_main(const std::string& name, int argc, char** argv,
               std::size_t held_answer_bytes = qep::host::gtk::kHeldAnswerBytes) {
  if (argc != 4) {
    std::cerr << "usage: " << name << " REPORT-FILE DATA-DIR RESOURCE-DIR\n";
    return 2;
  }
  if (!prepare_store(argv[2])) {
    std::cerr << name << ": could not prepare the store in " << argv[2] << '\n';
    return 2;
  }
  auto probe = std::make_shared<Probe>(argv[1], argv[2]);
  ::setenv("QEP_API_URL", probe->service_url().c_str(), 1);
  qep::desktop::EntryOptions options;
  options.paths.data_dir = argv[2];
  options.paths.resource_dir = argv[3];
  options.extra_commands = probe->commands();
  qep::desktop::run_entry(
      [probe, held_answer_bytes] {
        return qep::host::gtk::make_backend(
            [probe](LoadedWindow& loaded) { probe->page_loaded(loaded); }, held_answer_bytes);
      },
      std::move(options));
}

}  // namespace qep::testing::reload
