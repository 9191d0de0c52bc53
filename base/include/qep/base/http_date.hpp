#pragma once
// Strict HTTP-date parsing: IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the obsolete RFC 850
// form ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime ("Sun Nov  6 08:49:37 1994").
#include <chrono>
#include <optional>
#include <string_view>

namespace qep::base {

using SystemTime = std::chrono::system_clock::time_point;

// nullopt for anything that is not exactly one of the three forms or names an impossible
// date or time. Two-digit years of the RFC 850 form follow RFC 7231 (more than 50 years in the
// future is read as the past century), judged against `now`.
std::optional<SystemTime> parse_http_date(std::string_view text,
                                          SystemTime now = std::chrono::system_clock::now());

// IMF-fixdate text of a time (for tests and fakes).
std::string format_http_date(SystemTime time);

}  // namespace qep::base
