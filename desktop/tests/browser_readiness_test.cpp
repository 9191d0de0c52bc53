/*
 * Tests the readiness checks for Node.js, the browser, and the helper's package dependency, plus
 * lossy UTF-8 decoding and JSON output. The first tests give each check a scripted runner. The
 * runner answers from a table keyed by the first argument and records every argument list it is
 * asked to run. The later tests start real child processes against a fake helper script, whose
 * answer is steered by the QEP_FAKE_READINESS environment variable. Those tests set and unset that
 * variable in the process environment, so each test depends on the order of its own steps.
 */
#include "browser_readiness.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "qep/testing/temp_dir.hpp"

namespace qep::browser_readiness {
namespace {

using namespace std::chrono_literals;

// Answers from a table keyed by the first argument.
class ScriptedRunner final : public ProcessRunner {
 public:
  // Canned results keyed by the first argument. node_for keys its answer by "--version", so
  // check_node's argument list must start with "--version" for the lookup in run to find it.
  std::map<std::string, std::expected<ProcessOutput, StartFailure>> answers;
  // Every argument list, in call order, so a test can check exactly what a check asked to run.
  std::vector<std::vector<std::string>> calls;
  [[nodiscard]] std::expected<ProcessOutput, StartFailure> run(
      const std::vector<std::string>& arguments) override {
    calls.push_back(arguments);
    // at throws std::out_of_range for an unscripted first argument, so an unexpected command fails
    // the test instead of getting a default answer.
    return answers.at(arguments.front());
  }
};

ComponentReadiness node_for(std::expected<ProcessOutput, StartFailure> answer) {
  ScriptedRunner runner;
  runner.answers.emplace("--version", std::move(answer));
  return check_node(runner);
}

TEST(BrowserReadiness, NodeVersions) {
  using S = ReadinessStatus;
  struct Case {
    std::expected<ProcessOutput, StartFailure> answer;
    ComponentReadiness expected;
  };
  const auto out = [](std::string text, bool success = true) {
    return std::expected<ProcessOutput, StartFailure>(ProcessOutput{std::move(text), success});
  };
  // The leading "v" is stripped, and more than one in "vv24.1". Only the first line is kept, with
  // its CRLF dropped. A version whose major part is not exactly 24, as in 18.20.3 or 24x.1, is
  // incompatible. Text with no version fails with no version at all. A failed exit fails even when
  // its text is a good version. A start failure counts as missing only when not_found is set.
  const std::vector<Case> cases{
      {out("v24.0.0"), {S::ready, "24.0.0", "Node.js 24 LTS is ready."}},
      {out("24.1.0"), {S::ready, "24.1.0", std::string(kNodeReady)}},
      {out("vv24.1"), {S::ready, "24.1", std::string(kNodeReady)}},
      {out("v24.11.1\r\nsecond line"), {S::ready, "24.11.1", std::string(kNodeReady)}},
      {out("v18.20.3"), {S::incompatible, "18.20.3", std::string(kNodeIncompatible)}},
      {out("24x.1"), {S::incompatible, "24x.1", std::string(kNodeIncompatible)}},
      {out("node"), {S::failedToCheck, std::nullopt, std::string(kNodeInvalidVersion)}},
      {out(""), {S::failedToCheck, std::nullopt, std::string(kNodeInvalidVersion)}},
      {out("v24.0.0", false), {S::failedToCheck, std::nullopt, std::string(kNodeRunFailed)}},
      {std::unexpected(StartFailure{.not_found = true}),
       {S::missing, std::nullopt, "Node.js 24 LTS is missing. Install Node 24 and restart QEP."}},
      {std::unexpected(StartFailure{.not_found = false}),
       {S::failedToCheck, std::nullopt, std::string(kNodeCheckFailed)}},
  };
  for (const auto& c : cases) {
    // Streams the probe's output, or "start failure", so a failing row can be told apart.
    EXPECT_EQ(node_for(c.answer), c.expected)
        << (c.answer ? c.answer->output : std::string("start failure"));
  }
}

TEST(BrowserReadiness, BrowserAnswers) {
  using S = ReadinessStatus;
  // The browser check runs this script path first, so the answer is keyed by it.
  const auto script = packaged_runtime::development_helper_path().string();
  const auto browser_for = [&](std::expected<ProcessOutput, StartFailure> answer) {
    ScriptedRunner runner;
    runner.answers.emplace(script, std::move(answer));
    auto result = check_browser(runner);
    EXPECT_EQ(runner.calls.at(0), (std::vector<std::string>{script, "browser-readiness"}));
    return result.status;
  };
  EXPECT_EQ(browser_for(ProcessOutput{"available", true}), S::ready);
  EXPECT_EQ(browser_for(ProcessOutput{"missing", true}), S::missing);
  EXPECT_EQ(browser_for(ProcessOutput{"Available", true}), S::failedToCheck);
  EXPECT_EQ(browser_for(ProcessOutput{"available", false}), S::failedToCheck);
  // Unlike the Node check, even a not-found start failure is failedToCheck here, and the answer
  // must be exactly lowercase "available" or "missing".
  EXPECT_EQ(browser_for(std::unexpected(StartFailure{true})), S::failedToCheck);
}

TEST(BrowserReadiness, HelperPackage) {
  const testing::TempDir temp("qep-readiness");
  const auto root = temp.path() / "helper";
  // The check reads package.json from this folder under root; with no folder at all, the result is
  // missing.
  const auto folder = root / "node_modules" / "playwright-core";
  ProjectHelperDependencyChecker checker;
  EXPECT_EQ(checker.check(root), (ComponentReadiness{ReadinessStatus::missing, std::nullopt,
                                                     std::string(kHelperMissing)}));

  std::filesystem::create_directories(folder);
  const auto write = [&](std::string_view text) {
    // binary and trunc make each write replace the file with exactly the given bytes before the
    // check reads it.
    std::ofstream(folder / "package.json", std::ios::binary | std::ios::trunc) << text;
    return checker.check(root);
  };
  EXPECT_EQ(
      write(R"({"name":"playwright-core","version":"1.2.3"})"),
      (ComponentReadiness{ReadinessStatus::ready, "1.2.3", "Browser helper dependency is ready."}));
  const ComponentReadiness unreadable{ReadinessStatus::failedToCheck, std::nullopt,
                                      std::string(kHelperVersionUnreadable)};
  EXPECT_EQ(write(R"({"version":"  "})"), unreadable);
  EXPECT_EQ(write(R"({"version":123})"), unreadable);
  EXPECT_EQ(write(R"({"name":"x"})"), unreadable);
  EXPECT_EQ(write("not json"), unreadable);
  // A byte that is not valid UTF-8 gives the check-failed message, not the unreadable-version one,
  // unlike the blank, numeric, absent or non-JSON versions above.
  EXPECT_EQ(write("{\"version\":\"\xff\"}"),
            (ComponentReadiness{ReadinessStatus::failedToCheck, std::nullopt,
                                std::string(kHelperCheckFailed)}));

  std::filesystem::remove(folder / "package.json");
  // A directory named package.json exists but cannot be read as a file, so the check fails.
  std::filesystem::create_directory(folder / "package.json");
  EXPECT_EQ(checker.check(root).message, kHelperCheckFailed);
}

TEST(BrowserReadiness, LossyDecoding) {
  EXPECT_EQ(decode_lossy("plain"), "plain");
  EXPECT_EQ(decode_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
  // A lone invalid byte becomes one U+FFFD (EF BF BD) between the untouched neighbours.
  EXPECT_EQ(decode_lossy("a\xFF"
                         "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(decode_lossy("\xE2\x82"), "\xEF\xBF\xBD");  // truncated sequence: one replacement
  EXPECT_EQ(decode_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

// ---- real processes ----

std::filesystem::path fake_script() {
  // With QEP_SOURCE_DIR unset, the path is taken from the current directory, so the test must then
  // run from the source root.
  const char* source = std::getenv("QEP_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") /
         "testing/fake-helper/browser-helper/index.mjs";
}

// "node" is found by PATH search, with no variables of its own.
const packaged_runtime::NodeCommand kNode{
    .program = "node", .search_path = true, .environment = {}};
// Probes that answer get a limit that no busy machine reaches; only a hung probe would.
constexpr auto kAnsweringProbeLimit = 120s;

TEST(BrowserReadiness, RealProbes) {
  SystemProcessRunner runner(kNode, fake_script(), kAnsweringProbeLimit);
  const auto node = check_node(runner);
  // Whatever Node.js is installed, a real version comes back.
  ASSERT_TRUE(node.version.has_value()) << node.message;
  // Whichever Node.js is installed, it is ready exactly when its version starts with "24.",
  // otherwise incompatible.
  EXPECT_EQ(node.status, node.version->starts_with("24.") ? ReadinessStatus::ready
                                                          : ReadinessStatus::incompatible);

  ::unsetenv("QEP_FAKE_READINESS");
  EXPECT_EQ(check_browser(runner).status, ReadinessStatus::ready);  // "available\n", trimmed
  ::setenv("QEP_FAKE_READINESS", "missing", 1);
  EXPECT_EQ(check_browser(runner).status, ReadinessStatus::missing);
  ::setenv("QEP_FAKE_READINESS", "fail", 1);
  EXPECT_EQ(check_browser(runner).status, ReadinessStatus::failedToCheck);
  // The command's own variables (as PLAYWRIGHT_BROWSERS_PATH is set) replace inherited ones.
  auto with_variable = kNode;
  // QEP_FAKE_READINESS is still "fail" in the inherited environment here, so a missing result
  // shows the command's own value won.
  with_variable.environment = {{"QEP_FAKE_READINESS", "missing"}};
  SystemProcessRunner overriding(with_variable, fake_script(), kAnsweringProbeLimit);
  EXPECT_EQ(check_browser(overriding).status, ReadinessStatus::missing);
  ::unsetenv("QEP_FAKE_READINESS");

  SystemProcessRunner missing(
      packaged_runtime::NodeCommand{
          .program = "/nonexistent/qep-node", .search_path = false, .environment = {}},
      fake_script());
  // An absent program with no PATH search is a not-found start, so Node is missing while the
  // browser check only fails to check.
  EXPECT_EQ(check_node(missing).status, ReadinessStatus::missing);
  EXPECT_EQ(check_browser(missing).status, ReadinessStatus::failedToCheck);

  // With no Node command, nothing can start; the Node check reports that it could not check, not
  // that Node is missing.
  SystemProcessRunner unbuildable(std::nullopt, fake_script());
  EXPECT_EQ(check_node(unbuildable).message, kNodeCheckFailed);
}

TEST(BrowserReadiness, HungProbeIsKilledAtItsLimit) {
  ::setenv("QEP_FAKE_READINESS", "hang", 1);
  // A one-second limit: the fake helper hangs, so only killing it at the limit lets the check
  // return.
  SystemProcessRunner runner(kNode, fake_script(), 1s);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(check_browser(runner).status, ReadinessStatus::failedToCheck);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);  // the hang itself never ends
  ::unsetenv("QEP_FAKE_READINESS");
}

TEST(BrowserReadiness, WritesJson) {
  BrowserReadiness readiness{
      .node = {ReadinessStatus::ready, "24.1.0", std::string(kNodeReady)},
      .helper = {ReadinessStatus::missing, std::nullopt, std::string(kHelperMissing)},
      .chromium = {ReadinessStatus::failedToCheck, std::nullopt,
                   std::string(kChromiumCheckFailed)}};
  // The dump is compared as exact text, so key order (node, helper, chromium; then status,
  // version, message) and null for an absent version are part of what is tested.
  EXPECT_EQ(
      to_json(readiness).dump(),
      R"({"node":{"status":"ready","version":"24.1.0","message":"Node.js 24 LTS is ready."},)"
      R"("helper":{"status":"missing","version":null,"message":"Browser helper dependency is )"
      R"(missing. Run bun install."},"chromium":{"status":"failedToCheck","version":null,)"
      R"("message":"QEP could not check Chromium. Check Node.js and run bun install."}})");
}

}  // namespace
}  // namespace qep::browser_readiness
