#include "qep/base/json_string.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "qep/base/text.hpp"

namespace qep::base::json {
namespace {

// The reference: the library's own dump of a string with lossy replacement.
std::string library_dump(const std::string& text) {
  return nlohmann::ordered_json(text).dump(-1, ' ', false,
                                           nlohmann::json::error_handler_t::replace);
}

std::string written(std::string_view text, StringForm form = StringForm::json) {
  std::string out = "prefix:";  // appends, keeping what is there
  append_string(out, text, form);
  return out.substr(7);
}

// Random bytes drawn mostly from the places where writers go wrong: escapes, control
// characters, lead and continuation bytes, truncated and overlong sequences.
std::string random_bytes(std::mt19937& random, std::size_t max_length) {
  static const std::vector<std::string> pieces = {"a",
                                                  "Z",
                                                  " ",
                                                  "/",
                                                  "\"",
                                                  "\\",
                                                  "\x7f",
                                                  std::string(1, '\0'),
                                                  "\b",
                                                  "\f",
                                                  "\n",
                                                  "\r",
                                                  "\t",
                                                  "\x0b",
                                                  "\x1f",
                                                  "\x01",
                                                  "\xc3\xa9",
                                                  "\xe2\x80\xa8",
                                                  "\xe2\x80\xa9",
                                                  "\xf0\x9f\x98\x80",
                                                  "\xef\xbf\xbd",
                                                  "\xef\xbb\xbf",
                                                  "\x80",
                                                  "\xbf",
                                                  "\xc0",
                                                  "\xc1",
                                                  "\xc2",
                                                  "\xe0",
                                                  "\xe0\xa0",
                                                  "\xed",
                                                  "\xed\xa0\x80",
                                                  "\xf0",
                                                  "\xf0\x90",
                                                  "\xf0\x9f\x98",
                                                  "\xf4\x90\x80\x80",
                                                  "\xf5",
                                                  "\xff",
                                                  "\xe0\x80\x80",
                                                  "\xc0\xaf",
                                                  "plain ascii text of some length"};
  std::uniform_int_distribution<std::size_t> length(0, max_length);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out;
  for (std::size_t n = length(random); n > 0; --n) {
    // One in four pieces is a single random byte.
    if (byte(random) < 64) {
      out.push_back(static_cast<char>(byte(random)));
    } else {
      out += pieces[pick(random)];
    }
  }
  return out;
}

TEST(JsonString, WritesWhatTheLibraryWritesForOddText) {
  const std::string cases[] = {
      "",
      "plain",
      "quote \" and backslash \\ and slash /",
      std::string("nul \0 inside", 12),
      "\b\f\n\r\t\x0b\x01\x1f\x7f",
      "caf\xc3\xa9 \xe2\x80\xa8 line \xe2\x80\xa9 para \xf0\x9f\x98\x80 emoji",
      "\x80 lone continuation",
      "\xc0\xaf overlong slash",
      "\xe0\x80\x80 overlong nul",
      "\xed\xa0\x80 surrogate",
      "\xf4\x90\x80\x80 past U+10FFFF",
      "\xf0\x9f\x98 truncated before text",
      "truncated at the end \xf0\x9f\x98",
      "\xf0\x9f\x98\xf0\x9f\x98\x80 truncated before a whole one",
      "\xe2\x80\"",
      "\xff\xfe\xfd",
      std::string(5000, 'x') + "\xe9" + std::string(70, '"'),
  };
  for (const auto& text : cases) {
    EXPECT_EQ(written(text), library_dump(text)) << testing::PrintToString(text);
  }
}

TEST(JsonString, MatchesTheLibraryOnRandomBytes) {
  std::mt19937 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = random_bytes(random, i % 100 == 0 ? 400 : 24);
    ASSERT_EQ(written(text), library_dump(text)) << testing::PrintToString(text);
  }
}

TEST(JsonString, ScriptFormAlsoEscapesLineAndParagraphSeparators) {
  EXPECT_EQ(written("a\xe2\x80\xa8"
                    "b\xe2\x80\xa9"
                    "c",
                    StringForm::script),
            R"("a\u2028b\u2029c")");
  std::mt19937 random(7);
  for (int i = 0; i < 2000; ++i) {
    const std::string text = random_bytes(random, 24);
    std::string expected = library_dump(text);
    for (auto [raw, escape] : {std::pair{"\xe2\x80\xa8", "\\u2028"}, {"\xe2\x80\xa9", "\\u2029"}}) {
      for (auto at = expected.find(raw); at != std::string::npos; at = expected.find(raw, at)) {
        expected.replace(at, 3, escape);
      }
    }
    ASSERT_EQ(written(text, StringForm::script), expected) << testing::PrintToString(text);
  }
}

TEST(WrittenString, RecognisesExactlyWhatTheWriterWrites) {
  std::mt19937 random(99);
  for (int i = 0; i < 5000; ++i) {
    const std::string text = random_bytes(random, 24);
    if (!is_valid_utf8(text)) continue;
    const std::string token = written(text);
    const auto found = written_string(token + ",\"next\"");
    ASSERT_TRUE(found) << token;
    EXPECT_EQ(found->size, token.size());
    EXPECT_EQ(found->escaped, token.find('\\') != std::string::npos);
    EXPECT_EQ(unescape_written(token), text) << token;
  }
}

TEST(WrittenString, RefusesOtherSpellingsAndBrokenTokens) {
  const std::string refused[] = {
      "",
      "plain",
      R"("\u0041")",
      R"("\/")",
      R"("\u001F")",
      R"("\u000a")",
      R"("\u0022")",
      R"("\ud83d\ude00")",
      R"("\x")",
      R"("\u00")",
      "\"raw\ttab\"",
      "\"\xff\"",
      "\"\xf0\x9f\x98\"",
      "\"unterminated",
      "\"ends with a backslash\\",
  };
  for (const auto& token : refused) {
    EXPECT_FALSE(written_string(token)) << testing::PrintToString(token);
  }
}

TEST(WrittenString, AnyAcceptedTokenIsTheWritersOwnSpellingOfWhatItReadsAs) {
  std::mt19937 random(5);
  std::uniform_int_distribution<int> coin(0, 3);
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    // Tokens built from escapes, good and bad, and raw bytes.
    static const char* const pieces[] = {"\\n",  "\\u000b", "\\u000B", "\\u0041", "\\/", "\\\"",
                                         "\\\\", "\\t",     "\\u001f", "\\u0020", "a",   "\xc3\xa9",
                                         "\xc3", "\x01",    "\\b",     "\\u000a", "\\f", "\\r"};
    std::string token = "\"";
    for (int n = coin(random) * 2; n > 0; --n) token += pieces[random() % std::size(pieces)];
    token += "\"";
    const auto found = written_string(token);
    const auto parsed = nlohmann::json::parse(token, nullptr, false);
    if (!found) continue;
    ++accepted;
    ASSERT_FALSE(parsed.is_discarded()) << token;
    EXPECT_EQ(unescape_written(token), parsed.get<std::string>()) << token;
    EXPECT_EQ(library_dump(parsed.get<std::string>()), token);
  }
  EXPECT_GT(accepted, 1000);
}

}  // namespace
}  // namespace qep::base::json
