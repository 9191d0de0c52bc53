// The scripts that install the page bridge and hand it answers and events, run under Node.js
// against the built page bridge: every value must reach the page as the value of its JSON text.
#include "qep/host/page_message_scripts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qep/base/json.hpp"
#include "qep/testing/node_script.hpp"
#include "qep/testing/temp_dir.hpp"

namespace qep::host {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Installs the page bridge with the host's script, makes one call per expected answer, evaluates
// the host's scripts (written for the page named kPage, which stands for the name the bridge
// drew) and prints what the page received, one line per settled call or event, each value as
// JSON text.
constexpr const char* kPage = R"(
const fs = require('fs');
const [installFile, scriptsFile, calls] = process.argv.slice(1);
globalThis.window = globalThis;
const posted = [];
window.webkit = { messageHandlers: { qep: { postMessage: (text) => posted.push(JSON.parse(text)) } } };
(0, eval)(fs.readFileSync(installFile, 'utf8'));
const bridge = window.__QEP_BRIDGE__;
const page = posted[0].page;
const seen = [];
for (let i = 0; i < Number(calls); i++) {
  bridge.invoke('c', {}).then(
    (value) => seen.push('ok ' + JSON.stringify(value)),
    (error) => seen.push('err ' + JSON.stringify(error)));
}
bridge.registerListener('qep-event', (event) => seen.push('event ' + JSON.stringify(event.payload)));
(async () => {
  for (const script of fs.readFileSync(scriptsFile, 'utf8').split('\n')) {
    if (script === '') continue;
    (0, eval)(script.split('@PAGE@').join(page));
    await new Promise((settled) => setImmediate(settled));  // the call's handlers run first
  }
  process.stdout.write(seen.join('\n'));
})();
)";

// Passed as the page name, so each generated script holds this placeholder; the Node harness
// replaces it with the name the bridge drew before it evaluates the script.
constexpr std::string_view kPageName = "@PAGE@";

// Reads the whole file as bytes. A missing file gives an empty string, which the bridge check
// below catches.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Encodes a text as a JSON string with the lossy writer. The same form serves as a failed reply's
// payload and as its expected line.
std::string lossy(const std::string& text) {
  return base::json::write_compact_lossy(OrderedJson(text));
}

TEST(PageMessageScripts, PageReceivesEveryValueAsItsJsonText) {
  const auto node = testing::find_on_path("node");
  if (!node) GTEST_SKIP() << "node is not on PATH";
  // The macro names the built bridge file.
  const std::string bridge = read_file(QEP_PAGE_BRIDGE_JS);
  ASSERT_FALSE(bridge.empty()) << "build the page bridge first";

  // Texts that break naive embedding: quotes and backslashes, a closing script tag, control bytes
  // with an embedded NUL (kept by the s suffix), line and paragraph separators, multi-byte
  // characters, invalid UTF-8, and a long string ending in a separator.
  const std::string odd[] = {
      "plain",
      "quote \" backslash \\ slash / </script>",
      "nul \0 bell \a tab \t line \n return \r"s,
      "line separator \xe2\x80\xa8 paragraph separator \xe2\x80\xa9",
      "emoji \xf0\x9f\x98\x80 accent \xc3\xa9 CJK \xe4\xb8\xad",
      "invalid \xff\xc0 truncated \xf0\x9f\x98",
      std::string(100000, 'x') + "\xe2\x80\xa8",
  };
  std::vector<std::string> scripts;
  std::vector<std::string> expected;
  std::uint64_t callback = 0;
  // Each text yields three scripts: a successful reply whose object embeds the text, a failed
  // reply carrying the text alone, and an event. Callback numbers run from 1 upward, one for each
  // call the harness makes. Expected lines use the lossy writer's output, so invalid bytes are
  // compared as it wrote them.
  for (const auto& text : odd) {
    OrderedJson value = {{"text", text}, {"list", {1, -2, nullptr, true}}};
    const std::string json = base::json::write_compact_lossy(value);
    scripts.push_back(bridge_reply_script(kPageName, ++callback, true, json));
    expected.push_back("ok " + json);
    scripts.push_back(bridge_reply_script(kPageName, ++callback, false, lossy(text)));
    expected.push_back("err " + lossy(text));
    scripts.push_back(bridge_event_script(EventMessage{"qep-event", json}));
    expected.push_back("event " + json);
  }

  const testing::TempDir temp("qep-bridge");
  const fs::path& dir = temp.path();
  // The bridge is installed with no read-only commands.
  std::ofstream(dir / "install.js", std::ios::binary) << bridge_install_script(bridge, {});
  {
    std::ofstream file(dir / "scripts.js", std::ios::binary);
    for (const auto& script : scripts) {
      // One script per line: no raw line terminator may appear.
      ASSERT_EQ(script.find('\n'), std::string::npos);
      ASSERT_EQ(script.find('\r'), std::string::npos);
      ASSERT_EQ(script.find("\xe2\x80\xa8"), std::string::npos);
      ASSERT_EQ(script.find("\xe2\x80\xa9"), std::string::npos);
      file << script << '\n';
    }
  }
  // The final callback count tells the harness how many calls to start, one per reply script.
  const std::string output = testing::run_node(
      *node, kPage,
      {(dir / "install.js").string(), (dir / "scripts.js").string(), std::to_string(callback)});

  std::vector<std::string> seen;
  // Splits on newlines and keeps the text after the last one. Output with no trailing newline
  // therefore yields every line, and empty output yields one empty line.
  for (std::size_t start = 0; start <= output.size();) {
    const auto end = std::min(output.find('\n', start), output.size());
    seen.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  // On a count mismatch, the first 2000 characters of the output are shown.
  ASSERT_EQ(seen.size(), expected.size()) << output.substr(0, 2000);
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], expected[i]) << i;
}

TEST(PageMessageScripts, InstallsTheBridgeWithTheHostsSettings) {
  // The bridge source is wrapped in parentheses and called with window and a settings object. Its
  // readOnly list is JSON-encoded, with quotes escaped.
  EXPECT_EQ(bridge_install_script("(function (w, s) {})", {"saved_jobs", "a\"b"}),
            R"(((function (w, s) {}))(window, {"readOnly":["saved_jobs","a\"b"]});)");
  EXPECT_EQ(bridge_install_script("f", {}), R"((f)(window, {"readOnly":[]});)");
}

TEST(PageMessageScripts, CarriesThePageTheCallAndTheEventName) {
  // The reply value travels as a JSON string inside the message for the page to parse, and ok
  // becomes a boolean.
  EXPECT_EQ(bridge_reply_script("0a1b", 7, true, R"({"jobs":[]})"),
            R"(window.__QEP_BRIDGE__.receive({"kind":"reply","page":"0a1b","id":7,"ok":true,)"
            R"("json":"{\"jobs\":[]}"});)");
  EXPECT_EQ(bridge_reply_script("0a1b", 8, false, R"("No.")"),
            R"(window.__QEP_BRIDGE__.receive({"kind":"reply","page":"0a1b","id":8,"ok":false,)"
            R"("json":"\"No.\""});)");
  // The page's name is the page's own text: it goes in as a string, whatever it holds.
  EXPECT_EQ(bridge_reply_script("\"</script>\xe2\x80\xa8", 1, true, "null"),
            R"(window.__QEP_BRIDGE__.receive({"kind":"reply","page":"\"</script>\u2028","id":1,)"
            R"("ok":true,"json":"null"});)");
  // An event message carries the event name and its JSON but no page name.
  EXPECT_EQ(bridge_event_script(EventMessage{"scan-pipeline-progress", "null"}),
            R"(window.__QEP_BRIDGE__.receive({"kind":"event",)"
            R"("event":"scan-pipeline-progress","json":"null"});)");
}

TEST(PageMessageScripts, AnAddressReplyCarriesTheCallAndTheUrl) {
  struct Case {
    std::uint64_t callback;
    bool ok;
    std::string url;
    std::size_t text_bytes;
    std::string script;
  };
  const Case cases[] = {
      {7, true, "qep://localhost/__qep/answer/0123456789abcdef0123456789abcdef", 51234567,
       R"(window.__QEP_BRIDGE__.receive({"kind":"reply","page":"p","id":7,"ok":true,)"
       R"("url":"qep://localhost/__qep/answer/0123456789abcdef0123456789abcdef",)"
       R"("length":51234567});)"},
      {18446744073709551615u, false, "qep://localhost/__qep/answer/ff", 0,
       R"(window.__QEP_BRIDGE__.receive({"kind":"reply","page":"p","id":18446744073709551615,)"
       R"("ok":false,)"
       R"("url":"qep://localhost/__qep/answer/ff","length":0});)"},
      {1, true,
       "a\"b\\c\nd\xe2\x80\xa8"
       "e</script>",
       2,
       R"(window.__QEP_BRIDGE__.receive({"kind":"reply","page":"p","id":1,"ok":true,)"
       R"("url":"a\"b\\c\nd\u2028e</script>","length":2});)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge_reply_address_script("p", c.callback, c.ok, c.url, c.text_bytes), c.script)
        << c.url;
  }
}

// Whatever the address holds, the page reads back the same text from the script.
TEST(PageMessageScripts, APageReadsTheUrlBackUnchanged) {
  const auto node = testing::find_on_path("node");
  if (!node) GTEST_SKIP() << "node is not on PATH";
  const std::string urls[] = {
      "qep://localhost/__qep/answer/0123456789abcdef0123456789abcdef",
      "quote \" backslash \\ slash / </script>",
      "nul \0 tab \t line \n return \r"s,
      "line separator \xe2\x80\xa8 paragraph separator \xe2\x80\xa9 emoji \xf0\x9f\x98\x80",
  };
  // Stands in for the bridge: receive records each message re-encoded with JSON.stringify, one
  // line per script.
  constexpr const char* kEcho = R"(
const fs = require('fs');
globalThis.window = { __QEP_BRIDGE__: { receive: (m) => seen.push(JSON.stringify(m)) } };
const seen = [];
for (const script of fs.readFileSync(process.argv[1], 'utf8').split('\n')) {
  if (script !== '') (0, eval)(script);
}
process.stdout.write(seen.join('\n'));
)";
  const testing::TempDir temp("qep-bridge-url");
  const fs::path file = temp.path() / "urls.js";
  {
    std::ofstream out(file, std::ios::binary);
    for (const auto& url : urls) out << bridge_reply_address_script("p", 3, true, url, 9) << '\n';
  }
  const std::string output = testing::run_node(*node, kEcho, {file.string()});
  // Expected lines come from the host's lossy writer with the same key order, so the page's
  // re-encoding must match it byte for byte.
  std::string expected;
  for (const auto& url : urls) {
    if (!expected.empty()) expected += '\n';
    expected += base::json::write_compact_lossy(OrderedJson{
        {"kind", "reply"}, {"page", "p"}, {"id", 3}, {"ok", true}, {"url", url}, {"length", 9}});
  }
  EXPECT_EQ(output, expected);
}

}  // namespace
}  // namespace qep::host
