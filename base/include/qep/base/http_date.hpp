#pragma once
// Strict HTTP-date parsing: IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the obsolete RFC 850
// form ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime ("Sun Nov  6 08:49:37 1994").
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qep::base {

using SystemTime = std::chrono::system_clock::time_point;

// nullopt for anything that is not exactly one of the three forms (names are case-sensitive,
// no surrounding blanks), names an impossible date or time (31 Feb, hour 24, minute 60), or
// names a weekday that is not the date's own. A leap second is accepted only as 23:59:60 and
// read as the following midnight. Two-digit years of the RFC 850 form follow RFC 9110 (more
// than 50 years in the future is read as the past century), judged against `now`. Dates more
// than about 146 years from 1970 are held at that distance, so that differences with now cannot
// overflow yet such a date still reads as far ahead (or far back).
[[nodiscard]] std::optional<SystemTime> parse_http_date(
    std::string_view text, SystemTime now = std::chrono::system_clock::now());

// IMF-fixdate text of a time, whole seconds rounded down (for tests and fakes).
std::string format_http_date(SystemTime time);

}  // namespace qep::base
