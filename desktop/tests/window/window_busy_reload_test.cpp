// A reload chosen from the window's context menu while the page's main thread is busy, in the
// middle of a search with automatic review (qep-busy-reload-probe under Xvfb). The engine lets the
// new load commit only once the busy page lets it through; the run stops when Reload is chosen all
// the same: the scans already at the scan service finish and are saved, and none is sent after,
// though they are answered while the old page is still busy. Once the new load has committed, the
// page shows the store.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "qep/testing/temp_dir.hpp"
#include "window_run.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qep::testing::TempDir;
using qep::testing::WindowRun;

TEST(WindowBusyReload, ReloadChosenWhileThePageIsBusyStopsTheRunAtOnce) {
  ASSERT_TRUE(fs::exists(QEP_BUSY_RELOAD_PROBE_PATH)) << "build qep-busy-reload-probe first";
  TempDir temp;
  // Two scans at a time: Reload is chosen while both wait at the scan service, with a third job
  // still to scan.
  const WindowRun run(temp.path(),
                      {.settings = {"QEP_SCAN_CONCURRENCY=2"}, .data_in_arguments = true});
  const auto ran =
      run.report(QEP_BUSY_RELOAD_PROBE_PATH,
                 {run.data().string(), run.resources(QEP_BUSY_RELOAD_PROBE_PATH).string()},
                 std::chrono::seconds(300));
  ASSERT_TRUE(ran) << ran.error();
  // A copy that may be indexed where the probe stopped short: a missing part reads as null.
  auto report = *ran;
  SCOPED_TRACE(report.dump(2));
  EXPECT_FALSE(report.contains("error")) << report["error"];

  EXPECT_EQ(report["started"]["status"], "Searching, saving and scanning…");
  // The context menu offers the window's own Reload in place of the engine's, and no Back, Forward
  // or Stop.
  EXPECT_EQ(report["menu"], (json{{{"own", "qep-reload"}}}));

  auto& at_reload = report["atReload"];
  EXPECT_EQ(at_reload["scans"], 2);
  EXPECT_EQ(at_reload["inFlight"], 2);
  EXPECT_EQ(at_reload["stopRequested"], true);

  // The run ended before the new load committed: the old page was busy all along.
  auto& at_end = report["atEnd"];
  EXPECT_EQ(at_end["committed"], false);
  // No scan after Reload but the two on their way, which were answered and saved.
  EXPECT_EQ(at_end["scans"], 2);
  ASSERT_EQ(at_end["requested"].size(), 2u);
  auto& store = at_end["store"];
  for (const auto& key : at_end["requested"]) {
    EXPECT_EQ(store["operations"].value(key.get<std::string>(), ""), "complete") << key;
  }
  EXPECT_EQ(store["operations"].size(), 2u);
  EXPECT_EQ(store["reviews"].size(), 2u);
  EXPECT_EQ(report["busyScript"], "released");

  // The new page, left alone, shows the store.
  EXPECT_EQ(report["atNewLoad"]["scans"], 2);
  EXPECT_EQ(report["atNewLoad"]["slotBusy"], false);
  auto& settled = report["settled"];
  EXPECT_EQ(settled["scans"], 2);
  EXPECT_FALSE(settled["page"].contains("waited")) << settled["page"]["waited"];
  EXPECT_EQ(settled["page"]["pending"], json::array());
  EXPECT_EQ(settled["page"]["unresolvedLine"], false);
  EXPECT_EQ(settled["page"]["reviews"], settled["store"]["reviews"]);
  EXPECT_EQ(settled["page"]["jobs"], settled["store"]["jobs"]);
  EXPECT_EQ(settled["page"]["reviews"].size(), 2u);
}

}  // namespace
