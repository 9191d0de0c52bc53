// The Job Scan commands through the real dispatcher on the headless backend, against a fake scan
// service on 127.0.0.1 and a real database in a temporary data folder.
#include "commands/scan_commands.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "collection_slot.hpp"
#include "command_shell.hpp"
#include "commands/collection.hpp"
#include "desktop_store.hpp"
#include "job_reviews/review_store.hpp"
#include "job_reviews/scan_flow.hpp"
#include "job_scan_profiles.hpp"
#include "lib.hpp"
#include "qep/testing/fake_scan_service.hpp"
#include "saved_job.hpp"
#include "test_support.hpp"

namespace qep::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using collection_slot::CollectionSlot;
using contract::ReviewLanguage;
using host::Json;
using testing::FakeScanService;
using testing::ScriptedAnswer;

// Sent as the credential of every command; the tests check that each request to the service
// carries it as a Bearer token in the Authorization header.
constexpr std::string_view kCredential = "scan-token";

using testing::err;
using testing::result_with;
using testing::ScopedEnv;

// The command table under this file's own application identifier.
struct Shell : testing::CommandShell {
  // The data-folder test passes std::nullopt with XDG_DATA_HOME and HOME unset and expects the
  // missing-folder text, so an empty folder leaves the shell to find one on its own.
  explicit Shell(std::optional<fs::path> data_dir)
      : CommandShell(std::move(data_dir), "test.scan.commands") {}
};
// A 200 JSON answer that carries a full scan result with the given score; the tests later read
// that score back from the stored review.
ScriptedAnswer result_answer(std::uint8_t score) {
  return ScriptedAnswer::json(200, *result_with(score).to_json_text());
}

// Builds the body by plain concatenation, so the code must contain no quote; for example
// error_record(402, "insufficient_balance", false) gives
// {"code":"insufficient_balance","retryable":false} with status 402.
ScriptedAnswer error_record(int status, std::string_view code, bool retryable) {
  return ScriptedAnswer::json(status, std::string(R"({"code":")") + std::string(code) +
                                          R"(","retryable":)" + (retryable ? "true" : "false") +
                                          "}");
}

// An HTML body is not an error record the client can read; the recovery table expects a 503 of
// this kind to leave its operation pending.
ScriptedAnswer unreadable(int status) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.body = "<html>down</html>";
  answer.content_type = "text/html";
  return answer;
}

// Held until the service stops, which then answers 503.
ScriptedAnswer held() {
  // An ordinary score-80 result delayed by a minute; the tests stop the service long before the
  // delay runs out.
  ScriptedAnswer answer = result_answer(80);
  answer.delay = 60s;
  return answer;
}

// Polls every 5 ms up to 12000 times and then checks once more, so a condition that turns true on
// the last wait still counts.
template <class Predicate>
bool eventually(Predicate done) {
  // About a minute: only a fault takes that long, even on a loaded machine.
  for (int i = 0; i < 12000 && !done(); ++i) std::this_thread::sleep_for(5ms);
  return done();
}

// A data folder, a fake scan service named by QEP_API_URL, and the shell over both.
class World {
 public:
  World() = default;

  const fs::path& dir() const { return temp_.path(); }
  // Used to show that a refusal came before the commands opened the database, since opening it
  // creates this file.
  bool database_exists() const { return fs::exists(dir() / desktop_store::kDatabaseFileName); }

  // Each call opens a new connection on the folder, so the helpers see whatever the commands have
  // committed.
  job_reviews::JobReviews reviews() {
    auto opened = job_reviews::JobReviews::open_in(dir());
    EXPECT_TRUE(opened.has_value()) << opened.error();
    return std::move(*opened);
  }
  // Without this consent a scan is refused with the disclosure text and sends nothing to the
  // service.
  void give_consent() { EXPECT_TRUE(reviews().give_consent()); }

  // The description includes n, so every job differs; returns the id of the saved row, which the
  // commands take as jobId.
  std::int64_t add_job(const std::string& n) {
    const auto job = testing::seek_job(n, {.description = "We need C++ " + n + "."});
    return testing::save_job(reviews().store(), job).id;
  }

  // A profile; selected unless asked otherwise. Returns its snapshot.
  job_scan_profiles::CandidateSnapshot add_profile(const std::string& cv,
                                                   ReviewLanguage language = ReviewLanguage::en,
                                                   bool select = true) {
    // Opens the desktop store on its own and hands its released connection to the profile store.
    auto store = desktop_store::DesktopStore::open_in(dir());
    EXPECT_TRUE(store.has_value());
    job_scan_profiles::JobScanProfiles profiles(std::move(*store).release());
    auto saved = profiles.save(std::nullopt, {"Profile", cv, "", language});
    EXPECT_TRUE(saved.has_value());
    // Passing select = false leaves a saved but unselected profile, which is how the refusal table
    // builds its "no profile" cases.
    if (select) {
      EXPECT_TRUE(profiles.select(saved->id));
    }
    // The snapshot carries the saved CV, the evidence id and the language; the tests pass its
    // evidence id to the commands and the whole snapshot to add_pending.
    return {saved->cv, "", saved->evidence_id, language};
  }

  // Records a pending scan operation of the job and profile; returns its key.
  std::string add_pending(std::int64_t job_id, const job_scan_profiles::CandidateSnapshot& who) {
    auto store = reviews();
    auto job = store.store().get_saved_job(job_id);
    EXPECT_TRUE(job.has_value());
    // prepare only records the operation locally: the recovery tests check that no POST ever
    // reaches the service.
    auto prepared = store.prepare(*job, who);
    EXPECT_TRUE(prepared.has_value());
    return prepared->operation_key;
  }

  // "status" or "status/emptied" of one operation.
  std::string status_of(const std::string& key) {
    auto store = reviews();
    // The second column is 1 when the stored request text is empty; so "complete/emptied" means
    // the row completed and its request was cleared, and "missing" means no row has that key.
    SQLite::Statement query(store.connection(),
                            "SELECT status, request = '' FROM scan_operations "
                            "WHERE operation_key = ?1");
    query.bind(1, key);
    if (!query.executeStep()) return "missing";
    std::string status = query.getColumn(0).getString();
    return query.getColumn(1).getInt() ? status + "/emptied" : status;
  }

  // Request paths of one HTTP method, in the order the service received them.
  std::vector<std::string> paths(std::string_view method) const {
    std::vector<std::string> out;
    for (const auto& request : service.requests()) {
      if (request.method == method) out.push_back(request.path);
    }
    return out;
  }

  std::string scan(std::int64_t job_id, std::int64_t evidence_id, bool again,
                   std::string_view language = "en") {
    return shell.call("scan_saved_job", scan_args(job_id, evidence_id, again, language));
  }
  // Built by hand and never checked, so a test can pass a language the command rejects, such as
  // "fr".
  static std::string scan_args(std::int64_t job_id, std::int64_t evidence_id, bool again,
                               std::string_view language = "en") {
    return R"({"credential":")" + std::string(kCredential) + R"(","jobId":)" +
           std::to_string(job_id) + R"(,"scanAgain":)" + (again ? "true" : "false") +
           R"(,"evidenceId":)" + std::to_string(evidence_id) + R"(,"language":")" +
           std::string(language) + "\"}";
  }
  // An evidence id of 0 is the default; the recovery tests also pass real and unmatched ids.
  std::string recover(std::int64_t evidence_id = 0) {
    return shell.call("recover_pending_job_scans", recover_args(evidence_id));
  }
  static std::string recover_args(std::int64_t evidence_id = 0) {
    return R"({"credential":")" + std::string(kCredential) + R"(","evidenceId":)" +
           std::to_string(evidence_id) + "}";
  }

 private:
  // Members are set up in declaration order: the folder first, then the service, then the
  // environment variable read from service.url, then the shell on the folder. They are torn down
  // in reverse, so the shell goes before the variable is restored and the folder is deleted.
  testing::TempDir temp_{"qep-scancmd"};

 public:
  FakeScanService service;

 private:
  ScopedEnv api_{"QEP_API_URL", service.url("/")};

 public:
  Shell shell{temp_.path()};
};

// Three fixtures over the same World, so each test gets a new folder, service and shell.
class CmdScanSavedJob : public ::testing::Test, public World {};
class CmdScanRecover : public ::testing::Test, public World {};
class CmdScanSlot : public ::testing::Test, public World {};

TEST_F(CmdScanSavedJob, ScansThenReusesTheSavedReviewUnlessAskedAgain) {
  give_consent();
  const auto job = add_job("1");
  const auto profile = add_profile("Ten years of C++.");
  // One queued answer for the first scan; any further POST needs its own enqueue.
  service.enqueue("POST", "/v1/scans", result_answer(85));
  // The model and prompt version reported here decide whether a saved review may be reused; the
  // test later changes the model to break reuse.
  service.set_default(
      "GET", "/v1/analysis",
      ScriptedAnswer::json(200, R"({"model":"model-a","promptVersion":"scan-v2"})"));

  // A success is "ok " followed by JSON, so substr(3) drops the prefix before parsing.
  auto first = scan(job, profile.evidence_id, false);
  ASSERT_TRUE(first.starts_with("ok ")) << first;
  auto outcome = Json::parse(first.substr(3));
  EXPECT_EQ(outcome.at("reused"), false);
  EXPECT_EQ(outcome.at("review").at("jobId"), job);
  EXPECT_EQ(outcome.at("review").at("evidenceId"), profile.evidence_id);
  EXPECT_EQ(outcome.at("review").at("result").at("review").at("score"), 85);
  auto posts = service.requests();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].header("Authorization"), "Bearer " + std::string(kCredential));
  // The slot is released once the command has answered.
  EXPECT_FALSE(shell.slot().busy());

  // Still valid under the current settings: answered without a scan.
  auto again = Json::parse(scan(job, profile.evidence_id, false).substr(3));
  // The reused review is the same row as the first one.
  EXPECT_EQ(again.at("reused"), true);
  EXPECT_EQ(again.at("review").at("id"), outcome.at("review").at("id"));
  EXPECT_EQ(again.at("review").at("reusable"), true);
  // Still one POST: reuse answered without a new scan.
  EXPECT_EQ(paths("POST").size(), 1u);

  service.enqueue("POST", "/v1/scans", result_answer(60));
  // scanAgain forces a new POST even though the saved review is still reusable.
  auto fresh = Json::parse(scan(job, profile.evidence_id, true).substr(3));
  EXPECT_EQ(fresh.at("reused"), false);
  EXPECT_EQ(fresh.at("review").at("result").at("review").at("score"), 60);
  EXPECT_EQ(paths("POST").size(), 2u);

  // Settings moved on: the saved review is not silently replaced by a new scan.
  service.set_default(
      "GET", "/v1/analysis",
      ScriptedAnswer::json(200, R"({"model":"model-b","promptVersion":"scan-v2"})"));
  // With model-b and no scanAgain the command refuses with the changed-comparison text and makes
  // no POST.
  EXPECT_EQ(scan(job, profile.evidence_id, false), err(job_reviews::kSavedComparisonChanged));
  EXPECT_EQ(paths("POST").size(), 2u);
  EXPECT_FALSE(shell.slot().busy());
}

TEST(CmdScanSavedJobRefusals, EachCheckAnswersItsTextAndLeavesTheSlotFree) {
  // Fields are filled by position in the table below, so their order must not change.
  struct Case {
    std::string_view name;
    bool consent = true;
    bool profile = true;
    std::optional<std::string> api_url;  // replaces the fake service's address
    std::int64_t evidence_shift = 0;     // added to the selected profile's evidence id
    std::string_view language = "en";
    bool unknown_job = false;
    std::optional<ScriptedAnswer> scan_answer;
    std::string expected;
    std::size_t requests = 0;
  };
  // "profile before client" pairs an unselected profile with an insecure address and gets the
  // profile text, which shows the profile check comes before the address check.
  const Case cases[] = {
      {"no profile",
       true,
       false,
       {},
       0,
       "en",
       false,
       {},
       std::string(job_scan_profiles::kNoSelection)},
      {"other evidence",
       true,
       true,
       {},
       1,
       "en",
       false,
       {},
       "The selected Profile changed. Review it and start again."},
      {"other language",
       true,
       true,
       {},
       0,
       "zh-TW",
       false,
       {},
       std::string(job_scan_profiles::kSelectionChanged)},
      {"profile before client",
       true,
       false,
       "http://example.com/",
       0,
       "en",
       false,
       {},
       "Select a Profile before starting a Job Scan."},
      {"insecure address",
       true,
       true,
       "http://example.com/",
       0,
       "en",
       false,
       {},
       "QEP_API_URL requires HTTPS; HTTP is limited to loopback development."},
      {"not an address",
       true,
       true,
       "not a url",
       0,
       "en",
       false,
       {},
       std::string(job_reviews::kApiUrlInvalid)},
      {"no consent",
       false,
       true,
       {},
       0,
       "en",
       false,
       {},
       "Confirm the first-use AI data transfer disclosure before a Job Scan."},
      {"unknown job",
       true,
       true,
       {},
       0,
       "en",
       true,
       {},
       "QEP could not read the saved job. Restart QEP and try again."},
      {"final service error",
       true,
       true,
       {},
       0,
       "en",
       false,
       error_record(402, "insufficient_balance", false),
       "Job Scan failed: insufficient_balance",
       1},
  };
  // Each case uses a fresh World, so no consent, job or pending operation carries over to the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    if (c.consent) world.give_consent();
    const auto job = world.add_job("1");
    const auto profile = world.add_profile("Ten years of C++.", ReviewLanguage::en, c.profile);
    std::optional<ScopedEnv> api;
    // Declared after the World, so it is destroyed first and restores the World's own address
    // before the World restores the original.
    if (c.api_url) api.emplace("QEP_API_URL", *c.api_url);
    if (c.scan_answer) world.service.enqueue("POST", "/v1/scans", *c.scan_answer);

    // Job id + 100 names a row that does not exist, since each World saves only one job.
    EXPECT_EQ(world.scan(c.unknown_job ? job + 100 : job, profile.evidence_id + c.evidence_shift,
                         false, c.language),
              err(c.expected));
    // Every refusal sends nothing, except the final service error, which makes its one POST.
    EXPECT_EQ(world.service.request_count(), c.requests);
    EXPECT_FALSE(world.shell.slot().busy());
    // A non-retryable 402 closes its operation, so no case leaves anything pending.
    auto pending = world.reviews().pending_state();
    ASSERT_TRUE(pending.has_value());
    EXPECT_TRUE(pending->empty());  // a final error closed the one operation it recorded
  }
}

// With nothing pending the command makes no request at all, not even the analysis lookup.
TEST_F(CmdScanRecover, NothingPendingAnswersZeroWithoutARequest) {
  EXPECT_EQ(recover(), "ok 0");
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_FALSE(shell.slot().busy());
}

// Three pending operations, each with its own queued GET answer on /v1/scans/<key>.
TEST_F(CmdScanRecover, StoresEveryResultThatArrives) {
  const auto profile = add_profile("Ten years of C++.");
  std::vector<std::string> keys;
  for (const char* n : {"1", "2", "3"}) {
    keys.push_back(add_pending(add_job(n), profile));
    service.enqueue("GET", "/v1/scans/" + keys.back(), result_answer(70));
  }
  // The number after "ok" counts the results that were stored.
  EXPECT_EQ(recover(profile.evidence_id), "ok 3");
  for (const auto& key : keys) EXPECT_EQ(status_of(key), "complete/emptied") << key;
  auto stored = reviews().all();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->size(), 3u);
  // Recovery only fetches existing operations; it never starts a new scan.
  EXPECT_TRUE(paths("POST").empty());
  for (const auto& request : service.requests()) {
    EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kCredential));
  }
}

// One pending operation per case, of two profiles, recovered under an evidence id of neither.
TEST_F(CmdScanRecover, EachFetchOutcomeMovesItsOperation) {
  struct Case {
    ScriptedAnswer answer;
    std::string status;
    bool unresolved;
  };
  // Only the first two cases store a result, which gives the count of 2 in the expected text; the
  // rest either stay pending and are listed, or fail and are cleared without being listed.
  const Case cases[] = {
      {result_answer(85), "complete/emptied", false},
      {result_answer(40), "complete/emptied", false},
      {unreadable(503), "pending", true},  // api_unavailable, retryable
      {error_record(409, "busy", true), "pending", true},
      {error_record(422, "provider_refusal", false), "failed/emptied", false},
      {error_record(409, "recovery_compensated", false), "failed/emptied", false},
      {error_record(502, "provider_unavailable", false), "failed/emptied", false},
      {error_record(404, "operation_not_found", false), "pending", true},
      {error_record(410, "recovery_expired", false), "pending", true},
      // Final for a scan, but a recovery leaves these for later.
      {error_record(402, "insufficient_balance", false), "pending", true},
      {error_record(401, "unauthorized", false), "pending", true},
      {error_record(503, "capacity", false), "pending", true},
  };
  const auto first = add_profile("Ten years of C++.");
  const auto second = add_profile("Five years of Rust.", ReviewLanguage::zh_tw);
  std::vector<std::string> keys;
  std::vector<std::string> unresolved;
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    // Odd n uses the English profile and even n the zh-TW one, so recovery sees operations of
    // both.
    keys.push_back(add_pending(add_job(std::to_string(n)), n % 2 ? first : second));
    service.enqueue("GET", "/v1/scans/" + keys.back(), c.answer);
    if (c.unresolved) unresolved.push_back(keys.back());
  }
  // The expected text lists the unresolved keys sorted and joined by ", ".
  std::ranges::sort(unresolved);
  std::string expected = "Recovered 2 pending results; unresolved: ";
  for (std::size_t i = 0; i < unresolved.size(); ++i) {
    expected += (i ? ", " : "") + unresolved[i];
  }

  // Any unresolved operation turns the reply into an error, even though two results were stored
  // under an evidence id that matches neither profile.
  EXPECT_EQ(recover(second.evidence_id + 100), err(expected));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(status_of(keys[i]), cases[i].status) << "case " << i;
  }
  // One GET per operation: retryable answers are not retried within a run, and no analysis lookup
  // is made.
  EXPECT_EQ(paths("GET").size(), keys.size());
  EXPECT_TRUE(paths("POST").empty());
  EXPECT_FALSE(shell.slot().busy());
}

// Both address errors are answered before the database file exists.
TEST_F(CmdScanRecover, ClientErrorAnswersBeforeTheDatabaseIsOpened) {
  for (auto [address, text] : {std::pair{"http://example.com/", job_reviews::kApiUrlInsecure},
                               std::pair{"not a url", job_reviews::kApiUrlInvalid}}) {
    ScopedEnv api("QEP_API_URL", address);
    EXPECT_EQ(recover(), err(text));
  }
  EXPECT_FALSE(database_exists());
  EXPECT_FALSE(shell.slot().busy());
}

TEST_F(CmdScanRecover, StoreFailureEndsTheRunWithItsText) {
  const auto profile = add_profile("Ten years of C++.");
  const std::string keys[] = {add_pending(add_job("1"), profile),
                              add_pending(add_job("2"), profile)};
  for (const auto& key : keys) service.enqueue("GET", "/v1/scans/" + key, result_answer(85));
  // The trigger aborts every insert into job_reviews, so saving the first fetched result fails.
  reviews().connection().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON job_reviews BEGIN SELECT RAISE(ABORT, 'no'); END");

  EXPECT_EQ(recover(), err("QEP could not read or save local Job Reviews."));
  // The run ends at the first store failure, so the second operation is never fetched.
  EXPECT_EQ(service.request_count(), 1u);  // ended at once: the other was not fetched
  // A failed save leaves its operation pending rather than marking it complete.
  for (const auto& key : keys) EXPECT_EQ(status_of(key), "pending");
  EXPECT_FALSE(shell.slot().busy());
}

TEST_F(CmdScanSlot, RefusedWhileAnotherOperationHoldsIt) {
  // Holding this permit is enough to make both commands refuse.
  auto permit = shell.slot().acquire();
  ASSERT_TRUE(permit.has_value());
  const std::string busy = err(collection_slot::kAlreadyCollecting);
  EXPECT_EQ(scan(1, 1, true), busy);
  // The same refusal written out, so a change to the constant's text shows here.
  EXPECT_EQ(scan(1, 1, true),
            "err \"QEP is already collecting jobs. Wait for the current run to finish.\"");
  EXPECT_EQ(recover(), busy);
  // A refused command does not ask the holder to stop.
  EXPECT_FALSE(permit->stop_requested());
  EXPECT_FALSE(database_exists());
  EXPECT_EQ(service.request_count(), 0u);

  // Released: the next run takes the slot.
  permit = std::unexpected(std::string());
  EXPECT_EQ(recover(), "ok 0");
}

TEST_F(CmdScanSlot, BrokenSlotRefusesBoth) {
  // A throw inside with_lock leaves the slot unusable, and later commands get the unavailable
  // text.
  EXPECT_THROW(shell.slot().with_lock([](auto&) { throw std::runtime_error("boom"); }),
               std::runtime_error);
  const std::string broken = err("QEP collection state is unavailable. Restart QEP and try again.");
  EXPECT_EQ(scan(1, 1, false), broken);
  EXPECT_EQ(recover(), broken);
  EXPECT_FALSE(database_exists());
}

TEST_F(CmdScanSlot, ArgumentErrorsTakeNoSlotAndTouchNothing) {
  // Argument decoding fails before a slot is taken or a file is touched; the texts name the key
  // and the reason.
  EXPECT_EQ(shell.call("scan_saved_job", "{}"),
            err("invalid args `credential` for command `scan_saved_job`: command scan_saved_job "
                "missing required key credential"));
  EXPECT_EQ(shell.call("recover_pending_job_scans", R"({"credential":"c","evidenceId":"1"})"),
            err("invalid args `evidenceId` for command `recover_pending_job_scans`: invalid "
                "type: string \"1\", expected i64"));
  EXPECT_EQ(shell.call("scan_saved_job", scan_args(1, 1, false, "fr")),
            err("invalid args `language` for command `scan_saved_job`: unknown variant `fr`, "
                "expected `en` or `zh-TW`"));
  EXPECT_FALSE(database_exists());
  EXPECT_EQ(service.request_count(), 0u);
}

TEST(CmdScanSlotDataFolder, UnresolvableFolderIsAnsweredAndFreesTheSlot) {
  // With both variables unset and no folder given, neither command can find a data folder.
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  Shell shell(std::nullopt);
  const std::string missing = err(commands::kDataFolderMissing);
  EXPECT_EQ(shell.call("scan_saved_job", World::scan_args(1, 1, false)), missing);
  EXPECT_EQ(shell.call("recover_pending_job_scans", World::recover_args()), missing);
  EXPECT_EQ(missing, "err \"QEP could not find its local data folder.\"");
  // Even this early failure leaves the slot free.
  EXPECT_FALSE(shell.slot().busy());
}

TEST_F(CmdScanSlot, ScanHoldsThePermitUntilItAnswers) {
  give_consent();
  const auto job = add_job("1");
  const auto profile = add_profile("Ten years of C++.");
  service.enqueue("POST", "/v1/scans", held());

  // start runs the command in the background and answers through answer.get().
  auto answer = shell.start("scan_saved_job", scan_args(job, profile.evidence_id, true));
  // Waits until the held POST has arrived, so the scan is known to hold the slot.
  ASSERT_TRUE(eventually([&] { return service.request_count() == 1; }));
  EXPECT_TRUE(shell.slot().busy());
  EXPECT_EQ(recover(), err(collection_slot::kAlreadyCollecting));
  EXPECT_EQ(scan(job, profile.evidence_id, true), err(collection_slot::kAlreadyCollecting));
  // While a command holds the slot, cancel_collection answers "ok null" and sets the stop flag.
  EXPECT_EQ(shell.call("cancel_collection", "{}"), "ok null");

  // The held request fails; the stop flag then ends the scan before another attempt.
  service.stop();
  // After the held request fails, the stop flag ends the scan before it tries again.
  EXPECT_EQ(answer.get(), err("Job Scan failed: stopped"));
  EXPECT_FALSE(shell.slot().busy());
  // Once the slot is free there is nothing to cancel.
  EXPECT_EQ(shell.call("cancel_collection", "{}"), err(collection_slot::kNoActiveCollection));
  auto pending = reviews().pending_state();
  ASSERT_TRUE(pending.has_value());
  // The stopped scan's operation stays recorded, so a later recovery can fetch it.
  EXPECT_EQ(pending->size(), 1u);  // kept for a later recovery
}

TEST_F(CmdScanSlot, RecoveryStopsBeforeTheNextOperation) {
  const auto profile = add_profile("Ten years of C++.");
  const std::string keys[] = {add_pending(add_job("1"), profile),
                              add_pending(add_job("2"), profile)};
  for (const auto& key : keys) service.enqueue("GET", "/v1/scans/" + key, held());

  // Both GETs are held, so recovery waits on the first one.
  auto answer = shell.start("recover_pending_job_scans", recover_args());
  ASSERT_TRUE(eventually([&] { return service.request_count() == 1; }));
  EXPECT_EQ(scan(1, profile.evidence_id, true), err(collection_slot::kAlreadyCollecting));
  EXPECT_EQ(shell.call("cancel_collection", "{}"), "ok null");
  service.stop();

  // The key of the first fetched operation is read from its request path instead of assumed.
  const std::string fetched =
      service.requests().at(0).path.substr(std::string("/v1/scans/").size());
  // Only the fetched key is reported as unresolved; the unfetched one is left out of the text.
  EXPECT_EQ(answer.get(), err("Recovered 0 pending results; unresolved: " + fetched));
  EXPECT_EQ(service.request_count(), 1u);  // the second was never asked for
  // Both operations stay pending, so a later recovery can try them again.
  for (const auto& key : keys) EXPECT_EQ(status_of(key), "pending");
  EXPECT_FALSE(shell.slot().busy());
}

}  // namespace
}  // namespace qep::desktop
