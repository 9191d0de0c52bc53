// The window in a virtual X display, as qep-desktop-probe (qep-desktop's entry with a probe)
// runs it: the window opens, the page renders from the embedded assets, calls go through the
// real page bridge, and the program ends cleanly. qep-desktop itself carries no probe, and no
// code of the window bench (qep-window-bench) either.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "qep/base/json.hpp"
#include "qep/testing/temp_dir.hpp"
#include "window_run.hpp"

namespace {

namespace fs = std::filesystem;

using qep::testing::TempDir;
using qep::testing::WindowRun;

// The strict reader's text for a JSON text it refuses.
std::optional<std::string> unreadable(const std::string& text) {
  auto parsed = qep::base::json::parse_strict(text);
  if (parsed) return std::nullopt;
  return parsed.error();
}

TEST(WindowSmoke, TheProgramCarriesNoProbe) {
  std::ifstream in(QEP_DESKTOP_PATH, std::ios::binary);
  ASSERT_TRUE(in.good()) << "build qep-desktop first";
  const std::string program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GT(program.size(), 0u);
  for (const char* trace : {"QEP_DESKTOP_PROBE", "qep-probe", "loneSurrogate", "refusedTitle",
                            "addressAgain", "probe_echo", "__bench/saved_jobs", "__keystroke"}) {
    EXPECT_EQ(program.find(trace), std::string::npos) << trace;
  }
}

TEST(WindowSmoke, OpensThePageAndAnswersThroughTheBridge) {
  ASSERT_TRUE(fs::exists(QEP_DESKTOP_PROBE_PATH)) << "build qep-desktop-probe first";
  TempDir temp;
  auto ran = WindowRun(temp.path()).report(QEP_DESKTOP_PROBE_PATH, {}, std::chrono::seconds(90));
  ASSERT_TRUE(ran) << ran.error();
  auto& report = *ran;
  const auto& page = report["page"];
  EXPECT_EQ(page["rendered"], true);
  EXPECT_EQ(page["title"], "QEP Desktop");
  EXPECT_EQ(page["brand"], "QEP");
  EXPECT_EQ(page["sidebar"], "Workspace management");
  EXPECT_EQ(page["location"], "qep://localhost/index.html");
  EXPECT_EQ(page["info"]["value"], (nlohmann::json{{"name", "QEP Desktop"}, {"version", "0.1.0"}}));
  // Plugin calls pass the grants: the page is local content of the window "main".
  EXPECT_TRUE(page["listen"]["value"].is_number_unsigned()) << page["listen"].dump();
  EXPECT_EQ(page["event"], (nlohmann::json{{"n", 1}}));
  EXPECT_EQ(page["windowTitle"]["value"], "QEP Desktop");
  EXPECT_EQ(page["refusedOpen"]["error"], "Not allowed to open url http://www.seek.com.au/job/1");
  EXPECT_EQ(page["refusedTitle"]["error"], "plugin:window|set_title not allowed");
  // Calls the strict reader refuses are answered with its text, and the bridge goes on working.
  EXPECT_EQ(page["loneSurrogate"]["error"], *unreadable(R"("\ud83d")"));
  EXPECT_EQ(page["loneSurrogate"]["error"],
            "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
  EXPECT_EQ(page["tooDeep"]["error"], "recursion limit exceeded");
  EXPECT_EQ(page["afterRefusals"]["value"], page["info"]["value"]);
  // An answer over the probe's threshold reaches the page by address: a worker of the page
  // fetches it from our own scheme, once; later calls still answer.
  EXPECT_EQ(page["byAddress"]["error"], "Command " + std::string(3000, 'x') + " not found");
  ASSERT_EQ(page["addresses"].size(), 1u) << page["addresses"].dump();
  const std::string address = page["addresses"][0];
  const std::string prefix = "qep://localhost/__qep/answer/";
  ASSERT_TRUE(address.starts_with(prefix)) << address;
  EXPECT_EQ(address.size(), prefix.size() + 32) << address;
  EXPECT_EQ(page["afterAddress"]["value"], page["info"]["value"]);
  // Taken once: the same address, and one never handed out, have nothing.
  EXPECT_TRUE(page["addressAgain"].contains("error")) << page["addressAgain"].dump();
  EXPECT_EQ(page["unknownAddress"], page["addressAgain"]);
  // Values of every shape come back through the address path as they went out: a list at the
  // top, records with long and short lists, long strings, text in many of the engine's reads, a
  // long list in many lines, "__proto__" keys, a text spaced out over many lines.
  const nlohmann::json same = "same";
  EXPECT_EQ(page["shapes"], (nlohmann::json{{"topLevelList", same},
                                            {"recordWithLists", same},
                                            {"longStrings", same},
                                            {"manyReads", same},
                                            {"manyLines", same},
                                            {"shortAndEmptyLists", same},
                                            {"protoKeys", same},
                                            {"spacedOut", same}}));
  const auto& window = report["window"];
  EXPECT_EQ(window["label"], "main");
  EXPECT_EQ(window["title"], "QEP Desktop");
  EXPECT_EQ(window["width"], 1280);
  EXPECT_EQ(window["height"], 900);
  EXPECT_EQ(window["resizable"], true);
  EXPECT_EQ(window["hasIcon"], true);

  // Reloaded while a slow command was answering and a large answer waited to be fetched: the
  // slow command's answer came into the new load, whose own call of the same number was on its
  // way, and was dropped; the old load's held answer was gone, and nothing of it stayed.
  const auto& reload = report["reload"];
  EXPECT_EQ(reload["heldBeforeReload"], 1) << reload.dump();
  EXPECT_EQ(reload["after"]["sameNumber"], true) << reload.dump();
  EXPECT_TRUE(reload["after"]["oldAddress"].contains("error")) << reload.dump();
  EXPECT_GE(reload["droppedAnswers"], 1) << reload.dump();
  // Still on its way, or failed on its own; never settled with the old load's answer.
  const auto& late = reload["late"];
  EXPECT_TRUE(late.is_null() || late.contains("error")) << late.dump();
  EXPECT_EQ(reload["heldAfterReload"], 0) << reload.dump();
}

}  // namespace
