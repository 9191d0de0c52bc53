// qep-desktop started where no window can open, as `make run` is on a machine without a display:
// it ends at start with status 101 and says which display it found no way to, or that none was
// named, or that GDK_BACKEND ruled out the kind of display there is.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qep/testing/child_process.hpp"
#include "qep/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

using qep::testing::environment_with;
using qep::testing::run_with_limit;
using qep::testing::TempDir;

TEST(WindowStart, WithoutADisplayItSaysWhichDisplayItCouldNotReach) {
  ASSERT_TRUE(fs::exists(QEP_DESKTOP_PATH)) << "build qep-desktop first";
  TempDir temp;
  fs::create_directories(temp.path() / "data");
  fs::create_directories(temp.path() / "home");
  fs::create_directories(temp.path() / "runtime");
  const auto err = temp.path() / "err.txt";
  // No X server listens that far up: Xvfb -displayfd counts from 0, xvfb-run -a from 99. The
  // Wayland socket would be in the empty runtime folder.
  const std::string x11 = "DISPLAY=:59999";
  const std::string wayland = "WAYLAND_DISPLAY=qep-no-wayland";
  const std::string start = "Failed to setup app: QEP Desktop could not open a window: ";
  struct Case {
    std::vector<std::string> env;
    std::string says;
    // Under an X server of its own (xvfb-run), which sets DISPLAY.
    bool x_server = false;
  };
  const std::vector<Case> cases{
      {{}, start + "no display was found (DISPLAY and WAYLAND_DISPLAY are unset)"},
      {{"DISPLAY="}, start + "no display was found (DISPLAY and WAYLAND_DISPLAY are unset)"},
      {{x11}, start + "the display DISPLAY=:59999 cannot be reached"},
      {{wayland}, start + "the display WAYLAND_DISPLAY=qep-no-wayland cannot be reached"},
      {{x11, wayland},
       start + "the displays WAYLAND_DISPLAY=qep-no-wayland and DISPLAY=:59999 cannot be reached"},
      // GDK_BACKEND rules a kind of display out: a working one of that kind is not the cause.
      {{"GDK_BACKEND=wayland"},
       start + "GDK_BACKEND=wayland chose Wayland, and no Wayland display was found "
               "(WAYLAND_DISPLAY is unset)",
       true},
      {{"GDK_BACKEND=wayland", wayland},
       start + "GDK_BACKEND=wayland chose Wayland, and the display WAYLAND_DISPLAY=qep-no-wayland "
               "cannot be reached",
       true},
      {{"GDK_BACKEND=x11", x11, wayland},
       start + "GDK_BACKEND=x11 chose X11, and the display DISPLAY=:59999 cannot be reached"},
      {{"GDK_BACKEND=broadway", wayland},
       start + "GDK_BACKEND=broadway names neither wayland nor x11",
       true},
  };
  for (const auto& [named, says, x_server] : cases) {
    SCOPED_TRACE(says);
    auto env =
        environment_with({"DISPLAY=", "WAYLAND_DISPLAY=", "GDK_BACKEND=", "XDG_", "HOME=", "QEP_"},
                         {"XDG_DATA_HOME=" + (temp.path() / "data").string(),
                          "XDG_RUNTIME_DIR=" + (temp.path() / "runtime").string(),
                          "HOME=" + (temp.path() / "home").string()});
    env.insert(env.end(), named.begin(), named.end());
    std::vector<std::string> command{"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", QEP_DESKTOP_PATH,
                                     err.string()};
    if (x_server) command.insert(command.begin(), {QEP_XVFB_RUN, "-a"});
    const int status = run_with_limit(command, env, temp.path(), std::chrono::seconds(90));
    EXPECT_EQ(status, 101);
    std::ifstream in(err);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(text, says + "\n");
  }
}

}  // namespace
