/*
 * Checks how the QEP_SCAN_CONCURRENCY setting is parsed. Some texts yield a worker count and every
 * other text yields the single error sentence. The value is read from the environment on each
 * call, not cached.
 */
#include "scan_pipeline/concurrency.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qep::scan_pipeline {
namespace {

TEST(ScanConcurrency, ParsesDigitsWithAnOptionalPlusFromOneToSixteen) {
  struct Case {
    std::optional<std::string_view> value;
    std::size_t expected;  // 0: the error text
  };
  // Leading zeros and one plus sign are accepted. Zero, values above 16, signs alone or doubled,
  // negatives, spaces and a number too long for any integer all fail. Unset, and bytes that are
  // not valid text, give the default 3.
  const Case cases[] = {
      {std::nullopt, 3},
      {"1", 1},
      {"16", 16},
      {"+16", 16},
      {"016", 16},
      {"+08", 8},
      {"0", 0},
      {"17", 0},
      {"-1", 0},
      {" 3", 0},
      {"3 ", 0},
      {"+", 0},
      {"", 0},
      {"abc", 0},
      {"++3", 0},
      {"99999999999999999999999", 0},
      {std::string_view("\xff"), 3},  // not valid text: treated as unset
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? std::string(*c.value) : "unset");
    auto result = parse_concurrency(c.value);
    if (c.expected == 0) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), "QEP_SCAN_CONCURRENCY must be an integer between 1 and 16");
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, c.expected);
    }
  }
}

// setenv with 1 overwrites, so each call sees the new value; the final unsetenv leaves no setting
// behind for later tests.
TEST(ScanConcurrency, ReadsTheEnvironmentEachTime) {
  setenv("QEP_SCAN_CONCURRENCY", "5", 1);
  EXPECT_EQ(*concurrency(), 5u);
  setenv("QEP_SCAN_CONCURRENCY", "x", 1);
  EXPECT_FALSE(concurrency().has_value());
  unsetenv("QEP_SCAN_CONCURRENCY");
  EXPECT_EQ(*concurrency(), 3u);
}

}  // namespace
}  // namespace qep::scan_pipeline
