/*
 * Tests of HeldAnswers, which keeps texts under generated tokens. hold stores a text and returns
 * its token, take hands the text back once and then forgets it, and clear drops everything held.
 * Tokens must be lowercase hex of at least 128 bits and distinct across holds, and take must match
 * only the exact token.
 */
#include "qep/host/held_answers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>

namespace qep::host {
namespace {

using namespace std::string_literals;

TEST(HeldAnswers, ATextIsTakenOnceByItsToken) {
  HeldAnswers held;
  // Over a mebibyte of text followed by an embedded NUL and multi-byte bytes. The s suffix keeps
  // the NUL, and take must return the text unchanged.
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
    // Each hex digit carries four bits, so the size times four is the token's bit count.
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
  // Flips only the last character, so a token that differs in a single place must be refused.
  changed.back() = changed.back() == '0' ? '1' : '0';
  // Near misses of the real token: shortened, lengthened, with a slash on either side, uppercased
  // (or given a non-hex first character if uppercasing changes nothing), one character changed,
  // the wrong alphabet, a trailing NUL, and a path.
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
  // Holding still works after a clear.
  const auto after = held.hold("three");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(held.take(*after), "three");
}

}  // namespace
}  // namespace qep::host
