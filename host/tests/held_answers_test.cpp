#include "qep/host/held_answers.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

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

// Characters beyond U+00FF become escapes; the text still reads as the same value.
TEST(HeldAnswers, EscapesOnlyCharactersBeyondLatin1) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {R"({"a":"plain"})", R"({"a":"plain"})"},
      {"[\"caf\xc3\xa9 \xc3\xbf\"]", "[\"caf\xc3\xa9 \xc3\xbf\"]"},
      {"[\"\xc4\x80\"]", R"(["\u0100"])"},
      {"[\"a\xe2\x80\x94"
       "b\"]",
       R"(["a\u2014b"])"},
      {"[\"\xef\xbf\xbf\"]", R"(["\uffff"])"},
      {"[\"\xf0\x9f\x9a\x80!\"]", R"(["\ud83d\ude80!"])"},
      {"{\"k\xe4\xb8\xad\":\"\\\"\xe2\x80\xa8\"}", R"({"k\u4e2d":"\"\u2028"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto escaped = escape_beyond_latin1(c.text);
    EXPECT_EQ(escaped, c.escaped);
    const auto before = base::json::parse_strict(c.text);
    const auto after = base::json::parse_strict(escaped);
    ASSERT_TRUE(before.has_value() && after.has_value());
    EXPECT_EQ(*before, *after);
  }
}

// Inflates raw DEFLATE bytes; nothing when they are not a whole, valid stream.
std::optional<std::string> inflate_raw(const std::string& bytes) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  int result = Z_OK;
  while (result == Z_OK) {
    char buffer[16384];
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    result = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  if (result != Z_STREAM_END || z.avail_in != 0) return std::nullopt;
  return out;
}

// Every text comes out of its deflated reads as the escaped text, whatever the size of the reads,
// with characters of every length astride the blocks the text is escaped in; escaped_size tells
// that text's size beforehand.
TEST(HeldAnswers, ADeflatedAnswerInflatesToTheEscapedText) {
  std::string mixed;
  // Characters of 1 to 4 bytes in a cycle of 13 bytes: over 16 blocks of 64 KiB a block ends at
  // every place in the cycle, inside each character among them.
  while (mixed.size() < (1 << 20) + 13) mixed += "ab\xc3\xa9\xe2\x80\x94\xf0\x9f\x9a\x80\\\"";
  const std::string texts[] = {
      "",
      "[]",
      R"({"jobs":[{"title":"plain"}]})",
      "[\"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x9a\x80\"]",
      "[\"" + mixed + "\"]",
      // Incompressible enough that the deflated bytes outgrow one read.
      [] {
        std::string noise = "[\"";
        std::uint32_t state = 7;
        for (int i = 0; i < 300000; ++i) {
          state = state * 1103515245u + 12345u;
          noise += static_cast<char>('0' + ((state >> 16) % 75));
        }
        return noise + "\"]";
      }(),
  };
  for (const auto& text : texts) {
    const std::string escaped = escape_beyond_latin1(text);
    EXPECT_EQ(escaped_size(text), escaped.size());
    for (const std::size_t read_size :
         {std::size_t{1}, std::size_t{7}, std::size_t{8192}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::to_string(text.size()) + " bytes read " + std::to_string(read_size) +
                   " at a time");
      DeflatedAnswer answer{std::string(text)};
      std::string deflated;
      std::string buffer(read_size, '\0');
      for (;;) {
        const auto got = answer.read(buffer.data(), buffer.size());
        ASSERT_TRUE(got.has_value());
        ASSERT_LE(*got, read_size);
        if (*got == 0) break;
        deflated.append(buffer.data(), *got);
      }
      // Once at its end, it stays there.
      EXPECT_EQ(answer.read(buffer.data(), buffer.size()), std::size_t{0});
      const auto inflated = inflate_raw(deflated);
      ASSERT_TRUE(inflated.has_value());
      EXPECT_TRUE(*inflated == escaped);
    }
  }
}

}  // namespace
}  // namespace qep::host
