// Drives build/bin/qep-harness as a child process: the program's own entry path on the
// headless backend, seen from outside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qep/base/json.hpp"
#include "qep/testing/temp_dir.hpp"

// Copied entry by entry in `start_harness` to build the child's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// `status` is the exit code of a normal exit, and stays -1 when the harness ended any other way.
struct Outcome {
  int status = -1;
  std::vector<std::string> lines;  // standard output, one entry per line
  std::string err;                 // standard error
};

using qep::testing::TempDir;

// A harness started with pipes on its standard input, output and error (the test's ends).
struct Started {
  // `in` is the write end for the child's standard input; `out` and `err` are the read ends of its
  // output and error.
  pid_t pid = 0;
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts the harness in `cwd`. `env` sets (value) or unsets (nullopt) variables on top of this
// process's environment.
Started start_harness(const fs::path& cwd,
                      const std::map<std::string, std::optional<std::string>>& env,
                      std::vector<std::string> args) {
  // Entries without '=' are dropped, and a repeated name keeps its last value.
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    auto eq = text.find('=');
    if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value) {
      merged[name] = *value;
    } else {
      // Unsetting a name that is not present changes nothing.
      merged.erase(name);
    }
  }
  std::vector<std::string> env_text;
  // Built from the map, so the child's environment is sorted by name.
  for (const auto& [name, value] : merged) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // `posix_spawn` runs argv[0] as a path without searching PATH.
  std::vector<std::string> argv_text{QEP_HARNESS_PATH};
  for (auto& a : args) argv_text.push_back(std::move(a));
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2], out[2], err[2];
  // Close-on-exec keeps these ends out of the child; only the copies that dup2 places on 0, 1 and
  // 2 stay open there.
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends, so that reads on `out` and `err` return 0 once the child
  // and its descendants have closed theirs.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  EXPECT_EQ(rc, 0);
  // The parent keeps only its own ends: it writes to `in` and reads from `out` and `err`.
  return {pid, in[1], out[0], err[0]};
}

// Runs the harness in `cwd` with `input` on standard input (`env` as for start_harness).
Outcome run_harness(const fs::path& cwd, const std::string& input,
                    const std::map<std::string, std::optional<std::string>>& env,
                    std::vector<std::string> args) {
  const Started started = start_harness(cwd, env, std::move(args));

  // Feed and read at once so neither side can fill a pipe and stall.
  std::string stdout_text, stderr_text;
  std::size_t written = 0;
  bool in_open = true;
  // With nothing to send, standard input is closed at once, so the harness sees end of input
  // immediately and poll never waits to write.
  if (input.empty()) {
    close(started.in);
    in_open = false;
  }
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (in_open) fds.push_back({started.in, POLLOUT, 0});
    if (out_open) fds.push_back({started.out, POLLIN, 0});
    if (err_open) fds.push_back({started.err, POLLIN, 0});
    // Waits with no time limit; a poll failure ends the loop, and the waitpid below still collects
    // the child.
    if (poll(fds.data(), fds.size(), -1) < 0) break;
    for (const auto& fd : fds) {
      // Only descriptors that poll marked ready are handled; a hang-up also sets `revents`, so the
      // read below then returns 0.
      if (fd.revents == 0) continue;
      if (fd.fd == started.in) {
        ssize_t n = write(started.in, input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // Closing after the last byte lets the harness see end of input. A write error also stops
        // feeding, so the loop cannot keep retrying.
        if (n < 0 || written == input.size()) {
          close(started.in);
          in_open = false;
        }
        continue;
      }
      char buffer[4096];
      ssize_t n = read(fd.fd, buffer, sizeof buffer);
      // End of stream or a read error: the descriptor is closed and left out of later polls.
      if (n <= 0) {
        close(fd.fd);
        (fd.fd == started.out ? out_open : err_open) = false;
      } else {
        (fd.fd == started.out ? stdout_text : stderr_text)
            .append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  if (in_open) close(started.in);
  int status = 0;
  // Called once both output pipes have closed, so the exit status is collected and no zombie is
  // left.
  waitpid(started.pid, &status, 0);

  Outcome outcome;
  // A child ended by a signal is reported as -1.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(stdout_text);
  // getline splits on '\n': a trailing newline adds no empty entry, and a last line without one is
  // still kept.
  for (std::string line; std::getline(lines, line);) outcome.lines.push_back(line);
  outcome.err = stderr_text;
  return outcome;
}

class ShellHarness : public ::testing::Test {
 protected:
  Outcome run(const std::string& input,
              std::map<std::string, std::optional<std::string>> env = {}) {
    // emplace leaves a value the test set in place; otherwise the variable is removed, so this
    // process's own environment cannot change the concurrency check.
    env.emplace("QEP_SCAN_CONCURRENCY", std::nullopt);
    return run_harness(cwd_.path(), input, env,
                       {"--data-dir", (data_.path() / "data").string(), "--resource-dir",
                        resources_.path().string()});
  }
  // Separate folders for the working directory, the parent of the data folder, and resources. The
  // data folder itself, "data", does not exist until the harness or a test makes it.
  TempDir cwd_, data_, resources_;
};

// Searched for within standard error, which also holds the setup failure text around it.
constexpr std::string_view kConcurrencyText =
    "QEP_SCAN_CONCURRENCY must be an integer between 1 and 16";

TEST_F(ShellHarness, AnswersTheCommandTable) {
  // A command name that differs only in case, a command that fails, and a request with a raw
  // payload instead of args.
  auto outcome =
      run("{\"id\":1,\"cmd\":\"app_info\",\"args\":{}}\n"
          "{\"id\":2,\"cmd\":\"App_info\",\"args\":{}}\n"
          "{\"id\":3,\"cmd\":\"cancel_collection\",\"args\":{}}\n"
          "{\"id\":4,\"cmd\":\"app_info\",\"raw\":\"\\u0001bytes\"}\n");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // Every answer is one line, in request order, with ids echoed.
  EXPECT_EQ(outcome.lines,
            (std::vector<std::string>{
                R"({"id":1,"ok":true,"value":{"name":"QEP Desktop","version":"0.1.0"}})",
                R"({"id":2,"ok":false,"error":"Command App_info not found"})",
                R"({"id":3,"ok":false,"error":"QEP has no active collection to cancel."})",
                R"({"id":4,"ok":true,"value":{"name":"QEP Desktop","version":"0.1.0"}})"}));
}

TEST_F(ShellHarness, PluginCallsGoThroughTheWindowsGrants) {
  auto outcome =
      run("{\"id\":1,\"cmd\":\"plugin:window|set_title\",\"args\":{\"title\":\"x\"}}\n"
          "{\"id\":2,\"cmd\":\"plugin:opener|open_url\",\"args\":{\"url\":\"mailto:a@b.c\"}}\n");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.lines,
            (std::vector<std::string>{
                R"({"id":1,"ok":false,"error":"plugin:window|set_title not allowed"})",
                R"({"id":2,"ok":false,"error":"Not allowed to open url mailto:a@b.c"})"}));
}

TEST_F(ShellHarness, ArgumentErrorsCarryTheExactTexts) {
  // The harness's test command reads one integer, "count".
  auto outcome =
      run("{\"id\":1,\"cmd\":\"harness_emit_then_answer\",\"args\":{}}\n"
          "{\"id\":2,\"cmd\":\"harness_emit_then_answer\",\"args\":{\"count\":\"3\"}}\n"
          "{\"id\":3,\"cmd\":\"harness_emit_then_answer\",\"args\":{\"count\":3.0}}\n"
          "{\"id\":4,\"cmd\":\"harness_emit_then_answer\",\"raw\":\"abc\"}\n");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  const std::string prefix =
      R"(,"ok":false,"error":"invalid args `count` for command `harness_emit_then_answer`: )";
  // Task commands answer in the order they finish: compare as a set.
  std::vector<std::string> expected{
      R"({"id":1)" + prefix + R"(command harness_emit_then_answer missing required key count"})",
      R"({"id":2)" + prefix + R"(invalid type: string \"3\", expected i64"})",
      R"({"id":3)" + prefix + R"(invalid type: floating point `3.0`, expected i64"})",
      R"({"id":4)" + prefix +
          R"(command harness_emit_then_answer expected a value for key count but the IPC call used a bytes payload"})"};
  auto lines = outcome.lines;
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

TEST_F(ShellHarness, EveryEventOfACommandComesBeforeItsAnswer) {
  // 200 events and one answer make the 201 lines checked below.
  auto outcome = run("{\"id\":7,\"cmd\":\"harness_emit_then_answer\",\"args\":{\"count\":200}}\n");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  ASSERT_EQ(outcome.lines.size(), 201u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(outcome.lines[i],
              R"({"event":"harness-event","payload":{"index":)" + std::to_string(i) + "}}");
  }
  // The answer is the last line, after all the events, which come in index order.
  EXPECT_EQ(outcome.lines.back(), R"({"id":7,"ok":true,"value":200})");
}

TEST_F(ShellHarness, ConcurrencySettingIsCheckedAtStart) {
  // Out of range on both sides (1 to 16), not a number, and a leading space. Each makes setup fail
  // with exit status 101 and no answers.
  for (const char* bad : {"0", "17", "abc", " 3"}) {
    SCOPED_TRACE(bad);
    auto outcome =
        run("{\"id\":1,\"cmd\":\"app_info\",\"args\":{}}\n", {{"QEP_SCAN_CONCURRENCY", bad}});
    EXPECT_EQ(outcome.status, 101);
    EXPECT_TRUE(outcome.lines.empty());
    EXPECT_NE(outcome.err.find(kConcurrencyText), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("Failed to setup app: error encountered during setup hook: "),
              std::string::npos);
  }
  // A leading plus and a leading zero are accepted, and an unset variable is valid; neither case
  // prints anything to standard error.
  for (std::optional<std::string> good :
       {std::optional<std::string>("+08"), std::optional<std::string>()}) {
    auto outcome =
        run("{\"id\":1,\"cmd\":\"app_info\",\"args\":{}}\n", {{"QEP_SCAN_CONCURRENCY", good}});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.lines.size(), 1u);
    EXPECT_EQ(outcome.err, "");
  }
}

TEST_F(ShellHarness, AMalformedEnvFileEndsWithStatusOne) {
  // The harness starts in `cwd_`, so the .env file is read from there.
  std::ofstream(cwd_.path() / ".env") << "THIS LINE IS NOT AN ASSIGNMENT\n";
  auto outcome = run("{\"id\":1,\"cmd\":\"app_info\",\"args\":{}}\n");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Could not load .env. Check its format and file permissions.\n");
  EXPECT_TRUE(outcome.lines.empty());
}

TEST_F(ShellHarness, EnvFileIsLoadedBeforeTheStartUpHook) {
  std::ofstream(cwd_.path() / ".env") << "QEP_SCAN_CONCURRENCY=40\n";
  // No requests: the exit status comes from the setup check alone, with 40 being outside 1 to 16.
  auto outcome = run("");
  EXPECT_EQ(outcome.status, 101);
  EXPECT_NE(outcome.err.find(kConcurrencyText), std::string::npos) << outcome.err;
}

TEST_F(ShellHarness, MaintenanceThatCannotOpenTheDatabaseIsOnlyReported) {
  // The data folder is a regular file: the database cannot be opened there.
  std::ofstream(data_.path() / "data") << "not a folder";
  auto outcome = run("{\"id\":1,\"cmd\":\"app_info\",\"args\":{}}\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(outcome.err.starts_with("Local database maintenance deferred: ")) << outcome.err;
  EXPECT_EQ(outcome.lines.size(), 1u);
}

TEST_F(ShellHarness, MaintenanceThatDefersIsOnlyReported) {
  // Another process holds the maintenance lock: the clean-up waits for a later start.
  const auto data = data_.path() / "data";
  fs::create_directories(data);
  // The test holds an exclusive lock on the maintenance lock file for the whole run, so the
  // harness cannot take it.
  int lock = open((data / "migration.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  auto outcome = run("{\"id\":1,\"cmd\":\"app_info\",\"args\":{}}\n");
  // Released only after the harness has exited.
  close(lock);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err,
            "Local database cleanup deferred; compatibility reads remain available.\n");
  EXPECT_EQ(outcome.lines.size(), 1u);
}

TEST_F(ShellHarness, PrintsTheCommandTableWithoutStarting) {
  // No data or resource folders are passed, since the table is printed before anything starts.
  auto outcome = run_harness(cwd_.path(), "", {}, {"--print-commands"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  ASSERT_EQ(outcome.lines.size(), 1u);
  auto parsed = qep::base::json::parse_strict(outcome.lines[0]);
  ASSERT_TRUE(parsed) << parsed.error();
  // 34 commands; the harness's own test command is not among them.
  ASSERT_EQ((*parsed)["commands"].size(), 34u);
  // Written in table order, each record's keys in this order.
  const auto& line = outcome.lines[0];
  EXPECT_TRUE(line.starts_with(R"({"commands":[{"name":"app_info","runs":"main","args":[]},)"));
  auto listed = [&](std::string_view record) { return line.find(record) != std::string::npos; };
  EXPECT_TRUE(listed(R"({"name":"save_job_scan_profile","runs":"main","args":[)"
                     R"({"key":"id","kind":"integer","optional":true},)"
                     R"({"key":"input","kind":"profileInput","optional":false}]})"));
  EXPECT_TRUE(listed(R"({"name":"start_job_scan","runs":"task","args":[)"
                     R"({"key":"credential","kind":"text","optional":false},)"
                     R"({"key":"keyword","kind":"text","optional":false},)"
                     R"({"key":"location","kind":"text","optional":false},)"
                     R"({"key":"continuous","kind":"boolean","optional":false},)"
                     R"({"key":"expected","kind":"expectedContext","optional":false}]})"));
  // The harness's own test command is not part of the program's table.
  EXPECT_FALSE(listed("harness_emit_then_answer"));
  const auto& plugins = (*parsed)["plugins"];
  EXPECT_NE(std::find(plugins.begin(), plugins.end(), "plugin:opener|open_url"), plugins.end());
  EXPECT_EQ((*parsed)["openUrl"].dump(),
            R"(["https://au.seek.com/*","https://www.seek.com.au/*","https://seek.com.au/*"])");
  EXPECT_EQ((*parsed)["readOnly"].dump(), R"(["saved_jobs","saved_job_reviews"])");
  // Nothing started: no data folder, no start-up messages.
  EXPECT_EQ(outcome.err, "");
}

TEST_F(ShellHarness, AnUnresolvableDataFolderSkipsMaintenanceSilently) {
  // With HOME, XDG_DATA_HOME and --data-dir all absent, no data folder can be found, yet the
  // harness answers and prints nothing to standard error.
  auto outcome = run_harness(cwd_.path(), "{\"id\":1,\"cmd\":\"app_info\",\"args\":{}}\n",
                             {{"HOME", std::nullopt},
                              {"XDG_DATA_HOME", std::nullopt},
                              {"QEP_SCAN_CONCURRENCY", std::nullopt}},
                             {"--resource-dir", resources_.path().string()});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.lines.size(), 1u);
}

// The harness's resident memory in KiB (VmRSS).
std::size_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // stoul skips the spaces after the label and stops at the " kB" unit.
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  }
  // 0 when no VmRSS line is found, for example once the process has ended.
  return 0;
}

// Waits, polling every 50 ms, until `reached` holds or `limit` has passed; whether it held.
template <class Reached>
bool wait_until(Reached reached, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is checked before the deadline, so one that already holds returns true without
  // sleeping.
  while (!reached()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Reads standard output until `answers` more lines have ended; false when it ends first.
bool read_lines(int out, int answers) {
  char buffer[1 << 16];
  while (answers > 0) {
    const ssize_t n = read(out, buffer, sizeof buffer);
    if (n <= 0) return false;
    // Counts the newlines in each chunk, so a line split across reads is counted once, when its
    // end arrives.
    answers -= static_cast<int>(std::count(buffer, buffer + n, '\n'));
  }
  return answers == 0;
}

TEST_F(ShellHarness, GivesBackWhatABurstFreesAfterTheFirstGiveBack) {
  // Twenty answers of 8 MiB asked at once. The reader takes the first, then nothing until the
  // ten quiet seconds after the last one made have passed: the rest are still alive at that first
  // give-back and freed after it, as the answers of a burst are. What they free goes back too.
  constexpr int kAnswers = 20;
  constexpr std::size_t kAnswerKib = 8 * 1024;
  // Started directly rather than through `run`, so the test decides when to read and can leave
  // answers waiting in the pipe.
  const Started harness = start_harness(cwd_.path(), {{"QEP_SCAN_CONCURRENCY", std::nullopt}},
                                        {"--data-dir", (data_.path() / "data").string(),
                                         "--resource-dir", resources_.path().string()});
  const auto ask = [&](const std::string& lines) {
    ASSERT_EQ(write(harness.in, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  };
  // One small request first, so that the idle size is measured after start-up has finished.
  ask("{\"id\":0,\"cmd\":\"app_info\"}\n");
  ASSERT_TRUE(read_lines(harness.out, 1));
  const std::size_t idle = resident_kib(harness.pid);
  std::string burst;
  for (int id = 1; id <= kAnswers; ++id) {
    // Each request asks for 8192 × 1024 = 8388608 bytes.
    burst += "{\"id\":" + std::to_string(id) + R"(,"cmd":"harness_large_answer","args":{"bytes":)" +
             std::to_string(kAnswerKib * 1024) + "}}\n";
  }
  ask(burst);
  ASSERT_TRUE(read_lines(harness.out, 1));
  // Every answer made: all but the one read wait behind the full pipe.
  const std::size_t alive = idle + (kAnswers - 2) * kAnswerKib;
  ASSERT_TRUE(
      wait_until([&] { return resident_kib(harness.pid) >= alive; }, std::chrono::seconds(120)))
      << resident_kib(harness.pid) << " KiB";
  // Eleven seconds is longer than the ten quiet seconds, so the first give-back has happened
  // before memory is checked again.
  std::this_thread::sleep_for(std::chrono::seconds(11));
  // Memory is still at least `alive`, so the first give-back did not release the answers that are
  // still waiting.
  EXPECT_GE(resident_kib(harness.pid), alive);
  // Reading the 19 remaining answers frees them; the check below expects that memory to be given
  // back too.
  ASSERT_TRUE(read_lines(harness.out, kAnswers - 1));

  // Back within 2 × 8192 = 16384 KiB of idle.
  EXPECT_TRUE(wait_until([&] { return resident_kib(harness.pid) <= idle + 2 * kAnswerKib; },
                         std::chrono::seconds(120)))
      << resident_kib(harness.pid) << " KiB against " << idle << " KiB idle";
  // Closing standard input lets the harness end; it should then exit with status 0.
  close(harness.in);
  close(harness.out);
  close(harness.err);
  int status = 0;
  waitpid(harness.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
