// A reload in the real window (qep-reload-probe under Xvfb) while a search with automatic review
// runs: the run of the old page stops as "Stop collection" stops it. The scans already at the scan
// service finish and are saved, no scan is sent after the reload, and the new page is idle. Once
// the stop is done, the new page, though it read the store while the old run was still writing,
// shows the store without any action: its reviews, saved jobs and pending notice match it. It can
// then search again, and its lists match the store after that run too.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "qep/testing/temp_dir.hpp"
#include "window_run.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qep::testing::TempDir;
using qep::testing::WindowRun;

TEST(WindowReload, AReloadStopsTheRunningSearchAndTheNewPageSearchesOnceItHasStopped) {
  ASSERT_TRUE(fs::exists(QEP_RELOAD_PROBE_PATH)) << "build qep-reload-probe first";
  TempDir temp;
  // Two scans at a time: the reload comes while both wait at the scan service.
  const WindowRun run(temp.path(),
                      {.settings = {"QEP_SCAN_CONCURRENCY=2"}, .data_in_arguments = true});
  const auto ran = run.report(QEP_RELOAD_PROBE_PATH,
                              {run.data().string(), run.resources(QEP_RELOAD_PROBE_PATH).string()},
                              std::chrono::seconds(240));
  ASSERT_TRUE(ran) << ran.error();
  const auto& report = *ran;
  SCOPED_TRACE(report.dump(2));

  EXPECT_EQ(report["started"]["status"], "Searching, saving and scanning…");
  ASSERT_EQ(report["scansBeforeReload"], 2);
  // Nothing is sent after the reload: the two scans on their way are all the old run sends.
  EXPECT_EQ(report["scansAtNewLoad"], 2);
  EXPECT_EQ(report["scansWhileStopping"], 2);
  const auto& stopped = report["stopped"];
  EXPECT_EQ(stopped["scans"], 2);
  EXPECT_EQ(stopped["slotBusy"], false);
  EXPECT_GE(stopped["droppedAnswers"], 1);  // the old page's collect_and_scan

  // The new page is idle while the old run stops; a search meanwhile gets the slot's refusal.
  const auto& meanwhile = report["whileStopping"];
  EXPECT_EQ(meanwhile["shown"]["stopButton"], false);
  EXPECT_EQ(meanwhile["shown"]["statusLine"], false);
  EXPECT_EQ(meanwhile["refused"],
            "QEP is already collecting jobs. Wait for the current run to finish.");
  EXPECT_EQ(meanwhile["slotBusy"], true);

  // Every scan the service answered is saved: its operation is complete and its review stored.
  const auto& store = stopped["store"];
  ASSERT_EQ(stopped["requested"].size(), 2u);
  for (const auto& key : stopped["requested"]) {
    EXPECT_EQ(store["operations"].value(key.get<std::string>(), ""), "complete") << key;
  }
  EXPECT_EQ(store["operations"].size(), 2u);
  EXPECT_EQ(store["reviews"].size(), 2u);

  // The new page's first read found both scans still pending.
  EXPECT_EQ(meanwhile["shown"]["pending"].size(), 2u);
  // Once the old run has stopped, the page, left alone, shows the store: the two reviews, the
  // saved jobs, and no pending notice, since no operation is pending any more.
  const auto& settled = report["settled"];
  EXPECT_EQ(settled["scans"], 2);  // no search was started meanwhile
  EXPECT_EQ(settled["store"]["pending"], json::array());
  EXPECT_FALSE(settled["page"].contains("waited")) << settled["page"]["waited"];
  EXPECT_EQ(settled["page"]["pending"], json::array());
  EXPECT_EQ(settled["page"]["unresolvedLine"], false);
  EXPECT_EQ(settled["page"]["reviews"].size(), 2u);
  EXPECT_EQ(settled["page"]["reviews"], settled["store"]["reviews"]);
  EXPECT_EQ(settled["page"]["jobs"], settled["store"]["jobs"]);

  // The new search ran, scanned only the job without a review, and the page's lists, reloaded by
  // the run, match the store.
  EXPECT_EQ(report["newRun"]["status"], "Searching, saving and scanning…");
  const auto& lists = report["lists"];
  EXPECT_EQ(lists["scans"], 3);
  EXPECT_EQ(lists["store"]["reviews"], (json{"Job 801", "Job 802", "Job 803"}));
  EXPECT_EQ(lists["store"]["jobs"], (json{"Job 801", "Job 802", "Job 803"}));
  EXPECT_EQ(lists["page"]["reviews"], lists["store"]["reviews"]);
  EXPECT_EQ(lists["page"]["jobs"], lists["store"]["jobs"]);
  // The reloads during the run sent the items the page held as references to them.
  EXPECT_GT(report["keptItems"], 0);
}

}  // namespace
