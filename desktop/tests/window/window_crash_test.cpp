// The page's web process killed in the real window (qep-crash-probe under Xvfb): the window loads
// the page again and it answers through the bridge; killed again soon after that reload, the
// window stays blank rather than reload for good.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "qep/testing/child_process.hpp"
#include "qep/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qep::testing::environment_with;
using qep::testing::run_with_limit;
using qep::testing::TempDir;

TEST(WindowCrash, ACrashedPageIsLoadedAgainButACrashSoonAfterThatReloadIsNot) {
  ASSERT_TRUE(fs::exists(QEP_CRASH_PROBE_PATH)) << "build qep-crash-probe first";
  TempDir temp;
  fs::create_directories(temp.path() / "data");
  fs::create_directories(temp.path() / "home");
  const auto report_file = temp.path() / "report.json";
  const auto env = environment_with({"XDG_DATA_HOME=", "HOME=", "QEP_", "DISPLAY="},
                                    {"XDG_DATA_HOME=" + (temp.path() / "data").string(),
                                     "HOME=" + (temp.path() / "home").string()});
  const int status = run_with_limit({QEP_XVFB_RUN, "-a", "-s", "-screen 0 1280x900x24",
                                     QEP_CRASH_PROBE_PATH, report_file.string()},
                                    env, temp.path(), std::chrono::seconds(180));
  EXPECT_EQ(status, 0);
  std::ifstream in(report_file);
  ASSERT_TRUE(in.good()) << "the window wrote no report";
  const auto report = json::parse(in, nullptr, false);
  ASSERT_FALSE(report.is_discarded());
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
