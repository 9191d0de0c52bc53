/*
 * Tests parse_http_date and format_http_date on the three HTTP date forms. These are IMF-fixdate,
 * the RFC 850 form with a full weekday name and a two-digit year, and asctime. Parsing takes a
 * reference time, kNow, which decides the century of two-digit years. Refused inputs differ from
 * the accepted forms in zone, spacing, case, field width or weekday, or give an impossible date.
 * Formatting yields IMF-fixdate, drops parts of a second, and produces text that parses back to
 * the same time.
 */
#include "qep/base/http_date.hpp"

#include <gtest/gtest.h>

namespace qep::base {
namespace {

using namespace std::chrono;

// Builds a UTC time from calendar fields through sys_days, so at(1970, 1, 1, 0, 0, 0) is the
// epoch.
SystemTime at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return SystemTime{sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s}};
}

// The reference instant used to place every two-digit year below.
const SystemTime kNow = at(2026, 12, 13, 14, 0, 0);

TEST(HttpDate, ReadsTheThreeForms) {
  struct Case {
    const char* text;
    SystemTime expected;
  };
  // Against kNow (2026-12-13 14:00), 13-Dec-76 read as 2076 is 14 hours short of 50 years ahead
  // and stays in 2076, while 14-Dec-76 would be past the limit and falls to 1976. A leap second at
  // 23:59:60 reads as the next midnight. asctime takes the day padded with either a space or a
  // zero.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", at(1994, 11, 6, 8, 49, 37)},
      {"Sunday, 06-Nov-94 08:49:37 GMT", at(1994, 11, 6, 8, 49, 37)},
      {"Sun Nov  6 08:49:37 1994", at(1994, 11, 6, 8, 49, 37)},
      {"Sun Nov 06 08:49:37 1994", at(1994, 11, 6, 8, 49, 37)},
      {"Thu, 01 Jan 1970 00:00:00 GMT", at(1970, 1, 1, 0, 0, 0)},
      {"Tue, 29 Feb 2028 23:59:59 GMT", at(2028, 2, 29, 23, 59, 59)},
      {"Sun, 13 Dec 2026 14:00:30 GMT", at(2026, 12, 13, 14, 0, 30)},
      {"Wednesday, 31-Dec-25 23:59:60 GMT", at(2026, 1, 1, 0, 0, 0)},  // leap second
      {"Wed Dec 31 23:59:59 1969", at(1969, 12, 31, 23, 59, 59)},
      // Two-digit years: within 50 years of now, else the century before.
      {"Sunday, 13-Dec-76 00:00:00 GMT", at(2076, 12, 13, 0, 0, 0)},
      {"Tuesday, 14-Dec-76 00:00:00 GMT", at(1976, 12, 14, 0, 0, 0)},
      {"Friday, 01-Jan-99 00:00:00 GMT", at(1999, 1, 1, 0, 0, 0)},
      {"Monday, 01-Jan-35 00:00:00 GMT", at(2035, 1, 1, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    auto parsed = parse_http_date(c.text, kNow);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(HttpDate, RefusesAnythingElse) {
  // The accepted forms have no leeway: exact case, single separating spaces, two-digit day, hour
  // and minute, GMT as the only zone, and a weekday that matches the date.
  const char* refused[] = {
      "",
      "5",
      "Sun, 06 Nov 1994 08:49:37",      // no zone
      "Sun, 06 Nov 1994 08:49:37 UTC",  // wrong zone
      "Sun, 06 Nov 1994 08:49:37 gmt",
      " Sun, 06 Nov 1994 08:49:37 GMT",  // surrounding blanks
      "Sun, 06 Nov 1994 08:49:37 GMT ",
      "Sun, 06 Nov 1994 08:49:37 GMT extra",
      "Sun, 6 Nov 1994 08:49:37 GMT",   // one-digit day
      "Sun, 06 Nov 94 08:49:37 GMT",    // two-digit year in the fixed form
      "Sun, 06 nov 1994 08:49:37 GMT",  // month case
      "sun, 06 Nov 1994 08:49:37 GMT",
      "Sun,06 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 8:49:37 GMT",
      "Sun, 06 Nov 1994 08:49 GMT",
      "Mon, 06 Nov 1994 08:49:37 GMT",  // wrong weekday
      "Sat, 31 Feb 2026 08:49:37 GMT",  // impossible dates and times
      "Sun, 29 Feb 2026 00:00:00 GMT",
      "Sun, 00 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Sun, 06 Nov 1994 08:49:60 GMT",  // a leap second only at 23:59:60
      "Sun, 06 Nov 1994 08:49:61 GMT",
      "Sun, 06 Nov 1994 08:49:37 +0000",
      "Sun, 06 Nov 1994 08:49:37.5 GMT",
      "Sun, 06-Nov-94 08:49:37 GMT",  // short day name in the RFC 850 form
      "Sunday, 06-Nov-1994 08:49:37 GMT",
      "Sunday, 06 Nov 1994 08:49:37 GMT",
      "Sun Nov 6 08:49:37 1994",  // asctime needs two places for the day
      "Sun Nov  6 08:49:37 1994 GMT",
      "Sun Nov  6 08:49:37 94",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_http_date(text, kNow).has_value()) << text;
  // The explicit length of 30 keeps a trailing NUL byte in the view, which is refused like any
  // other trailing character.
  EXPECT_FALSE(parse_http_date(std::string_view("Sun, 06 Nov 1994 08:49:37 GMT\0", 30), kNow));
}

TEST(HttpDate, DatesBeyondTheClockRangeStillReadAsFarAheadOrBehind) {
  const auto far_ahead = parse_http_date("Fri, 31 Dec 9999 23:59:59 GMT", kNow);
  ASSERT_TRUE(far_ahead.has_value());
  // Only the direction and the size of the gap from kNow are checked, more than about 50 years
  // either way, not the exact instant.
  EXPECT_GT(*far_ahead - kNow, hours(24 * 365 * 50));
  const auto far_back = parse_http_date("Sat, 01 Jan 0000 00:00:00 GMT", kNow);
  ASSERT_TRUE(far_back.has_value());
  EXPECT_LT(*far_back - kNow, -hours(24 * 365 * 50));
}

TEST(HttpDate, FormatsImfFixdate) {
  EXPECT_EQ(format_http_date(at(1994, 11, 6, 8, 49, 37)), "Sun, 06 Nov 1994 08:49:37 GMT");
  // The 999 ms are truncated, not rounded up to the next second.
  EXPECT_EQ(format_http_date(at(2026, 1, 1, 0, 0, 0) + milliseconds(999)),
            "Thu, 01 Jan 2026 00:00:00 GMT");
  const SystemTime later = kNow + seconds(30);
  // A whole-second time formats and parses back unchanged.
  EXPECT_EQ(parse_http_date(format_http_date(later), kNow), later);
}

}  // namespace
}  // namespace qep::base
