/*
 * Reads an HTTP date in any of three layouts (IMF-fixdate, RFC 850, asctime) into a SystemTime,
 * and writes a time in the IMF-fixdate layout. A Cursor consumes the text piece by piece, and each
 * reader yields raw Parts only when its whole layout matches to the end of the text.
 * parse_http_date tries the readers in turn and resolves the RFC 850 two-digit year against `now`.
 * to_time then checks the ranges, the calendar date and the weekday, and clamps the result to what
 * the clock holds.
 */
#include "qep/base/http_date.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <tuple>

namespace qep::base {

namespace {

using namespace std::chrono;

// Indexed like weekday::c_encoding(): Sunday is 0.
constexpr std::array<std::string_view, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
// Same order as kDayNames, so a long name's index is also its c_encoding() weekday; only the RFC
// 850 reader uses it.
constexpr std::array<std::string_view, 7> kLongDayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
// Index 0 is January: the readers add 1 to reach the 1..12 month, and the writer subtracts 1.
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Differences with the current time must not overflow the clock's nanosecond count.
const std::int64_t kLimitSeconds =
    duration_cast<seconds>(system_clock::duration::max()).count() / 2;

// Holds the values as read, without range checks; to_time validates them. In the RFC 850 layout
// `year` stays 0..99 until it is resolved.
struct Parts {
  int weekday = 0;  // 0 = Sunday
  int day = 0;
  int month = 0;  // 1..12
  int year = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  // Consumes `s` only on a full match; on a mismatch nothing is consumed.
  bool literal(std::string_view s) {
    if (!rest_.starts_with(s)) return false;
    rest_.remove_prefix(s.size());
    return true;
  }

  // Exactly `n` ASCII digits.
  [[nodiscard]] std::optional<int> digits(std::size_t n) {
    // The prefix is removed only after all `n` digits are read, so a short text or a non-digit
    // fails without moving the cursor.
    if (rest_.size() < n) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = rest_[i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    rest_.remove_prefix(n);
    return value;
  }

  // Index of the name that the text continues with (names are compared case-sensitively).
  [[nodiscard]] std::optional<int> name(std::span<const std::string_view> names) {
    // The first name that the text begins with is taken; no name in these tables is a prefix of
    // another, so their order does not change the result.
    for (std::size_t i = 0; i < names.size(); ++i)
      if (literal(names[i])) return static_cast<int>(i);
    return std::nullopt;
  }

  // hour ":" minute ":" second, two digits each.
  bool time_of_day(Parts& p) {
    // `p` is written only when all three fields are read, though the cursor may already have moved
    // past some of them on failure.
    auto h = digits(2);
    if (!h || !literal(":")) return false;
    auto m = digits(2);
    if (!m || !literal(":")) return false;
    auto s = digits(2);
    if (!s) return false;
    p.hour = *h;
    p.minute = *m;
    p.second = *s;
    return true;
  }

  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// "Sun, 06 Nov 1994 08:49:37 GMT"
[[nodiscard]] std::optional<Parts> read_imf_fixdate(std::string_view text) {
  Cursor c(text);
  Parts p;
  // Each piece must match in turn and the whole text must be consumed. "Sun, 06 Nov 1994 08:49:37
  // GMT" gives weekday 0, day 6, month index 10 (stored as 11) and year 1994.
  auto wd = c.name(kDayNames);
  if (!wd || !c.literal(", ")) return std::nullopt;
  auto day = c.digits(2);
  if (!day || !c.literal(" ")) return std::nullopt;
  auto month = c.name(kMonthNames);
  if (!month || !c.literal(" ")) return std::nullopt;
  auto year = c.digits(4);
  if (!year || !c.literal(" ") || !c.time_of_day(p) || !c.literal(" GMT") || !c.done())
    return std::nullopt;
  p.weekday = *wd;
  p.day = *day;
  p.month = *month + 1;
  p.year = *year;
  return p;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; the year holds only its two digits here.
[[nodiscard]] std::optional<Parts> read_rfc850(std::string_view text) {
  Cursor c(text);
  Parts p;
  auto wd = c.name(kLongDayNames);
  if (!wd || !c.literal(", ")) return std::nullopt;
  auto day = c.digits(2);
  if (!day || !c.literal("-")) return std::nullopt;
  auto month = c.name(kMonthNames);
  if (!month || !c.literal("-")) return std::nullopt;
  auto year = c.digits(2);
  if (!year || !c.literal(" ") || !c.time_of_day(p) || !c.literal(" GMT") || !c.done())
    return std::nullopt;
  p.weekday = *wd;
  p.day = *day;
  p.month = *month + 1;
  p.year = *year;
  return p;
}

// "Sun Nov  6 08:49:37 1994" (the day is two digits, or a space and one digit)
[[nodiscard]] std::optional<Parts> read_asctime(std::string_view text) {
  Cursor c(text);
  Parts p;
  auto wd = c.name(kDayNames);
  if (!wd || !c.literal(" ")) return std::nullopt;
  auto month = c.name(kMonthNames);
  if (!month || !c.literal(" ")) return std::nullopt;
  // An extra space means a one-digit day, as in "Nov  6"; otherwise two digits are required, so
  // "Nov 06" is read as well.
  auto day = c.literal(" ") ? c.digits(1) : c.digits(2);
  if (!day || !c.literal(" ") || !c.time_of_day(p) || !c.literal(" ")) return std::nullopt;
  auto year = c.digits(4);
  if (!year || !c.done()) return std::nullopt;
  p.weekday = *wd;
  p.day = *day;
  p.month = *month + 1;
  p.year = *year;
  return p;
}

using CivilTuple = std::tuple<int, int, int, int, int, int>;

// The full year of a two-digit RFC 850 year: the one within 50 years of `now`, a date more than
// 50 years ahead being read as the century before.
int resolve_two_digit_year(const Parts& p, SystemTime now) {
  const auto now_seconds = floor<seconds>(now);
  const auto now_days = floor<days>(now_seconds);
  const year_month_day today{now_days};
  const hh_mm_ss clock_time{now_seconds - now_days};
  // Tuples compare field by field from the year down, so this orders civil times without
  // converting them.
  const CivilTuple current{static_cast<int>(today.year()),
                           static_cast<int>(static_cast<unsigned>(today.month())),
                           static_cast<int>(static_cast<unsigned>(today.day())),
                           static_cast<int>(clock_time.hours().count()),
                           static_cast<int>(clock_time.minutes().count()),
                           static_cast<int>(clock_time.seconds().count())};
  auto shifted = [&](int y) { return CivilTuple{y, p.month, p.day, p.hour, p.minute, p.second}; };
  // With now in mid-2024, century is 2000; an RFC 850 year of 94 gives y = 2094, and since
  // 2044-11-06 already lies after now, 1994 is returned. A year of 30 gives 2030: 1980 is not
  // after now and 2080 is not before it, so 2030 stands.
  const int century = static_cast<int>(today.year()) / 100 * 100;
  int y = century + p.year;
  if (shifted(y - 50) > current) return y - 100;
  // Near the end of a century, e.g. now in December 2099 and a year of 01, y = 2001 and 2051 lies
  // behind now, so 2101 is returned.
  if (shifted(y + 50) <= current) return y + 100;
  return y;
}

[[nodiscard]] std::optional<SystemTime> to_time(const Parts& p) {
  // Second 60 is accepted only as a leap second at 23:59; the sum below then lands on the next
  // day's 00:00:00.
  if (p.hour > 23 || p.minute > 59 || p.second > 60) return std::nullopt;
  if (p.second == 60 && !(p.hour == 23 && p.minute == 59)) return std::nullopt;
  const year_month_day date{year{p.year}, month{static_cast<unsigned>(p.month)},
                            day{static_cast<unsigned>(p.day)}};
  // Rejects days the month does not have (31 Feb), and day or month 0.
  if (!date.ok()) return std::nullopt;
  const sys_days date_days{date};
  // The weekday must agree with the date: "Mon, 06 Nov 1994 ..." fails because that date is a
  // Sunday.
  if (weekday{date_days}.c_encoding() != static_cast<unsigned>(p.weekday)) return std::nullopt;
  const seconds total =
      date_days.time_since_epoch() + hours{p.hour} + minutes{p.minute} + seconds{p.second};
  // A real date beyond what the clock holds still lies far ahead (or far back): saturate.
  const seconds held{std::clamp(total.count(), -kLimitSeconds, kLimitSeconds)};
  // Clamping to half the clock's range in seconds keeps the conversion to the clock's finer ticks
  // from overflowing, and leaves room to subtract the current time.
  return SystemTime{duration_cast<system_clock::duration>(held)};
}

}  // namespace

std::optional<SystemTime> parse_http_date(std::string_view text, SystemTime now) {
  // The layouts differ before their first separator, so at most one reader matches; a matched text
  // that fails validation yields nullopt without trying the others.
  if (auto p = read_imf_fixdate(text)) return to_time(*p);
  if (auto p = read_rfc850(text)) {
    p->year = resolve_two_digit_year(*p, now);
    return to_time(*p);
  }
  if (auto p = read_asctime(text)) return to_time(*p);
  return std::nullopt;
}

std::string format_http_date(SystemTime time) {
  // floor rounds toward negative infinity, so a time before 1970 falls in the right second and day
  // instead of the following one.
  const auto whole = floor<seconds>(time);
  const auto date_days = floor<days>(whole);
  const year_month_day date{date_days};
  const hh_mm_ss clock_time{whole - date_days};
  char buffer[64];
  // %04d sets only a minimum width: years outside 0..9999 print with more digits or a sign, which
  // the 64-byte buffer still holds.
  std::snprintf(
      buffer, sizeof buffer, "%s, %02u %s %04d %02d:%02d:%02d GMT",
      kDayNames[weekday{date_days}.c_encoding()].data(), static_cast<unsigned>(date.day()),
      kMonthNames[static_cast<unsigned>(date.month()) - 1].data(), static_cast<int>(date.year()),
      static_cast<int>(clock_time.hours().count()), static_cast<int>(clock_time.minutes().count()),
      static_cast<int>(clock_time.seconds().count()));
  return buffer;
}

}  // namespace qep::base
