// "Search SEEK" pressed by keyboard in the real window (qep-press-probe under Xvfb), the keys
// coming through the X server as a user's do. The page is kept busy as it reads the second press of
// a double press, on "Stop collection", so it reads it long after the user made it and after the
// focus moved: the press still counts as part of the double press, by its own time stamp, and the
// run goes on. A second press made later than a double press stops the run. Either way, once the
// run has ended and the Job Scan panel has read its balance again, the focus is on "Search SEEK",
// or, when the balance leaves it disabled, on what says why; never on the page's body.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "qep/testing/temp_dir.hpp"
#include "window_run.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qep::testing::TempDir;
using qep::testing::WindowRun;

// The page's double-press time (web/src/components/focusReturn.ts).
constexpr double kDoublePressMs = 500;
// How long the probe keeps the page busy as it reads the second press of a double press.
constexpr double kBusyMs = 800;

struct Course {
  std::string name;
  std::string presses;  // QEP_PROBE_PRESSES
  std::string balance;  // the balance after the run; empty: unchanged (50)
  bool deliberate;      // the second press is made once the run is under way
  std::string focused;  // where the focus is at the end
};

void PrintTo(const Course& course, std::ostream* out) {
  *out << course.name;
}

class WindowPress : public testing::TestWithParam<Course> {};

std::vector<json> of_type(const json& events, const std::string& type) {
  std::vector<json> found;
  for (const auto& event : events) {
    if (event["type"] == type) found.push_back(event);
  }
  return found;
}

TEST_P(WindowPress, ASecondPressCountsByWhenItWasMadeAndTheFocusLandsAfterTheRun) {
  ASSERT_TRUE(fs::exists(QEP_PRESS_PROBE_PATH)) << "build qep-press-probe first";
  const Course& course = GetParam();
  TempDir temp;
  std::vector<std::string> settings{"QEP_PROBE_PRESSES=" + course.presses};
  if (!course.balance.empty()) settings.push_back("QEP_PROBE_BALANCE_AFTER=" + course.balance);
  const WindowRun run(temp.path(), {.settings = settings, .data_in_arguments = true});
  const auto ran = run.report(QEP_PRESS_PROBE_PATH,
                              {run.data().string(), run.resources(QEP_PRESS_PROBE_PATH).string()},
                              std::chrono::seconds(240));
  ASSERT_TRUE(ran) << ran.error();
  const json& report = *ran;
  SCOPED_TRACE(report.dump(2));
  ASSERT_FALSE(report.contains("error"));
  ASSERT_EQ(report["armed"]["focused"], "Search SEEK");
  const json& end = report["end"];
  ASSERT_TRUE(end.contains("events")) << "the run's end was not seen";

  const auto downs = of_type(end["events"], "keydown");
  const auto ups = of_type(end["events"], "keyup");
  const auto clicks = of_type(end["events"], "click");
  ASSERT_GE(downs.size(), 2u);
  ASSERT_GE(ups.size(), 1u);
  ASSERT_GE(clicks.size(), 1u);
  const json& first = downs[0];
  const json& second = downs[1];
  EXPECT_EQ(first["target"], "Search SEEK");
  EXPECT_EQ(second["target"], "Stop collection");
  // The click that pressed "Search SEEK" carries the time of the key event that made it: the key
  // down for Enter, the release for Space.
  const json& pressing = first["key"] == "Enter" ? first : ups[0];
  EXPECT_EQ(clicks[0]["target"], "Search SEEK");
  EXPECT_DOUBLE_EQ(clicks[0]["stamp"].get<double>(), pressing["stamp"].get<double>());

  const double made_apart = second["stamp"].get<double>() - first["stamp"].get<double>();
  std::cout << "second press made " << made_apart << " ms after the first, read "
            << second["read"].get<double>() - first["read"].get<double>()
            << " ms after it; focus at the end: " << end["focused"] << '\n';
  if (!course.deliberate) {
    // The page read the second press after its busy spell, long after the handover, and still
    // judged it by when it was made. (Made within a double press unless the X server itself
    // stalled for half a second between the two.)
    EXPECT_GE(second["read"].get<double>() - end["handover"].get<double>(), kBusyMs);
  } else {
    EXPECT_GE(made_apart, 650);
  }
  if (made_apart >= kDoublePressMs) {
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[1]["target"], "Stop collection");
    // Stopped in the search or the collection, or while the scans waited at the service.
    const std::string ended = end.value("endText", "");
    EXPECT_TRUE(ended == "Collection stopped. Completed JDs remain saved." ||
                ended ==
                    "Scanning stopped. Completed JDs and Reviews remain saved. Check the Scan "
                    "error or balance before retrying.")
        << ended;
  } else {
    EXPECT_EQ(second["prevented"], true);
    EXPECT_EQ(clicks.size(), 1u);
    EXPECT_EQ(report["afterPresses"]["stopButton"], "Stop collection");
    EXPECT_EQ(end["endText"], "Processed 3 listings. 3 JDs available locally.");
  }
  EXPECT_EQ(end["focused"], course.focused);
}

std::string course_name(const testing::TestParamInfo<Course>& course) {
  return course.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Courses, WindowPress,
    testing::Values(Course{"DoubleEnter", "double:Return:50", "", false, "Search SEEK"},
                    Course{"DoubleSpace", "double:space:100", "", false, "Search SEEK"},
                    Course{"EnterAgain", "again:Return", "", true, "Search SEEK"},
                    Course{"SpaceAgainAndNoBalanceAfter", "again:space:scans", "0", true, "why"}),
    course_name);

}  // namespace
