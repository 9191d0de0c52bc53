#include "qep/base/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qep::base {
namespace {

TEST(WhiteSpace, ExactlyTheWhiteSpaceProperty) {
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                            0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t cp : white) EXPECT_TRUE(is_white_space(cp)) << std::hex << +cp;
  const char32_t not_white[] = {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,
                                0x9F,   0x180E, 0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF,
                                0x1FFF, 0x202E, 0x2030, 0x205E, 0x2FFF, 0x3001, 'a'};
  for (char32_t cp : not_white) EXPECT_FALSE(is_white_space(cp)) << std::hex << +cp;
}

TEST(Trim, RemovesWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"  abc\t\n", "abc"},
      {"\u00A0\u3000a b\u2029", "a b"},
      {"\u0085x\u205F", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is kept
      {" \u200B ", "\u200B"},
      {"\v\f\r", ""},
      {" \xFF ", "\xFF"},  // invalid bytes stop the trim
      {"\xE2\x80 ", "\xE2\x80"},
      {" \xC0\xA0", "\xC0\xA0"},  // overlong space is not a space
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.input), c.expected) << c.input;
}

TEST(Trim, BlankTexts) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \n\t\u00A0\u2000\u3000"));
  EXPECT_FALSE(is_blank("\u200B"));
  EXPECT_FALSE(is_blank("  .  "));
  EXPECT_FALSE(is_blank(std::string(1, '\0')));
}

TEST(Utf8, Validity) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9", true},              // é
      {"\xE4\xB8\xAD", true},          // 中
      {"\xF0\x9F\x98\x80", true},      // U+1F600
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
      {std::string("a\0b", 3), true},  // NUL is a character
      {"\x80", false},                 // lone continuation
      {"\xC3", false},                 // truncated
      {"\xC0\xAF", false},             // overlong '/'
      {"\xE0\x80\xAF", false},         // overlong
      {"\xED\xA0\x80", false},         // surrogate U+D800
      {"\xF4\x90\x80\x80", false},     // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xE4\xB8", false},
      {"a\xFF", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf8, LengthsCountBytesAndCodePoints) {
  EXPECT_EQ(utf8_byte_length("abc"), 3u);
  EXPECT_EQ(utf8_byte_length("\u4E2D\u6587"), 6u);
  EXPECT_EQ(count_code_points("\u4E2D\u6587"), 2u);
  EXPECT_EQ(count_code_points("a\u00E9\U0001F600"), 3u);
  EXPECT_EQ(count_code_points(""), 0u);
  std::string wide;
  for (int i = 0; i < 100000; ++i) wide += "\u4E2D";
  EXPECT_EQ(utf8_byte_length(wide), 300000u);
  EXPECT_EQ(count_code_points(wide), 100000u);
}

}  // namespace
}  // namespace qep::base
