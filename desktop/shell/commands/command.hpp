#pragma once
// What every command body sees: the application handle and its arguments, read in full before
// the body starts; and what it returns: a JSON value or an error text.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "event_sink.hpp"
#include "qep/base/guarded.hpp"
#include "qep/base/result.hpp"
#include "qep/host/app.hpp"
#include "qep/host/args.hpp"

namespace qep::commands {

using host::Json;
using host::OrderedJson;

// A JSON text that was checked already and goes to the page as it is.
struct JsonText {
  std::string text;
};

// A success value (a JSON value written compactly, or a JSON text passed on) or an error text
// (sent as one JSON string).
using Answer = Result<std::variant<OrderedJson, JsonText>>;

// The argument kinds of the command table.
enum class Kind {
  integer,           // signed 64-bit JSON integer
  count,             // unsigned 64-bit JSON integer
  boolean,           //
  text,              // JSON string
  texts,             // JSON array of strings
  review_language,   // "en" or "zh-TW"
  work_type,         // "fullTime" or "partTimeCasual"
  profile_input,     // {"name","cv","supplemental","language"} or the four values as an array
  expected_context,  // {"evidenceId","language"} or the two values as an array
};

struct ArgSpec {
  std::string_view key;
  Kind kind;
  bool optional = false;  // absent or null reads as none
};

inline constexpr std::string_view kReviewLanguages[] = {"en", "zh-TW"};
inline constexpr std::string_view kWorkTypes[] = {"fullTime", "partTimeCasual"};

// Arguments already read and checked against their shapes; accessors take the shape's key.
// Record kinds come back as JSON objects holding exactly the record's keys.
class Args {
 public:
  // Reads `shapes` in order; the first argument error is returned as its full text.
  [[nodiscard]] static Result<Args> read(const host::Invocation& invocation,
                                         const std::vector<ArgSpec>& shapes);

  std::int64_t integer(std::string_view key) const;
  [[nodiscard]] std::optional<std::int64_t> optional_integer(std::string_view key) const;
  std::uint64_t count(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::string text(std::string_view key) const;
  [[nodiscard]] std::optional<std::string> optional_text(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  // review_language and work_type values, as their words.
  std::string word(std::string_view key) const;
  [[nodiscard]] std::optional<std::string> optional_word(std::string_view key) const;
  const Json& record(std::string_view key) const;

 private:
  const Json& value(std::string_view key) const;
  std::map<std::string, Json, std::less<>> values_;  // absent optional values are not stored
};

struct Call {
  host::AppHandle& app;
  const Args& args;
  // The page load that made the call (host::Origin::load); 0 where there are none.
  std::uint64_t page_load = 0;
};

// Only for standard error: an event that could not reach the page is dropped.
inline constexpr std::string_view kEventNotSent =
    "QEP could not send a progress event to the page.";

// Forwards core progress events to the page; a failed emission does not stop the work.
class PageEvents final : public EventSink {
 public:
  explicit PageEvents(host::AppHandle app) : app_(std::move(app)) {}
  void emit(std::string_view event, const nlohmann::ordered_json& payload) noexcept override {
    // Deliberately ignored beyond the report: the page may be gone, the work goes on.
    (void)base::guarded(kEventNotSent, [&] { app_.emit(event, payload); });
  }

 private:
  host::AppHandle app_;
};

}  // namespace qep::commands
