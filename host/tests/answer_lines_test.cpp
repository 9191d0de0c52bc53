// The lines of held answers, read back under Node.js by the built page bridge and its answer
// worker, as the window's page reads them: every text must reach the page as the engine's own
// JSON.parse reads it, or be refused as JSON.parse refuses it.
#include "qep/host/answer_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "qep/testing/node_script.hpp"
#include "qep/testing/temp_dir.hpp"

namespace qep::host {
namespace {

namespace fs = std::filesystem;

std::string joined(const AnswerLines& lines) {
  std::string out;
  for (std::size_t index = 0; index < lines.pieces(); ++index) out += lines.piece(index);
  return out;
}

// The lines of a body, each without its line break; the text after the last one, if any, last.
std::vector<std::string> split(const std::string& body) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t end = std::min(body.find('\n', at), body.size());
    lines.push_back(body.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// For each texts/N.json and its lines in lines/N, one output line: what JSON.parse makes of the
// text and what the page bridge's caller gets from the lines, each as JSON.stringify writes it
// (so keys in their order) or "refused", then the token of the earlier answer the call named, with
// tabs between. Where lines/eN is there, an equal read-only call answered with those lines comes
// first, and the page holds what it got. The bridge runs as the window runs it, its worker on a
// scope of its own fetching the lines 8 KiB at a time, as WebKit reads them.
constexpr const char* kReadBack = R"(
const fs = require('fs');
const [bridgeFile, dir, count] = process.argv.slice(1);
globalThis.window = globalThis;
globalThis.location = { href: 'qep://localhost/' };
let workerSource;
URL.createObjectURL = (blob) => { workerSource = blob; return 'blob:answer-worker'; };
const fetchLines = async (url) => {
  const bytes = fs.readFileSync(dir + '/lines/' + new URL(url).pathname.split('/').pop());
  return new Response(new ReadableStream({
    start(controller) {
      for (let at = 0; at < bytes.length; at += 8192) controller.enqueue(bytes.subarray(at, at + 8192));
      controller.close();
    },
  }));
};
globalThis.Worker = class {
  constructor() {
    this.scope = {
      onmessage: null,
      postMessage: (piece) => {
        const data = structuredClone(piece);
        setImmediate(() => this.onmessage({ data }));
      },
    };
    this.started = workerSource.text().then((source) => new Function('self', 'fetch', source)(this.scope, fetchLines));
  }
  postMessage(message) { this.started.then(() => this.scope.onmessage({ data: message })); }
  terminate() { this.scope.postMessage = () => {}; }
};
const posted = [];
window.webkit = { messageHandlers: { qep: { postMessage: (text) => posted.push(JSON.parse(text)) } } };
(0, eval)('(' + fs.readFileSync(bridgeFile, 'utf8') + ')')(window, { readOnly: ['c'] });
const bridge = window.__QEP_BRIDGE__;
const page = posted[0].page;
const refused = (read) => { try { return JSON.stringify(read()); } catch { return 'refused'; } };
const held = [];
// The call with `args`, answered with lines/`file`.
const ask = async (args, file) => {
  const call = bridge.invoke('c', args);
  await new Promise(setImmediate);
  const sent = posted.at(-1);
  bridge.receive({ kind: 'reply', page, id: sent.id, ok: true, url: 'qep://localhost/answers/' + file, length: 0 });
  const got = await call.then((value) => (held.push(value), JSON.stringify(value)), () => 'refused');
  return [got, sent.earlier ?? ''];
};
(async () => {
  const out = [];
  for (let n = 0; n < Number(count); n++) {
    const text = fs.readFileSync(dir + '/texts/' + n + '.json', 'utf8');
    if (fs.existsSync(dir + '/lines/e' + n)) await ask({ n }, 'e' + n);
    const [got, named] = await ask({ n }, String(n));
    out.push(refused(() => JSON.parse(text)) + '\t' + got + '\t' + named);
  }
  process.stdout.write(out.join('\n'));
})();
)";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Answers for kReadBack, in a folder of their own: each one's text and lines, and the lines of
// the earlier answer its call names, if any.
class ReadBack {
 public:
  explicit ReadBack(const char* name) : temp_(name) {
    fs::create_directories(temp_.path() / "texts");
    fs::create_directories(temp_.path() / "lines");
  }

  void add(const std::string& text, const std::string& lines,
           const std::optional<std::string>& earlier_lines = std::nullopt) {
    const std::string n = std::to_string(count_++);
    const fs::path& dir = temp_.path();
    if (earlier_lines) std::ofstream(dir / "lines" / ("e" + n), std::ios::binary) << *earlier_lines;
    std::ofstream(dir / "texts" / (n + ".json"), std::ios::binary) << text;
    std::ofstream(dir / "lines" / n, std::ios::binary) << lines;
  }

  // A row per answer, in order: what JSON.parse makes of the text, what the page's caller gets,
  // and the token the call named.
  std::vector<std::array<std::string, 3>> run(const fs::path& node, const fs::path& bridge) const {
    std::vector<std::array<std::string, 3>> rows;
    for (const auto& line : split(testing::run_node(
             node, kReadBack, {bridge.string(), temp_.path().string(), std::to_string(count_)}))) {
      const std::size_t first = line.find('\t');
      const std::size_t second = line.find('\t', first + 1);
      EXPECT_NE(second, std::string::npos) << line.substr(0, 200);
      if (second == std::string::npos) {
        rows.emplace_back();
        continue;
      }
      rows.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1),
                      line.substr(second + 1)});
    }
    return rows;
  }

 private:
  testing::TempDir temp_;
  std::size_t count_ = 0;
};

struct Case {
  std::string text;
  // What the page gets, as JSON.stringify writes it, or "refused"; empty where JSON.parse alone
  // says (a long text).
  std::string page;
  // Lines before the last, where the case is about which lists get lines.
  std::optional<std::size_t> lines;
};

TEST(AnswerLines, ThePageReadsTheLinesAsTheEngineReadsTheText) {
  const auto node = testing::find_on_path("node");
  if (!node) GTEST_SKIP() << "node is not on PATH";
  const std::string bridge_js = read_file(QEP_PAGE_BRIDGE_JS);
  ASSERT_FALSE(bridge_js.empty()) << "build the page bridge first";
  const fs::path bridge_file = QEP_PAGE_BRIDGE_JS;

  std::string mixed;
  // Characters of 1 to 4 bytes, longer than a line's items.
  while (mixed.size() < AnswerLines::kLineItemBytes + 13) {
    mixed += "ab\xc3\xa9\xe2\x80\x94\xf0\x9f\x9a\x80\\\"";
  }
  std::string many = "[";
  for (int i = 0; i < 5000; ++i) {
    many += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) +
            R"(,"text":"[item] \"quoted\" {x} \\ \u2028 caf)" + "\xc3\xa9" +
            R"(","list":[1,[2],{"a":[]}]})";
  }
  many += "]";
  const Case cases[] = {
      {"[]", "[]", 1},
      {"{}", "{}", 1},
      {"12.5", "12.5", 1},
      {"\"" + mixed + "\"", "", 1},
      {R"({"jobs":[{"title":"plain"}]})", R"({"jobs":[{"title":"plain"}]})", 2},
      {"[\"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x9a\x80\"]", "", 2},
      {"[\"" + mixed + "\"]", "", 2},
      {many, "", std::nullopt},
      {R"( { "count" : 3 , "jobs" : )" + many +
           R"( , "empty" : [ ] , "more" : [ [1] , "]" ] , "x" : {"y":[1]} } )",
       "", std::nullopt},
      // Strings that end in an escaped backslash, then more items: the quote after the two
      // backslashes ends the string.
      {R"(["a\\","b\\\\",{"c\\":"\\"},"\\\"",["\\"],"d"])", "", 2},
      {R"({"jobs":["a\\",1,"]\\"],"next":"\\","more":["x\\\\","y"]})", "", 3},
      // A repeated key: its last value, in the place of its first; a list only once no later
      // member replaces it, and lines only for that one.
      {R"({"a":[1,2],"b":0,"a":[3]})", R"({"a":[3],"b":0})", 2},
      {R"({"a":[1,2],"a":5})", R"({"a":5})", 1},
      {R"({"a":5,"a":[1],"b":[]})", R"({"a":[1],"b":[]})", 2},
      {R"({"a":[1],"a":{"x":[2]},"a":[3],"a":null})", R"({"a":null})", 1},
      {R"({"b":[1],"a":[2],"b":[3],"a":"x"})", R"({"b":[3],"a":"x"})", 2},
      {R"([{"a":[1],"a":[2]},{"a":3,"a":[4]}])", R"([{"a":[2]},{"a":[4]}])", 2},
      // Keys written differently are the same key once read.
      {R"({"a":[1],"\u0061":[2],"b":[3]})", R"({"a":[2],"b":[3]})", 3},
      {R"({"\u0061":[1],"a":[2]})", R"({"a":[2]})", 2},
      {R"({"a\"b":[1],"a\u0022b":[2],"a\\b":[3]})", R"({"a\"b":[2],"a\\b":[3]})", 3},
      {"{\"\\ud83d\\ude80\":[1],\"\xf0\x9f\x9a\x80\":[2],\"\\ud83d\":[3]}",
       "{\"\xf0\x9f\x9a\x80\":[2],\"\\ud83d\":[3]}", 3},
      {R"({"\/":[1],"/":[2],"\n":[3],"\u000a":[4]})", R"({"/":[2],"\n":[4]})", 3},
      // Keys that read as numbers come first, in their order, as the engine orders them.
      {R"({"b":[1],"2":[2],"1":[3],"2":[4]})", R"({"1":[3],"2":[4],"b":[1]})", 4},
      {R"({"__proto__":[1],"x":[],"__proto__":[2]})", R"({"__proto__":[2],"x":[]})", 2},
      // Spaced out with line breaks everywhere a JSON text may have white space: in the value
      // with its lists emptied, between items and inside them.
      {"{\n  \"count\": 2,\n  \"x\": {\n    \"y\": [\n      1\n    ]\n  },\n  \"jobs\": [\n"
       "    {\n      \"id\": 1,\n      \"t\": \"a\\nb\"\n    },\n    [\r\n 2\r\n]\n  ]\n}\n",
       R"({"count":2,"x":{"y":[1]},"jobs":[{"id":1,"t":"a\nb"},[2]]})", 2},
      {"[\n\"a\"\n,\n\"b\"\n]", R"(["a","b"])", 2},
      {"\n\"text\"\n", R"("text")", 1},
      {"\n[\n]\n", "[]", 1},
      // A raw control character in a string is no JSON, wherever the string stands: a line break
      // among them, which the lines keep rather than read as a space.
      {"{\"jobs\":[\"a\nb\"]}", "refused", std::nullopt},
      {"{\"jobs\":[{\"t\":\"a\nb\"}]}", "refused", std::nullopt},
      {"{\"t\":\"a\nb\",\"jobs\":[1]}", "refused", std::nullopt},
      {"{\"a\nb\":[1]}", "refused", std::nullopt},
      {"[\"a\nb\"]", "refused", std::nullopt},
      {"\"a\nb\"", "refused", std::nullopt},
      {"[\"a\tb\"]", "refused", std::nullopt},
      {"{\"jobs\":[\"a\rb\"]}", "refused", std::nullopt},
      {std::string("[\"a\0b\"]", 7), "refused", std::nullopt},
      // A list that a later member replaces gets no line, yet JSON.parse refuses the whole text
      // when its items are no JSON.
      {R"({"a":[tru],"a":[1]})", "refused", std::nullopt},
      {"{\"a\":[\"x\ty\"],\"a\":[1]}", "refused", std::nullopt},
      {"{\"a\":[\"x\x01y\"],\"a\":[1]}", "refused", std::nullopt},
      {std::string("{\"a\":[\"x\0y\"],\"a\":[1]}", 19), "refused", std::nullopt},
      {R"({"a":[["\x"]],"a":[1]})", "refused", std::nullopt},
      {R"({"a":[{"k" 1}],"a":[1]})", "refused", std::nullopt},
      // Where that check is stricter than JSON.parse, the text reaches the page whole and reads
      // as the engine reads it.
      {R"({"a":["\ud800",1e400],"a":[1]})", R"({"a":[1]})", 1},
      {"{\"a\":[\"\xff\"],\"a\":[1]}", R"({"a":[1]})", 1},
      {R"({"a":[{"k":[1],"k":2}],"a":[1]})", R"({"a":[1]})", 2},
      // ... and so does one that white space with line breaks ends.
      {"{\"a\":[1e400],\"a\":[1]}\n", R"({"a":[1]})", 1},
      {"\r\n{\"a\":[\"\\ud800\"],\n\"a\":[1]} \r\n\t\n", R"({"a":[1]})", 1},
      // A byte order mark before the text, which the engine's decoder drops at a line's start.
      {"\xef\xbb\xbf[1]", "refused", std::nullopt},
      {"\xef\xbb\xbf{\"a\":[1]}", "refused", std::nullopt},
      {"\xef\xbb\xbf"
       "12",
       "refused", std::nullopt},
      {"\xef\xbb\xbf\"x\"", "refused", std::nullopt},
      {" \xef\xbb\xbf[1]", "refused", std::nullopt},
      // Not JSON at all.
      {"", "refused", std::nullopt},
      {"[1,]", "refused", std::nullopt},
      {"{\"a\":[1]}\n[2]", "refused", std::nullopt},
  };

  ReadBack back("qep-answer-lines");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    const AnswerLines lines{std::string(c.text)};
    const std::string body = joined(lines);
    EXPECT_EQ(body.size(), lines.bytes());
    // Every line ends with a line break, and the last one counts those before it (but where a
    // string holds a raw line break, which cuts its line).
    ASSERT_TRUE(body.ends_with('\n'));
    const auto split_lines = split(body);
    if (c.page != "refused") {
      EXPECT_EQ(split_lines.back(), std::to_string(split_lines.size() - 1));
    }
    if (c.lines) {
      EXPECT_EQ(split_lines.size() - 1, *c.lines);
    }
    back.add(c.text, body);
  }
  // A long list goes in several lines.
  EXPECT_GT(split(joined(AnswerLines{std::string(many)})).size(), 3u);

  const auto read = back.run(*node, bridge_file);
  ASSERT_EQ(read.size(), std::size(cases));
  for (std::size_t n = 0; n < read.size(); ++n) {
    SCOPED_TRACE(cases[n].text.substr(0, 80));
    const auto& [parsed, page, named] = read[n];
    EXPECT_EQ(page, parsed);
    EXPECT_EQ(named, "");
    if (!cases[n].page.empty()) {
      EXPECT_EQ(parsed, cases[n].page);
    }
  }
}

// An answer to a read-only call whose earlier answer the page holds: an item whose text is that of
// an item of the earlier list of the same name goes as a kept line, a run of them at consecutive
// places as one, and the page fills them in from what it holds.
TEST(AnswerLines, ItemsOfTheEarlierAnswerGoAsKeptRunsThatThePageFillsIn) {
  const auto node = testing::find_on_path("node");
  if (!node) GTEST_SKIP() << "node is not on PATH";
  const fs::path bridge_file = QEP_PAGE_BRIDGE_JS;
  ASSERT_FALSE(read_file(bridge_file).empty()) << "build the page bridge first";

  const std::string a = R"({"id":1,"ad":"caf\u00e9 \"a\""})";
  const std::string b = R"({"id":2,"ad":["b",{"x":null}]})";
  const std::string c = "{\"id\":3,\"ad\":\"\xe2\x80\x94\"}";
  const std::string jobs = "{\"jobs\":[" + a + "," + b + "," + c + "],\"total\":3}";
  struct KeptCase {
    const char* name;
    // The earlier answer as the page got it; none: the call names none.
    std::optional<std::string> earlier;
    std::string text;
    // The lines, and how many items they keep.
    std::string lines;
    std::size_t kept;
  };
  const KeptCase cases[] = {
      {"all kept", jobs, jobs, "{\"jobs\":[],\"total\":3}\n{\"kept\":[\"jobs\",0,3]}\n2\n", 3},
      {"one changed in the middle", jobs,
       "{\"jobs\":[" + a + R"(,{"id":2,"ad":["b",{"x":0}]},)" + c + "],\"total\":3}",
       "{\"jobs\":[],\"total\":3}\n{\"kept\":[\"jobs\",0,1]}\n"
       R"(["jobs",{"id":2,"ad":["b",{"x":0}]}])"
       "\n{\"kept\":[\"jobs\",2,1]}\n4\n",
       2},
      {"a new one first", jobs, "{\"total\":4,\"jobs\":[{\"id\":4}," + a + "," + b + "," + c + "]}",
       "{\"total\":4,\"jobs\":[]}\n[\"jobs\",{\"id\":4}]\n{\"kept\":[\"jobs\",0,3]}\n3\n", 3},
      {"reordered", jobs, "{\"jobs\":[" + c + "," + a + "," + b + "],\"total\":3}",
       "{\"jobs\":[],\"total\":3}\n{\"kept\":[\"jobs\",2,1]}\n{\"kept\":[\"jobs\",0,2]}\n3\n", 3},
      // Items are kept only from the list of the same name, as written.
      {"a list of another name", "{\"jobs\":[" + a + "],\"tags\":[" + b + "]}",
       "{\"jobs\":[" + b + "," + a + "],\"tags\":[" + b + "],\"\\u006aobs\":[" + a + "]}",
       "{\"jobs\":[],\"tags\":[],\"\\u006aobs\":[]}\n{\"kept\":[\"tags\",0,1]}\n[\"\\u006aobs\"," +
           a + "]\n3\n",
       1},
      {"a repeated one", "[" + a + "," + a + "," + b + "]",
       "[" + a + "," + a + "," + a + "," + b + "]",
       "[]\n{\"kept\":[null,0,2]}\n{\"kept\":[null,0,1]}\n{\"kept\":[null,2,1]}\n4\n", 4},
      // The same value written otherwise is another text.
      {"written otherwise", "[" + a + "]", R"([{"id":1, "ad":"caf\u00e9 \"a\""}])",
       "[]\n[null,{\"id\":1, \"ad\":\"caf\\u00e9 \\\"a\\\"\"}]\n2\n", 0},
      {"no earlier answer", std::nullopt, jobs,
       "{\"jobs\":[],\"total\":3}\n[\"jobs\"," + a + "," + b + "," + c + "]\n2\n", 0},
  };

  ReadBack back("qep-answer-lines-kept");
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    ItemDigests earlier;
    std::optional<std::string> earlier_lines;
    if (each.earlier)
      earlier_lines = joined(AnswerLines{std::string(*each.earlier), nullptr, earlier});
    ItemDigests digests;
    const AnswerLines lines{std::string(each.text), each.earlier ? &earlier : nullptr, digests};
    EXPECT_EQ(joined(lines), each.lines);
    EXPECT_EQ(lines.kept_items(), each.kept);
    // The digests of every item the page gets, kept or not, for the answer after this one.
    std::size_t items = 0;
    for (const auto& [name, list] : digests.lists) items += list.size();
    const auto value = nlohmann::json::parse(each.text);
    std::size_t gets = value.is_array() ? value.size() : 0;
    if (value.is_object()) {
      for (const auto& member : value) gets += member.is_array() ? member.size() : 0;
    }
    EXPECT_EQ(items, gets);
    back.add(each.text, joined(lines), earlier_lines);
  }

  const auto read = back.run(*node, bridge_file);
  ASSERT_EQ(read.size(), std::size(cases));
  for (std::size_t n = 0; n < read.size(); ++n) {
    SCOPED_TRACE(cases[n].name);
    const auto& [parsed, page, named] = read[n];
    EXPECT_NE(parsed, "refused");
    EXPECT_EQ(page, parsed);
    // The call named the earlier answer (its token, the last part of its address) when there was
    // one.
    EXPECT_EQ(named, cases[n].earlier ? "e" + std::to_string(n) : "");
  }
}

// Once most items went as kept lines, the lines hold only their own bytes, not the answer's text.
TEST(AnswerLines, HoldOnlyTheirOwnBytesWhereMostItemsWentAsKeptLines) {
  const auto list = [](int changed) {
    std::string text = "{\"jobs\":[";
    for (int i = 0; i < 2000; ++i) {
      text += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i == changed ? -1 : i) +
              ",\"ad\":\"" + std::string(1000, 'a') + "\"}";
    }
    return text + "]}";
  };
  const std::string first = list(-1);
  ItemDigests earlier;
  const AnswerLines whole{std::string(first), nullptr, earlier};
  EXPECT_GE(whole.held_bytes(), first.size());
  ItemDigests digests;
  const std::string next = list(700);
  const AnswerLines lines{std::string(next), &earlier, digests};
  EXPECT_EQ(lines.kept_items(), 1999u);
  EXPECT_EQ(lines.pieces(), 1u);
  EXPECT_LT(lines.held_bytes(), next.size() / 100);
  EXPECT_EQ(joined(lines), "{\"jobs\":[]}\n{\"kept\":[\"jobs\",0,700]}\n[\"jobs\"," +
                               next.substr(next.find("{\"id\":-1"), 1017) +
                               "]\n{\"kept\":[\"jobs\",701,1299]}\n4\n");
}

}  // namespace
}  // namespace qep::host
