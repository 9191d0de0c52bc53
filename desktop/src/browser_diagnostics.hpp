#pragma once
// The browser helper's report on one page visit, and the reader of helper answers as JSON.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "qep/base/json.hpp"
#include "qep/base/result.hpp"

namespace qep::browser_diagnostics {

using Json = base::json::Json;
using OrderedJson = base::json::OrderedJson;

struct BrowserDiagnostics {
  std::optional<std::string> engine;
  std::optional<std::string> helperPath;
  std::optional<std::string> configuredUserAgent;
  std::string requestedUrl;
  std::optional<std::string> finalUrl;
  std::optional<std::uint16_t> status;
  std::optional<std::string> retryAfter;
  std::optional<std::string> title;
  std::string stage;
  std::optional<std::string> matchedSignal;
  std::map<std::string, std::string> requestHeaders;  // byte order of the name
  std::optional<std::string> bodyExcerpt;
  std::optional<std::string> errorMessage;

  friend bool operator==(const BrowserDiagnostics&, const BrowserDiagnostics&) = default;
};

// Reads a report given as a JSON object (a member of a helper answer). Unknown members are
// ignored; a failure means the whole answer is unreadable.
[[nodiscard]] Result<BrowserDiagnostics> read_diagnostics(const Json& value);

// All thirteen members in declared order, absent values as null.
OrderedJson to_json(const BrowserDiagnostics& report);

// The same members with keys in ascending byte order (the form inside error texts).
Json to_sorted_json(const BrowserDiagnostics& report);

inline constexpr int kMaxAnswerDepth = 128;

// What to do with a member named twice: answer readers refuse it; the pacing only asks whether
// the text is JSON at all, and there a repeated member keeps its later value.
enum class RepeatedMembers { refuse, keep_last };

// Parses the helper's standard output as one JSON value: JSON white space around it only, no NUL
// bytes, no byte-order mark, nesting capped, and no member named twice in any object, except
// that a header named twice in a report's "requestHeaders" keeps its later value.
[[nodiscard]] Result<Json> parse_helper_output(std::string_view text,
                                               RepeatedMembers repeats = RepeatedMembers::refuse);

}  // namespace qep::browser_diagnostics
