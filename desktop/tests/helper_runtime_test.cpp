/*
 * Tests for the runtime that starts Node helper scripts, driven through a fake helper whose
 * argument picks its behaviour: output sizes, crashes, hangs, orphaned grandchildren and
 * self-reports. `execute` takes a launch description, an operation, an argument and an output cap,
 * and returns either the helper's output or one of the runtime's fixed error texts.
 * `running_helpers` lists the process groups of runs still in progress, which lets tests find a
 * live group or check that none is left. The tests that kill process groups make this process a
 * subreaper first, so that orphaned grandchildren can be reaped here.
 */
#include "helper_runtime.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "fake_helper.hpp"
#include "qep/base/result.hpp"
#include "qep/testing/temp_dir.hpp"

namespace qep::helper_runtime {
namespace {

using testing::fake_launch;

using namespace std::chrono_literals;

// Binary mode, so the fixture's bytes are compared with the helper's output exactly.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Waits until `predicate` holds, for at most `limit`: only a fault takes that long, even on a
// loaded machine.
template <class F>
bool eventually(F predicate, std::chrono::milliseconds limit = 60000ms) {
  // Checks once more after the deadline, so a condition that came true during the last sleep still
  // counts.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return predicate();
}

TEST(HelperRuntime, ReturnsTheHelpersOutputUnchanged) {
  // An empty `running_helpers` afterwards shows that a finished run no longer counts as running.
  const auto output = execute(fake_launch(), "fixture-search", "cards", kSearchOutputCap);
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(*output, read_text(testing::fake_helper_folder() / "fixtures/search/cards.json"));
  EXPECT_TRUE(running_helpers().empty());
}

TEST(HelperRuntime, JudgesExitAndOutput) {
  struct Case {
    std::string argument;
    std::size_t cap;
    Result<std::string> expected;
  };
  // The cap is inclusive: 1000 bytes under a cap of 1000 pass, 1001 bytes fail as oversized. An
  // empty output is still a success.
  const std::vector<Case> cases{
      {"empty", 100, std::string()},
      {"bytes-1000", 1000, std::string(1000, 'a')},
      {"bytes-1001", 1000, std::unexpected(std::string(kOversizedResponse))},
      {"crash", kSearchOutputCap, std::unexpected(std::string(kStoppedUnexpectedly))},
      {"killed", kSearchOutputCap, std::unexpected(std::string(kStoppedUnexpectedly))},
      {"invalid-utf8", kSearchOutputCap, std::unexpected(std::string(kInvalidResponse))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(execute(fake_launch(), "fixture-search", c.argument, c.cap), c.expected)
        << c.argument;
  }
  // A helper that keeps writing after the cap finds the pipe closed: no output comes back.
  const auto flood = execute(fake_launch(), "fixture-search", "bytes-5000000", 1000);
  ASSERT_FALSE(flood.has_value());
  EXPECT_TRUE(flood.error() == kOversizedResponse || flood.error() == kStoppedUnexpectedly)
      << flood.error();
  EXPECT_TRUE(running_helpers().empty());
}

TEST(HelperRuntime, StartFailures) {
  auto missing = fake_launch();
  // A path that does not exist, with no search, so the program cannot be started at all.
  missing.node = {.program = "/nonexistent/qep-node", .search_path = false, .environment = {}};
  EXPECT_EQ(execute(missing, "fixture-search", "cards", kSearchOutputCap),
            std::unexpected(std::string(kStartFailed)));

  auto not_on_path = fake_launch();
  // A bare name that no searched folder holds fails to start in the same way as a missing path.
  not_on_path.node.program = "qep-no-such-node-program";
  EXPECT_EQ(execute(not_on_path, "fixture-search", "cards", kSearchOutputCap),
            std::unexpected(std::string(kStartFailed)));

  // Node starts but the script is missing: it ends with a non-zero status.
  auto no_script = fake_launch();
  no_script.script = testing::fake_helper_folder() / "no-such-helper.mjs";
  EXPECT_EQ(execute(no_script, "fixture-search", "cards", kSearchOutputCap),
            std::unexpected(std::string(kStoppedUnexpectedly)));
}

TEST(HelperRuntime, ATextWithNulStartsNoChild) {
  const testing::TempDir folder("qep-helper");
  const std::filesystem::path log = folder.path() / "runs.log";
  auto launch = fake_launch();
  // The fake helper appends one line per run to this log, so the log counts how many children
  // actually started.
  launch.node.environment = {{"QEP_FAKE_HELPER_LOG", log.string()}};
  ASSERT_TRUE(execute(launch, "fixture-search", "cards", kSearchOutputCap).has_value());
  const std::string one_run = R"(["fixture-search","cards"])"
                              "\n";
  ASSERT_EQ(read_text(log), one_run);

  using namespace std::string_literals;
  // The `s` literals keep the embedded NUL; a plain literal would end at it and the argument would
  // look valid.
  EXPECT_EQ(execute(launch, "fixture-search", "cards\0--evil"s, kSearchOutputCap),
            std::unexpected(std::string(kStartFailed)));
  EXPECT_EQ(execute(launch, "fixture-search\0x"s, "cards", kSearchOutputCap),
            std::unexpected(std::string(kStartFailed)));
  auto nul_in_environment = launch;
  nul_in_environment.node.environment.emplace_back("QEP_T_A", "a\0b"s);
  EXPECT_EQ(execute(nul_in_environment, "fixture-search", "cards", kSearchOutputCap),
            std::unexpected(std::string(kStartFailed)));
  // The log still holds one run, so none of the three NUL cases started a child.
  EXPECT_EQ(read_text(log), one_run);
}

TEST(HelperRuntime, CleanExitStillKillsTheGroup) {
  // Orphaned grandchildren come to this process so that they can be reaped here.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const auto output = execute(fake_launch(), "fixture-search", "orphan", kSearchOutputCap);
  ASSERT_TRUE(output.has_value()) << output.error();
  // The fake helper reports its grandchild's pid in its output, so the test can check that the
  // grandchild died with the group.
  const auto grandchild =
      static_cast<pid_t>(nlohmann::json::parse(*output).at("grandchild").get<int>());
  ASSERT_GT(grandchild, 0);
  const bool gone = eventually([&] {
    ::waitpid(grandchild, nullptr, WNOHANG);
    return ::kill(grandchild, 0) == -1 && errno == ESRCH;
  });
  // Keeps a surviving grandchild from outliving the test.
  if (!gone) ::kill(grandchild, SIGKILL);
  EXPECT_TRUE(gone) << "the helper's grandchild outlived the run";
}

TEST(HelperRuntime, HangIsKilledWithItsWholeGroupAtTheLimit) {
  // Orphaned grandchildren come to this process so that they can be reaped here; otherwise a
  // killed grandchild could stay a zombie and still count as a member of its group.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

  pid_t group = 0;
  std::atomic<bool> done{false};
  // Samples the running list while `execute` blocks, to catch the helper's group id. `join` below
  // makes that write visible to the checks.
  std::thread watcher([&] {
    while (!done && group == 0) {
      if (auto running = running_helpers(); !running.empty()) group = running.front();
      std::this_thread::sleep_for(5ms);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  // A 1500 ms limit, against a helper that never ends on its own.
  const auto output = execute(fake_launch(1500ms), "fixture-search", "hang", kSearchOutputCap);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  done = true;
  watcher.join();

  EXPECT_EQ(output, std::unexpected(std::string(kTimedOut)));
  EXPECT_GE(elapsed, 1500ms);
  EXPECT_LT(elapsed, 60s);  // the hang itself never ends
  ASSERT_NE(group, 0);
  EXPECT_TRUE(running_helpers().empty());

  const bool group_gone = eventually([&] {
    // Reaps every member that has become this process's child; ESRCH from `kill(-group, 0)` means
    // the group has no members left.
    while (::waitpid(-group, nullptr, WNOHANG) > 0) {
    }
    return ::kill(-group, 0) == -1 && errno == ESRCH;
  });
  EXPECT_TRUE(group_gone) << "process group " << group << " still has members";
}

TEST(HelperRuntime, ExitHookKillsRunningHelpers) {
  shutdown();  // nothing runs: nothing happens
  // Runs on its own thread, so this thread can kill the helper while `execute` is still waiting on
  // it.
  auto run = std::async(std::launch::async, [] {
    return execute(fake_launch(), "fixture-search", "hang", kSearchOutputCap);
  });
  ASSERT_TRUE(eventually([] { return !running_helpers().empty(); }));
  kill_running_helpers();
  ASSERT_EQ(run.wait_for(60s), std::future_status::ready);
  // A run killed by the exit hook reports an unexpected stop, not a time-out.
  EXPECT_EQ(run.get(), std::unexpected(std::string(kStoppedUnexpectedly)));
  EXPECT_TRUE(running_helpers().empty());
}

// Points one of this process's standard descriptors at a fresh pipe for a scope, so that a
// child which inherited it would be seen: the pipe's write end stays open, so reading it would
// wait, and what is written to it can be read back.
class PipedDescriptor {
 public:
  // The duplicate of the original descriptor is kept so that the destructor can put it back.
  explicit PipedDescriptor(int fd) : fd_(fd), saved_(::dup(fd)) {
    int ends[2];
    // On failure both ends stay -1 and the descriptor is left as it was. O_NONBLOCK lets `written`
    // return once the pipe is empty, even though the write end stays open.
    if (saved_ < 0 || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_end_ = ends[0];
    write_end_ = ends[1];
    ::dup2(fd == 0 ? read_end_ : write_end_, fd);
  }
  ~PipedDescriptor() {
    // The original is restored before the pipe ends are closed.
    if (saved_ >= 0) ::dup2(saved_, fd_);
    for (int fd : {saved_, read_end_, write_end_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  // What reached the pipe so far.
  std::string written() const {
    std::string out;
    char buffer[256];
    // Ends when `read` fails with nothing left to read, which the non-blocking pipe reports
    // instead of waiting.
    for (ssize_t n; (n = ::read(read_end_, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    return out;
  }

 private:
  int fd_;
  int saved_;
  int read_end_ = -1;
  int write_end_ = -1;
};

TEST(HelperRuntime, ChildGetsScriptOperationArgumentNoInputAndNoErrorOutput) {
  Result<std::string> output;
  std::string error_output;
  {
    // Standard input becomes a pipe that never reaches its end. A child that inherited it would
    // wait, so `stdinAtEnd` being true shows the child got some other input.
    PipedDescriptor input(0);
    PipedDescriptor errors(2);
    output = execute(fake_launch(), "fixture-search", "report-child", kSearchOutputCap);
    // Read inside the scope, before the destructor points descriptor 2 back at the original.
    error_output = errors.written();
  }
  ASSERT_TRUE(output.has_value()) << output.error();
  const auto report = nlohmann::json::parse(*output);
  // Node.js reports the script by its absolute path.
  const auto script = std::filesystem::absolute(fake_launch().script).lexically_normal();
  EXPECT_EQ(report["argv"],
            nlohmann::json::array({script.string(), "fixture-search", "report-child"}));
  EXPECT_EQ(report["stdinIsNull"], true);
  EXPECT_EQ(report["stdinAtEnd"], true);
  EXPECT_EQ(report["stderrIsNull"], true);
  EXPECT_EQ(error_output, "");
}

TEST(HelperRuntime, OnlyLowerCaseLiveOperationsArePaced) {
  // Only the exact lower-case prefix "live-" counts: "live" without the dash, upper case and other
  // prefixes are not paced.
  EXPECT_TRUE(is_paced("live-search"));
  EXPECT_TRUE(is_paced("live-detail"));
  EXPECT_TRUE(is_paced("live-"));
  EXPECT_FALSE(is_paced("live"));
  EXPECT_FALSE(is_paced("LIVE-search"));
  EXPECT_FALSE(is_paced("fixture-search"));
}

}  // namespace
}  // namespace qep::helper_runtime
