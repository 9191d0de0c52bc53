#include "qep/host/held_answers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qep/base/json.hpp"

namespace qep::host {
namespace {

using namespace std::string_literals;

TEST(HeldAnswers, ATextIsTakenOnceByItsToken) {
  HeldAnswers held;
  const std::string text = std::string(1 << 20, 'x') + "\0\xe2\x80\xa8 end"s;
  const auto token = held.hold(std::string(text));
  ASSERT_TRUE(token.has_value());
  const auto other = held.hold("[]");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(held.take(*token), text);
  EXPECT_EQ(held.take(*token), std::nullopt);
  EXPECT_EQ(held.take(*other), "[]");
  EXPECT_EQ(held.take(*other), std::nullopt);
}

TEST(HeldAnswers, TokensAreFreshLowerCaseHexOfAtLeast128Bits) {
  HeldAnswers held;
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const auto token = held.hold("same");
    ASSERT_TRUE(token.has_value());
    EXPECT_GE(token->size() * 4, 128u);
    EXPECT_TRUE(std::all_of(token->begin(), token->end(), [](char c) {
      return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
    })) << *token;
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(HeldAnswers, UnknownAndMalformedTokensGiveNothing) {
  HeldAnswers held;
  const std::string token = *held.hold("kept");
  std::string upper = token;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::string changed = token;
  changed.back() = changed.back() == '0' ? '1' : '0';
  const std::string cases[] = {
      "",
      token.substr(0, token.size() - 1),
      token + "0",
      token + "/",
      "/" + token,
      upper == token ? "G" + token.substr(1) : upper,
      changed,
      std::string(token.size(), 'g'),
      std::string(token.size(), '0'),
      token.substr(0, token.size() - 1) + '\0',
      "../index.html",
  };
  for (const auto& bad : cases) EXPECT_EQ(held.take(bad), std::nullopt) << bad;
  // None of them used the held text up.
  EXPECT_EQ(held.take(token), "kept");
}

TEST(HeldAnswers, ClearDropsEveryHeldText) {
  HeldAnswers held;
  const auto first = held.hold("one");
  const auto second = held.hold("two");
  ASSERT_TRUE(first && second);
  held.clear();
  EXPECT_EQ(held.take(*first), std::nullopt);
  EXPECT_EQ(held.take(*second), std::nullopt);
  const auto after = held.hold("three");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(held.take(*after), "three");
}

// The answer's value put back together from its lines as the page does: the first line with the
// items of every further line appended to the list it names. Nothing when the lines are not as
// they should be.
std::optional<base::json::Json> from_lines(const std::string& text) {
  std::optional<base::json::Json> value;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return std::nullopt;
    auto line = base::json::parse_strict(std::string_view(text).substr(at, end - at));
    at = end + 1;
    if (!line) return std::nullopt;
    if (!value) {
      value = std::move(*line);
      continue;
    }
    if (!line->is_array() || line->empty()) return std::nullopt;
    const auto& name = (*line)[0];
    base::json::Json* list = nullptr;
    if (name.is_null()) list = &*value;
    if (name.is_string() && value->is_object() && value->contains(name.get<std::string>())) {
      list = &(*value)[name.get<std::string>()];
    }
    if (list == nullptr || !list->is_array()) return std::nullopt;
    for (std::size_t item = 1; item < line->size(); ++item) list->push_back((*line)[item]);
  }
  return value;
}

// The joined pieces of every answer are lines of the same value, however the text is spaced out.
TEST(HeldAnswers, AnAnswersPiecesAreLinesOfTheSameValue) {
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
  const std::string texts[] = {
      "[]",
      "{}",
      "\"" + mixed + "\"",
      "12.5",
      R"({"jobs":[{"title":"plain"}]})",
      "[\"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x9a\x80\"]",
      "[\"" + mixed + "\"]",
      many,
      R"( { "count" : 3 , "jobs" : )" + many +
          R"( , "empty" : [ ] , "more" : [ [1] , "]" ] , "x" : {"y":[1]} } )",
      // Strings that end in an escaped backslash, then more items: the quote after the two
      // backslashes ends the string.
      R"(["a\\","b\\\\",{"c\\":"\\"},"\\\"",["\\"],"d"])",
      R"({"jobs":["a\\",1,"]\\"],"next":"\\","more":["x\\\\","y"]})",
      // Spaced out with line breaks everywhere a JSON text may have white space: in the value
      // with its lists emptied, between items and inside them.
      "{\n  \"count\": 2,\n  \"x\": {\n    \"y\": [\n      1\n    ]\n  },\n  \"jobs\": [\n"
      "    {\n      \"id\": 1,\n      \"t\": \"a\\nb\"\n    },\n    [\r\n 2\r\n]\n  ]\n}\n",
      "[\n\"a\"\n,\n\"b\"\n]",
      "\n\"text\"\n",
  };
  const auto joined = [](const AnswerLines& lines) {
    std::string out;
    for (std::size_t index = 0; index < lines.pieces(); ++index) out += lines.piece(index);
    return out;
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    const AnswerLines lines{std::string(text)};
    const std::string served = joined(lines);
    EXPECT_EQ(served.size(), lines.bytes());
    const auto value = from_lines(served);
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(*value == *base::json::parse_strict(text));
  }
  // A long list goes in several lines.
  const std::string lines = joined(AnswerLines{std::string(many)});
  EXPECT_GT(std::count(lines.begin(), lines.end(), '\n'), 2);
}

}  // namespace
}  // namespace qep::host
