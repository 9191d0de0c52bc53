// collect_and_scan and start_job_scan through the real dispatcher on the headless backend, against
// the fake scan service on 127.0.0.1, the fake browser helper and a real database in a temp folder.
#include "commands/pipeline_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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
#include "job_reviews/scan_client.hpp"
#include "job_scan_profiles.hpp"
#include "lib.hpp"
#include "packaged_runtime.hpp"
#include "qep/contract/scan_api.hpp"
#include "qep/testing/fake_scan_service.hpp"
#include "saved_job.hpp"
#include "scan_pipeline/pipeline.hpp"

namespace qep::desktop {
namespace {

namespace fs = std::filesystem;
using collection_slot::CollectionSlot;
using contract::ReviewLanguage;
using host::OrderedJson;
using testing::FakeScanService;
using testing::ScriptedAnswer;

const std::string kJobPage = "https://www.seek.com.au/job/";

using testing::err;
using testing::kBusy;
using testing::ScopedEnv;
using testing::use_fake_helper;

// The command table under this file's own application identifier.
struct Shell : testing::CommandShell {
  explicit Shell(std::optional<fs::path> data_dir)
      : CommandShell(std::move(data_dir), "test.pipeline.commands") {}
};
std::string result_text(std::uint8_t score) {
  return *testing::result_with(score).to_json_text();
}

// A data folder with consent given and a profile, the fake service named by QEP_API_URL, and the
// shell over both.
class World : public ::testing::Test {
 protected:
  void SetUp() override {
    use_fake_helper();
    auto reviews = job_reviews::JobReviews::open_in(dir());
    ASSERT_TRUE(reviews.has_value()) << reviews.error();
    ASSERT_TRUE(reviews->give_consent());
    service.set_default("GET", "/v1/quota", ScriptedAnswer::json(200, R"({"remaining":50})"));
    service.set_default("GET", "/v1/capacity",
                        ScriptedAnswer::json(200, R"({"concurrency":4,"availableSlots":4,)"
                                                  R"("startsPerMinute":60,"startsRemaining":60,)"
                                                  R"("retryAfterSeconds":0,)"
                                                  R"("reconciliationRequired":false})"));
    service.set_default("POST", "/v1/scans", ScriptedAnswer::json(200, result_text(80)));
  }

  const fs::path& dir() const { return temp_.path(); }

  // A profile, selected unless asked otherwise; returns its evidence id.
  std::int64_t add_profile(bool select = true, std::string cv = "Ten years of C++.") {
    auto profiles = job_scan_profiles::JobScanProfiles::open_in(dir());
    EXPECT_TRUE(profiles.has_value());
    auto saved = profiles->save(std::nullopt, {"Profile", std::move(cv), "", ReviewLanguage::en});
    EXPECT_TRUE(saved.has_value());
    if (select) {
      EXPECT_TRUE(profiles->select(saved->id));
    }
    return saved->evidence_id;
  }

  // A saved job, which the collector reuses by its exact address without the helper.
  std::string add_job(const std::string& n) {
    auto reviews = job_reviews::JobReviews::open_in(dir());
    EXPECT_TRUE(reviews.has_value());
    const auto job = testing::seek_job(n, {.description = "We need C++ " + n + "."});
    testing::save_job(reviews->store(), job);
    return job.canonical_url;
  }

  // From now on every scan waits at the service until service.release_held().
  void hold_scans() {
    auto held = ScriptedAnswer::json(200, result_text(80));
    held.held = true;
    service.set_default("POST", "/v1/scans", held);
  }
  // Whether `count` scans wait at the service. The run reaches them through the helper's child
  // process, which can take long on a busy machine: the deadline only ends a run that is stuck.
  bool scans_waiting(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (service.in_flight("POST", "/v1/scans") < count &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return service.in_flight("POST", "/v1/scans") == count;
  }

  static std::string scan_args(std::int64_t evidence_id, const std::vector<std::string>& urls,
                               std::string_view max_credits = "50",
                               std::string_view language = "en") {
    return R"({"credential":"scan-token","maxCredits":)" + std::string(max_credits) +
           R"(,"urls":)" + OrderedJson(urls).dump() + R"(,"evidenceId":)" +
           std::to_string(evidence_id) + R"(,"language":")" + std::string(language) + "\"}";
  }
  static std::string auto_args(std::string_view keyword, std::int64_t evidence_id,
                               std::string_view language = "en") {
    return R"({"credential":"scan-token","keyword":")" + std::string(keyword) +
           R"(","location":"","continuous":false,"expected":{"evidenceId":)" +
           std::to_string(evidence_id) + R"(,"language":")" + std::string(language) + "\"}}";
  }

 private:
  testing::TempDir temp_{"qep-pipecmd"};

 public:
  FakeScanService service;

 private:
  ScopedEnv api_{"QEP_API_URL", service.url("/")};

 public:
  Shell shell{temp_.path()};
};

using CmdPipelineCollectAndScan = World;
using CmdPipelineStartJobScan = World;

TEST_F(CmdPipelineCollectAndScan, SendsBothEventsThenAnswersTheFinalRecord) {
  const auto evidence = add_profile();
  // One saved job, and one job page read through the helper.
  const std::vector<std::string> urls{add_job("10"), kJobPage + "1?fixture=job"};

  const auto answer = shell.call("collect_and_scan", scan_args(evidence, urls));
  ASSERT_TRUE(answer.starts_with("ok ")) << answer;
  const auto done = OrderedJson::parse(answer.substr(3));
  std::vector<std::string> keys;
  for (const auto& [key, value] : done.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"queued", "running", "reserved", "completed", "reused",
                                            "failed", "stopped", "error", "timingSamples",
                                            "queueWaitP50Ms", "queueWaitP95Ms"}));
  EXPECT_EQ(done.at("completed"), 2);
  EXPECT_EQ(done.at("stopped"), false);
  EXPECT_TRUE(done.at("error").is_null());
  EXPECT_FALSE(shell.slot().busy());

  // Every event precedes the answer; the last progress record is the answer itself.
  const auto messages = shell.messages();
  ASSERT_EQ(messages.back(), answer);
  std::vector<std::string> collected;
  std::string last_progress;
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    const auto& m = messages[i];
    if (m.starts_with("seek-collection-progress ")) {
      collected.push_back(OrderedJson::parse(m.substr(m.find(' ') + 1)).at("url"));
    } else {
      ASSERT_TRUE(m.starts_with("scan-pipeline-progress ")) << m;
      last_progress = m.substr(m.find(' ') + 1);
    }
  }
  EXPECT_EQ(collected, urls);
  EXPECT_EQ(last_progress, answer.substr(3));

  // The credential is handed on unchanged; the slot takes a new run at once.
  for (const auto& request : service.requests()) {
    EXPECT_EQ(request.header("Authorization"), "Bearer scan-token") << request.path;
  }
  EXPECT_TRUE(shell.call("collect_and_scan", scan_args(evidence, {urls[0]})).starts_with("ok "));
}

// The page reloads while three scans are at the service (QEP_SCAN_CONCURRENCY unset: 3): they
// finish and are saved, nothing further is sent, and the run answers stopped. A run whose call
// was on its way when the new load committed sends no scan at all.
TEST_F(CmdPipelineCollectAndScan, ANewPageLoadStopsTheRunOfTheLoadBeforeIt) {
  const auto evidence = add_profile();
  std::vector<std::string> urls;
  for (int n = 10; n < 16; ++n) urls.push_back(add_job(std::to_string(n)));
  hold_scans();

  const auto first = shell.commit_page();
  auto answer = shell.start("collect_and_scan", scan_args(evidence, urls), first);
  ASSERT_TRUE(scans_waiting(3)) << service.in_flight("POST", "/v1/scans");
  shell.commit_page();
  service.release_held();
  const auto done = OrderedJson::parse(answer.get().substr(3));
  EXPECT_EQ(done.at("stopped"), true);
  EXPECT_EQ(done.at("completed"), 3);
  EXPECT_EQ(done.at("reserved"), 0);
  auto scans = [this] {
    std::size_t count = 0;
    for (const auto& request : service.requests()) count += request.path == "/v1/scans" ? 1 : 0;
    return count;
  };
  EXPECT_EQ(scans(), 3u);
  auto reviews = job_reviews::JobReviews::open_in(dir());
  ASSERT_TRUE(reviews.has_value());
  std::size_t saved = 0;
  for (std::int64_t job = 1; job <= 6; ++job) saved += reviews->latest(job, evidence)->has_value();
  EXPECT_EQ(saved, 3u);
  EXPECT_FALSE(shell.slot().busy());

  const auto late = OrderedJson::parse(
      shell.start("collect_and_scan", scan_args(evidence, urls), first).get().substr(3));
  EXPECT_EQ(late.at("stopped"), true);
  EXPECT_EQ(late.at("completed"), 0);
  EXPECT_EQ(shell.start("start_job_scan", auto_args("auto-listings", evidence), first).get(),
            R"(ok {"successful":0,"reused":0,"skipped":0,"failed":0,"stopReason":"stopped"})");
  EXPECT_EQ(scans(), 3u);
  EXPECT_FALSE(shell.slot().busy());
}

// The new page of that reload may have read the store while the scans were still at the service.
// The old run tells every page when it has ended, after its last progress record, with its scans
// saved: what a page reads on that news has nothing pending. A clean-up of the replaced load, which
// the reload does not stop, tells its end too; work of the load on show does not.
TEST_F(CmdPipelineCollectAndScan, TheRunOfAReplacedLoadTellsItsEndOnceItsScansAreSaved) {
  const auto evidence = add_profile();
  std::vector<std::string> urls;
  for (int n = 10; n < 14; ++n) urls.push_back(add_job(std::to_string(n)));
  hold_scans();
  const std::string told = std::string(commands::kReplacedLoadWorkEnded) + " null";
  const auto told_count = [&] {
    const auto messages = shell.messages();
    return std::count(messages.begin(), messages.end(), told);
  };

  const auto first = shell.commit_page();
  auto answer = shell.start("collect_and_scan", scan_args(evidence, urls), first);
  ASSERT_TRUE(scans_waiting(3)) << service.in_flight("POST", "/v1/scans");
  const auto second = shell.commit_page();
  // What the new page reads now shows the three scans pending.
  EXPECT_EQ(shell.value("pending_job_scans").size(), 3u);
  EXPECT_EQ(told_count(), 0);
  service.release_held();
  const auto done = OrderedJson::parse(answer.get().substr(3));
  EXPECT_EQ(done.at("completed"), 3);

  // Told once: after the last progress record, just before the run's answer.
  const auto messages = shell.messages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_TRUE(messages[messages.size() - 3].starts_with("scan-pipeline-progress "));
  EXPECT_EQ(messages[messages.size() - 2], told);
  EXPECT_EQ(told_count(), 1);
  EXPECT_EQ(shell.value("pending_job_scans"), OrderedJson::array());
  EXPECT_EQ(
      shell.value("saved_job_reviews", R"({"evidenceId":)" + std::to_string(evidence) + "}").size(),
      3u);

  const auto review = [](std::int64_t id) { return R"({"reviewId":)" + std::to_string(id) + "}"; };
  EXPECT_TRUE(shell.start("cleanup_local_reviews", review(1), first).get().starts_with("ok "));
  EXPECT_EQ(told_count(), 2);
  EXPECT_TRUE(shell.start("cleanup_local_reviews", review(2), second).get().starts_with("ok "));
  EXPECT_EQ(told_count(), 2);
  EXPECT_FALSE(shell.slot().busy());
}

TEST_F(CmdPipelineCollectAndScan, SpendingConfirmationIsCheckedBeforeTheSlot) {
  const auto evidence = add_profile();
  const std::vector<std::string> urls{add_job("10")};
  {
    auto running = shell.slot().acquire();
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(shell.call("collect_and_scan", scan_args(evidence, urls, "51")),
              err("Invalid Scan spending confirmation."));
    EXPECT_FALSE(running->stop_requested());  // the running operation goes on undisturbed
    EXPECT_EQ(shell.call("collect_and_scan", scan_args(evidence, urls, "50")), err(kBusy));
    EXPECT_EQ(shell.call("collect_and_scan", scan_args(evidence, urls, "0")), err(kBusy));
    EXPECT_TRUE(shell.slot().busy());
  }
  EXPECT_TRUE(shell.call("collect_and_scan", scan_args(evidence, urls, "-1")).starts_with("err "));
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_EQ(shell.messages().size(), 4u);  // answers only
}

TEST_F(CmdPipelineCollectAndScan, LocalRefusalsFreeTheSlotAndSendNothing) {
  const auto other = add_profile(false, "Nursing.");
  const auto evidence = add_profile();
  const std::vector<std::string> urls{add_job("10")};
  const std::string changed(job_scan_profiles::kSelectionChanged);
  struct Case {
    std::string args;
    std::string text;
  };
  const Case cases[] = {
      {scan_args(other, urls), changed},
      {scan_args(evidence, urls, "50", "zh-TW"), changed},
      {scan_args(evidence, std::vector<std::string>(51, urls[0])),
       "Choose at most 50 listings per collection."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell.call("collect_and_scan", c.args), err(c.text)) << c.args;
    EXPECT_FALSE(shell.slot().busy());
  }
  EXPECT_EQ(service.request_count(), 0u);

  {
    ScopedEnv api("QEP_API_URL", "http://example.com/");
    EXPECT_EQ(shell.call("collect_and_scan", scan_args(evidence, urls)),
              err("QEP_API_URL requires HTTPS; HTTP is limited to loopback development."));
    EXPECT_FALSE(shell.slot().busy());
  }
  EXPECT_EQ(service.request_count(), 0u);
  for (const auto& m : shell.messages()) EXPECT_TRUE(m.starts_with("err ")) << m;
}

TEST_F(CmdPipelineCollectAndScan, WithoutASelectedProfileNothingStarts) {
  const auto evidence = add_profile(false);
  EXPECT_EQ(shell.call("collect_and_scan", scan_args(evidence, {add_job("10")})),
            err("Select a Profile before starting a Job Scan."));
  EXPECT_FALSE(shell.slot().busy());
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(CmdPipelineStartJobScan, RunsTheQueryAndAnswersTheFinalCounters) {
  const auto evidence = add_profile();
  const auto answer = shell.call("start_job_scan", auto_args("auto-empty", evidence));
  const std::string done =
      R"({"successful":0,"reused":0,"skipped":0,"failed":0,"stopReason":"jd_exhausted"})";
  EXPECT_EQ(answer, "ok " + done);
  const auto messages = shell.messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2], "job-scan-progress " + done);
  EXPECT_FALSE(shell.slot().busy());
}

TEST_F(CmdPipelineStartJobScan, RefusesWhileBusyAndOnAChangedProfile) {
  const auto evidence = add_profile();
  {
    auto running = shell.slot().acquire();
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(shell.call("start_job_scan", auto_args("auto-empty", evidence)), err(kBusy));
    EXPECT_EQ(shell.call("start_job_scan", auto_args(" ", evidence)),
              err("keyword: Enter a keyword."));
  }
  EXPECT_EQ(shell.call("start_job_scan", auto_args("auto-empty", evidence, "zh-TW")),
            err(job_scan_profiles::kSelectionChanged));
  EXPECT_FALSE(shell.slot().busy());
  EXPECT_EQ(service.request_count(), 0u);
}

}  // namespace
}  // namespace qep::desktop
