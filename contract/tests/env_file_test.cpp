/*
 * Checks the .env support in two layers: parse_env_file is driven directly with tables of accepted
 * and refused text and a fixed lookup in place of the process environment, while
 * load_local_environment runs in forked children. Each child changes folder, sets or clears
 * variables and sometimes drops root privileges, then reports mismatches to the parent through a
 * pipe. The fixture builds each scene under a fresh temp folder, and every path is taken from its
 * canonical form. A child's report is empty on success, starts with kSkip to skip the test, or
 * lists what went wrong. Tests that need root to give files to another user skip themselves
 * otherwise.
 */
#include "qep/contract/env_file.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qep/testing/temp_dir.hpp"

namespace qep::contract {
namespace {

namespace fs = std::filesystem;

// ---- the grammar, without the process environment ----

[[nodiscard]] std::optional<std::vector<EnvAssignment>> parse(std::string_view text) {
  // Only SET and HOME are known here; they act as variables already present in the environment, so
  // the parser leaves them unassigned and expands them to these values.
  const std::map<std::string, std::string, std::less<>> environment = {{"SET", "env"},
                                                                       {"HOME", "/home/u"}};
  // The lookup returns nullopt for an unknown name, which the parser treats as unset: in the
  // accepted cases $MISSING expands to nothing.
  return parse_env_file(text, [&](std::string_view name) -> std::optional<std::string> {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  });
}

using Assignments = std::vector<EnvAssignment>;

// Each case gives the whole text and the assignments expected, in file order. Names the lookup
// knows and repeated names are left out: "SET=file" yields nothing, and in "A=1\nA=2\nB=$A" the
// second A is dropped while B expands the first, giving 1. A "#" opens a comment only after
// blanks, so "A=b#c" keeps it. Single quotes keep $, backslashes and double quotes as written,
// double quotes and bare text decode escapes, and adjacent pieces such as "x"y'z' join into xyz.
TEST(ContractEnvGrammar, AcceptedLines) {
  struct Case {
    std::string text;
    Assignments want;
  };
  const std::vector<Case> cases = {
      {"A=1", {{"A", "1"}}},
      {"  A \t=  1  \n", {{"A", "1"}}},
      {"export A=value # the comment", {{"A", "value"}}},
      {"export\t A=b", {{"A", "b"}}},
      {"export=1", {{"export", "1"}}},
      {"exported=1", {{"exported", "1"}}},
      {"a.b_C9=1", {{"a.b_C9", "1"}}},
      {"_=x", {{"_", "x"}}},
      {"A=b#c", {{"A", "b#c"}}},
      {"A= # only a note", {{"A", ""}}},
      {"A=", {{"A", ""}}},
      {"A=''", {{"A", ""}}},
      {"A=\"\"", {{"A", ""}}},
      {"A='x $HOME \\n \"'", {{"A", "x $HOME \\n \""}}},
      {"A=\"x \\\" \\' \\$ \\\\ \\n y\"", {{"A", "x \" ' $ \\ \n y"}}},
      {"A=a\\ b\\n", {{"A", "a b\n"}}},
      {"A=\"line 1\nline 2\"\nB=2", {{"A", "line 1\nline 2"}, {"B", "2"}}},
      {"A='l1\n  l2 '", {{"A", "l1\n  l2 "}}},
      {"A=\"x\" # note", {{"A", "x"}}},
      {"A=\"x\"y'z'", {{"A", "xyz"}}},
      {"A=$HOME/x", {{"A", "/home/u/x"}}},
      {"A=${HOME}x", {{"A", "/home/ux"}}},
      {"A=\"$HOME\"", {{"A", "/home/u"}}},
      {"B=1\nA=${B}$B", {{"B", "1"}, {"A", "11"}}},
      {"A=$MISSING-", {{"A", "-"}}},
      {"A=$", {{"A", "$"}}},
      {"A=\\$HOME", {{"A", "$HOME"}}},
      {"SET=file\nA=$SET", {{"A", "env"}}},
      {"A=1\nA=2\nB=$A", {{"A", "1"}, {"B", "1"}}},
      {"# note\n\n   \n\t# indented note\nA=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"\xEF\xBB\xBF"
       "A=1",
       {{"A", "1"}}},
      {"A=x\xC2\xA0\n", {{"A", "x"}}},
      {"A=x\xC2\xA0y", {{"A", "x\xC2\xA0y"}}},
      {"A=\xE2\x82\x85", {{"A", "\xE2\x82\x85"}}},
      {"A=\xE5\x80\xBC", {{"A", "\xE5\x80\xBC"}}},
      {"", {}},
  };
  // ASSERT stops at the first text that fails to parse, because dereferencing got would then be
  // undefined; streaming the text names the failing case.
  for (const auto& c : cases) {
    auto got = parse(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// One bad line refuses the whole text, as "A=1\n1B=2" shows. The list covers names led by a digit,
// a dash or a blank, lines without "=", unterminated quotes, unknown escapes such as \q, a
// trailing backslash, unquoted inner blanks, text after a closing quote, malformed ${} forms and
// bytes that are not valid UTF-8.
TEST(ContractEnvGrammar, FaultyLines) {
  // The explicit length 5 keeps the embedded NUL, where a plain literal would end the string.
  const std::vector<std::string> faulty = {
      "1A=1",       "-A=1",    "A",          "A 1",        "export A",
      "A=\"open",   "A='open", "A=\"x\nB=1", "A=\"x\\q\"", "A=x\\",
      "A=x\\0",     "A=a b",   "A=\"x\" y",  "A=${HOME",   "A=${}",
      "A=${1}",     "A=\xff",  "\xff=1",     "A=1\n1B=2",  std::string("A=a\0b", 5),
      "A.=\"x\\\"", " =1",
  };
  for (const auto& text : faulty) {
    auto got = parse(text);
    // On an unexpected success, the first parsed value is printed to show how the text was read;
    // an empty result prints nothing.
    EXPECT_FALSE(got) << text << " gave " << (got && !got->empty() ? (*got)[0].value : "");
  }
}

// ---- the search and loading, in child processes ----

// Runs `body` in a forked child so that changes to the environment and working folder stay
// there. Returns what the child reported: empty when every expectation held.
std::string in_child(const std::function<std::string()>& body) {
  // The pipe carries the child's report to the parent. Each side closes the end it does not use,
  // so the parent's read loop sees end of file once the child exits.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  // A failed pipe or fork becomes a non-empty report, so the calling test fails rather than
  // passes.
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    // body runs in the forked copy, so its setenv, chdir and privilege changes never reach the
    // test process or later tests.
    std::string report = body();
    const char* p = report.data();
    std::size_t left = report.size();
    // write may take only part of the buffer, so the loop advances by what was written and gives
    // up on an error. _exit then ends the child without running exit handlers or flushing the
    // stdio buffers it copied from the test process.
    while (left > 0) {
      ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) report.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that crashed, was killed or exited non-zero adds this note, so a report cut short
  // never reads as empty.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += "child did not exit cleanly";
  return report;
}

// nullopt means the variable must be unset. Each mismatch returns a fragment ending in "; ", so
// fragments joined by in_order stay readable.
std::string check_env(const std::string& name, std::optional<std::string> want) {
  const char* got = std::getenv(name.c_str());
  if (!want && got) return name + " is set to \"" + got + "\"; ";
  if (want && !got) return name + " is unset, want \"" + *want + "\"; ";
  if (want && *want != got) return name + " is \"" + got + "\", want \"" + *want + "\"; ";
  return "";
}

// Passes when success or failure matches want_success. A failure must also carry kEnvLoadFailure,
// and that constant must still equal the fixed user-facing text.
std::string check_load(bool want_success) {
  auto r = load_local_environment();
  if (r.has_value() == want_success) {
    if (!r && r.error() != kEnvLoadFailure) return "wrong failure text: " + r.error() + "; ";
    if (!r && r.error() != "Could not load .env. Check its format and file permissions.")
      return "failure text changed; ";
    return "";
  }
  return want_success ? "load failed; " : "load succeeded; ";
}

// Joins reports; a braced list runs its steps in order, unlike a chain of "+".
std::string in_order(std::initializer_list<std::string> steps) {
  std::string out;
  for (const auto& step : steps) out += step;
  return out;
}

// The search for .env starts from the working folder, so each child enters its folder before
// loading.
std::string enter(const fs::path& folder) {
  return ::chdir(folder.c_str()) == 0 ? "" : "chdir failed; ";
}

// Drops to the unprivileged user "nobody" when running as root. Returns a reason on failure.
std::string drop_privileges() {
  // Without root nothing changes and the checks run as the current user. Supplementary groups and
  // the group id are dropped before the user id, because after setuid the process could no longer
  // change them.
  if (::geteuid() != 0) return "";
  if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
    return "cannot switch to an unprivileged user";
  return "";
}

// A child report that starts with this marker asks the parent to skip the test, with the rest of
// the report as the reason.
constexpr const char* kSkip = "SKIP: ";

class ContractEnvFileLoad : public ::testing::Test {
 protected:
  // The temp path is made canonical, so paths built from root_ contain no symbolic links. Mode 755
  // lets the user nobody, after a child drops privileges, still pass through and read the root.
  void SetUp() override {
    temp_.emplace("qep-env");
    root_ = fs::canonical(temp_->path());
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }
  // Destroys the TempDir at the end of each test, before the next SetUp makes a new one.
  void TearDown() override { temp_.reset(); }

  // Creates every missing level and returns the absolute path.
  fs::path folder(const std::string& relative) {
    fs::path p = root_ / relative;
    fs::create_directories(p);
    return p;
  }
  // Mode 644 whatever the umask: only its owner may write it.
  fs::path write(const std::string& relative, const std::string& content) {
    fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read);
    return p;
  }
  // True when no ".env" stands in the temp root's own ancestors, which would otherwise be found.
  bool ancestors_clean() const {
    // Walks from the temp root's parent up to the filesystem root, where parent_path returns the
    // path itself; an error from exists counts as no file.
    for (fs::path p = root_.parent_path();; p = p.parent_path()) {
      std::error_code ec;
      if (fs::exists(p / ".env", ec)) return false;
      if (p == p.parent_path()) return true;
    }
  }
  void expect_child(const std::function<std::string()>& body) {
    std::string report = in_child(body);
    // substr(6) drops the six characters of kSkip, "SKIP: ", so only the reason is shown.
    if (report.starts_with(kSkip)) GTEST_SKIP() << report.substr(6);
    EXPECT_EQ(report, "");
  }

  // Optional, so that SetUp can build the folder and TearDown destroy it for each test.
  std::optional<qep::testing::TempDir> temp_;
  fs::path root_;
};

// Skips when a .env in an ancestor of the temp folder would be found instead. Otherwise a load
// from a/b finds nothing, succeeds and leaves QEP_T_A unset.
TEST_F(ContractEnvFileLoad, NoFileAnywhereIsSuccessAndChangesNothing) {
  if (!ancestors_clean()) GTEST_SKIP() << "a .env above the temp folder would be found";
  const fs::path cwd = folder("a/b");
  expect_child([&] {
    ::unsetenv("QEP_T_A");
    return in_order({enter(cwd), check_load(true), check_env("QEP_T_A", std::nullopt)});
  });
}

// The search stops at the first .env found going up: a/.env is read, and the root file's QEP_T_B
// is never applied.
TEST_F(ContractEnvFileLoad, NearestFileOnlyIsRead) {
  write(".env", "QEP_T_A=parent\nQEP_T_B=parent\n");
  write("a/.env", "QEP_T_A=child\n");
  const fs::path cwd = folder("a");
  expect_child([&] {
    return in_order({enter(cwd), check_load(true), check_env("QEP_T_A", "child"),
                     check_env("QEP_T_B", std::nullopt)});
  });
}

// A folder, a named pipe and a dangling link, each named .env, are passed over, and the search
// goes on up to the root file.
TEST_F(ContractEnvFileLoad, PassesOverEntriesThatAreNoRegularFile) {
  write(".env", "QEP_T_A=from-root\n");
  folder("dir/.env");  // a folder
  folder("fifo");
  ASSERT_EQ(::mkfifo((root_ / "fifo/.env").c_str(), 0644), 0);  // a pipe
  folder("dangling");
  fs::create_symlink(root_ / "nowhere", root_ / "dangling/.env");  // leads nowhere
  for (const char* start : {"dir", "fifo", "dangling"}) {
    const fs::path cwd = root_ / start;
    expect_child([&] {
      return in_order({enter(cwd), check_load(true), check_env("QEP_T_A", "from-root")});
    });
  }
}

// The link in app is followed to its regular target, and that target wins over the root file.
TEST_F(ContractEnvFileLoad, FollowsSymbolicLinkToRegularFile) {
  write("store/real.env", "QEP_T_A=linked\n");
  write(".env", "QEP_T_A=root\n");
  folder("app");
  fs::create_symlink(root_ / "store/real.env", root_ / "app/.env");
  const fs::path cwd = root_ / "app";
  expect_child([&] {
    return in_order({enter(cwd), check_load(true), check_env("QEP_T_A", "linked")});
  });
}

// A link that names itself cannot be resolved, so the load fails instead of passing over it as it
// does a dangling link.
TEST_F(ContractEnvFileLoad, SymbolicLinkLoopCannotBeInspected) {
  folder("app");
  fs::create_symlink(".env", root_ / "app/.env");
  const fs::path cwd = root_ / "app";
  expect_child([&] { return in_order({enter(cwd), check_load(false)}); });
}

// QEP_SCAN_CONCURRENCY is already 4, so the file's 8 is ignored and ${QEP_SCAN_CONCURRENCY}
// expands to 4. QEP_T_A keeps its first value, so QEP_T_E becomes 4-first.
TEST_F(ContractEnvFileLoad, EnvironmentAndFirstAssignmentWin) {
  write(".env",
        "QEP_SCAN_CONCURRENCY=8\n"
        "QEP_T_A=first\n"
        "QEP_T_A=second\n"
        "export QEP_T_B=value # comment\n"
        "QEP_T_C=\"two\\nlines \\\"quoted\\\"\"\n"
        "QEP_T_D='$literal \\n'\n"
        "QEP_T_E=${QEP_SCAN_CONCURRENCY}-$QEP_T_A\n"
        "QEP_T_F=\"multi\nline\"\n");
  expect_child([&] {
    ::setenv("QEP_SCAN_CONCURRENCY", "4", 1);
    // Clears names the parent's environment might carry, so that only the file can set them.
    for (const char* n : {"QEP_T_A", "QEP_T_B", "QEP_T_C", "QEP_T_D", "QEP_T_E", "QEP_T_F"})
      ::unsetenv(n);
    return in_order({enter(root_), check_load(true), check_env("QEP_SCAN_CONCURRENCY", "4"),
                     check_env("QEP_T_A", "first"), check_env("QEP_T_B", "value"),
                     check_env("QEP_T_C", "two\nlines \"quoted\""),
                     check_env("QEP_T_D", "$literal \\n"), check_env("QEP_T_E", "4-first"),
                     check_env("QEP_T_F", "multi\nline")});
  });
}

// An existing value that is not valid UTF-8 does not count as set, so the file's value replaces
// it.
TEST_F(ContractEnvFileLoad, NonUtf8EnvironmentValueIsReplacedByTheFile) {
  write(".env", "QEP_T_A=file\n");
  expect_child([&] {
    ::setenv("QEP_T_A", "\xff", 1);
    return in_order({enter(root_), check_load(true), check_env("QEP_T_A", "file")});
  });
}

// Each content breaks one rule: a digit-led name after a good line, an unterminated quote, a byte
// that is not valid UTF-8, and a line without "=". Each fails with the same text.
TEST_F(ContractEnvFileLoad, FaultyFilesFailWithTheOneText) {
  const std::vector<std::string> faulty = {"QEP_T_A=1\n9QEP=2\n", "QEP_T_A=\"open\n",
                                           "QEP_T_A=\xff\n", "QEP_T_A\n"};
  for (const auto& content : faulty) {
    write(".env", content);
    expect_child([&] {
      ::unsetenv("QEP_T_A");
      // Nothing of a faulty file is applied.
      return in_order({enter(root_), check_load(false), check_env("QEP_T_A", std::nullopt)});
    });
  }
}

// The child removes its own working folder after entering it. The load then succeeds with nothing
// applied, just as when no file exists.
TEST_F(ContractEnvFileLoad, VanishedWorkingFolderIsNoFile) {
  const fs::path cwd = folder("gone");
  write(".env", "QEP_T_A=1\n");
  expect_child([&] {
    std::string r = enter(cwd);
    // If rmdir fails, the scene is wrong, so the child reports that.
    if (::rmdir(cwd.c_str()) != 0) return r + "rmdir failed; ";
    ::unsetenv("QEP_T_A");
    return in_order({r, check_load(true), check_env("QEP_T_A", std::nullopt)});
  });
}

// Mode 000 alone does not stop root, so the child drops to nobody first. It skips when the file
// stays readable or the folder cannot be passed, since either would test something else.
TEST_F(ContractEnvFileLoad, UnreadableFileFails) {
  const fs::path file = write(".env", "QEP_T_A=1\n");
  fs::permissions(file, fs::perms::none);
  expect_child([&] {
    std::string r = enter(root_);
    if (std::string why = drop_privileges(); !why.empty()) return kSkip + why;
    if (::access(".env", R_OK) == 0) return std::string(kSkip) + "the file stays readable";
    if (::access(".", X_OK) != 0) return std::string(kSkip) + "the temp folder is not reachable";
    return r + check_load(false);
  });
}

// A folder on the path that cannot be searched makes the lookup of .env fail with EACCES, and the
// load fails rather than treating this as no file.
TEST_F(ContractEnvFileLoad, FolderThatCannotBeLookedIntoFails) {
  const fs::path cwd = folder("locked/inner");
  expect_child([&] {
    // Entered first and locked after: only root could enter a locked folder, and then only
    // before it drops its privileges.
    std::string r = enter(cwd);
    if (::chmod((root_ / "locked").c_str(), 0) != 0) return r + "chmod failed; ";
    if (std::string why = drop_privileges(); !why.empty()) return kSkip + why;
    struct stat st {};
    // Confirms the scene before loading: stat must fail with EACCES, or the test is skipped.
    if (::stat((cwd / ".env").c_str(), &st) == 0 || errno != EACCES)
      return std::string(kSkip) + "the folder stays searchable";
    return r + check_load(false);
  });
}

// ---- who may have written the file ----

constexpr uid_t kNobody = 65534;

// Mode 1777 makes shared writable by everyone, with the sticky bit set. The .env there is chowned
// to kNobody while the test runs as root, so its owner differs from the loading user, and the load
// must fail without setting QEP_API_URL.
TEST_F(ContractEnvFileLoad, FileOfAnotherUserInASharedParentFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  // A world-writable parent folder, like /tmp, where another user planted the file.
  const fs::path shared = folder("shared");
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const fs::path file = write("shared/.env", "QEP_API_URL=https://attacker.example\n");
  ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
  const fs::path cwd = folder("shared/mine/project");
  expect_child([&] {
    ::unsetenv("QEP_API_URL");
    return in_order({enter(cwd), check_load(false), check_env("QEP_API_URL", std::nullopt)});
  });
}

// Runs the load as the user "nobody" on a file of nobody's with the given mode (as the test's own
// user, on its own file, when not root).
std::string load_own_file_with_mode(const fs::path& cwd, const fs::path& file, fs::perms mode,
                                    bool want_success) {
  // As root, the file goes to kNobody first, so that after the child drops privileges the file is
  // its own. Without root, file and loader both stay the current user's.
  if (::geteuid() == 0 && ::chown(file.c_str(), kNobody, kNobody) != 0) return "chown failed; ";
  fs::permissions(file, mode);
  return in_child([&] {
    ::unsetenv("QEP_T_A");
    std::string r = enter(cwd);
    if (std::string why = drop_privileges(); !why.empty()) return kSkip + why;
    return in_order(
        {r, check_load(want_success),
         check_env("QEP_T_A", want_success ? std::optional<std::string>("1") : std::nullopt)});
  });
}

// Group write is tolerated but write for others is not: 644 and 664 load, while 666 and 602 fail
// even when the file belongs to the loader.
TEST_F(ContractEnvFileLoad, OwnFileLoadsWithModes644And664ButNot666) {
  using enum fs::perms;
  const fs::path file = write(".env", "QEP_T_A=1\n");
  const fs::path cwd = folder("project");
  struct Case {
    fs::perms mode;
    bool loads;
  };
  const Case cases[] = {
      {owner_read | owner_write | group_read | others_read, true},                // 644
      {owner_read | owner_write | group_read | group_write | others_read, true},  // 664
      {owner_read | owner_write | group_read | group_write | others_read | others_write, false},
      {owner_read | owner_write | others_write, false},  // 602: writable by others only
  };
  for (const auto& c : cases) {
    // Every case reuses the same file with a new mode; a skip from any case skips the whole test.
    std::string report = load_own_file_with_mode(cwd, file, c.mode, c.loads);
    if (report.starts_with(kSkip)) GTEST_SKIP() << report.substr(6);
    // The mode is printed in octal, for example 664 for the second case.
    EXPECT_EQ(report, "") << "mode " << std::oct << static_cast<unsigned>(c.mode);
  }
}

// The link belongs to root, but its target belongs to kNobody. The load judges the owner of the
// file it opens, so it fails.
TEST_F(ContractEnvFileLoad, TheOpenedFileIsJudgedNotTheLinkToIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  // The user's own link leads to a file of another user's.
  const fs::path target = write("elsewhere/real.env", "QEP_T_A=1\n");
  ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
  folder("app");
  fs::create_symlink(target, root_ / "app/.env");
  const fs::path cwd = root_ / "app";
  expect_child([&] {
    ::unsetenv("QEP_T_A");
    return in_order({enter(cwd), check_load(false), check_env("QEP_T_A", std::nullopt)});
  });
}

}  // namespace
}  // namespace qep::contract
