// The page's web process killed in the real window (qep-crash-probe under Xvfb): the window loads
// the page again and it answers through the bridge; killed again soon after that reload, the
// window stays blank rather than reload for good.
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

TEST(WindowCrash, ACrashedPageIsLoadedAgainButACrashSoonAfterThatReloadIsNot) {
  ASSERT_TRUE(fs::exists(QEP_CRASH_PROBE_PATH)) << "build qep-crash-probe first";
  TempDir temp;
  const auto ran =
      WindowRun(temp.path()).report(QEP_CRASH_PROBE_PATH, {}, std::chrono::seconds(180));
  ASSERT_TRUE(ran) << ran.error();
  const auto& report = *ran;
  SCOPED_TRACE(report.dump(2));
  ASSERT_FALSE(report.contains("error"));

  EXPECT_EQ(report["first"]["crashes"], 0);
  EXPECT_GE(report["first"]["killed"], 1);
  // The crash was seen and the page loaded again, and the new page reaches the core.
  EXPECT_EQ(report["reloaded"]["crashes"], 1);
  EXPECT_EQ(report["reloaded"]["reloads"], 1);
  EXPECT_EQ(report["reloaded"]["answer"], (json{{"name", "QEP Desktop"}, {"version", "0.1.0"}}));
  // The second crash came within the pause after the reload: seen, and not reloaded.
  EXPECT_EQ(report["again"]["crashes"], 2);
  EXPECT_EQ(report["again"]["reloads"], 1);
  EXPECT_EQ(report["reasons"], (json{"crashed", "crashed"}));
}

}  // namespace
