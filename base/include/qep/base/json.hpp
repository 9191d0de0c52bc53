#pragma once
// Strict JSON reading and compact writing over nlohmann-json.
//
// parse_strict refuses what the library would silently accept: NUL bytes, repeated keys at any
// depth, nesting beyond a cap, anything after the value. Record readers (Fields) check the JSON
// kind and the range of each field themselves, because get<T>() wraps and truncates.
// Messages follow the usual record-reader wording, e.g. "missing field `cv`",
// "duplicate field `a`", "unknown field `x`, expected one of `cv`, `jd`",
// "invalid type: string \"1\", expected u8", "invalid value: integer `-1`, expected u32".
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qep::base::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

template <class T>
using Result = std::expected<T, std::string>;

inline constexpr int kDefaultMaxDepth = 128;

// Parses one JSON value; leading/trailing JSON whitespace allowed, nothing else around it.
Result<Json> parse_strict(std::string_view text, int max_depth = kDefaultMaxDepth);

// Compact text. Invalid UTF-8 in strings is refused (an error), never written.
Result<std::string> write_compact(const OrderedJson& value);
// Compact text that replaces invalid UTF-8 with U+FFFD: only where lossy text is wanted.
std::string write_compact_lossy(const OrderedJson& value);

// Describes a value the way record readers do in messages: `string "abc"`, `integer `-1``,
// `floating point `1.5``, `boolean `true``, `null`, `map`, `sequence`.
std::string describe(const Json& value);

// "invalid type: <describe(value)>, expected <expected>"
std::string invalid_type(const Json& value, std::string_view expected);

// Integer readers on a single value. `what` names the expected kind in messages ("u8", "u32",
// "u64", "i64", "u16", "usize"). 1.0 is not an integer; -1 is not unsigned; 2^64 is not a u64.
template <class T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
Result<T> integer(const Json& value);

Result<std::string> text(const Json& value);  // a JSON string
Result<bool> boolean(const Json& value);       // true or false

enum class UnknownKeys { refuse, ignore };

// Reads the fields of one JSON object. Repeated keys never reach here (parse_strict refuses
// them); unknown keys are refused or ignored as asked. Every accessor names its key in errors.
class Fields {
 public:
  // Fails with "invalid type: ..., expected struct <record>" when `value` is not an object,
  // and, with UnknownKeys::refuse, with "unknown field `k`, expected one of `a`, `b`" (or
  // "expected `a`" for one key, "there are no fields" for none).
  static Result<Fields> of(const Json& value, std::string_view record,
                           std::initializer_list<std::string_view> keys,
                           UnknownKeys unknown = UnknownKeys::refuse);
  static Result<Fields> of(const Json& value, std::string_view record,
                           const std::vector<std::string_view>& keys,
                           UnknownKeys unknown = UnknownKeys::refuse);

  // The raw value, or nullptr when the key is missing.
  const Json* find(std::string_view key) const;

  // Required values: "missing field `k`" when absent.
  Result<const Json*> require(std::string_view key) const;
  Result<std::string> text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  template <class T>
  Result<T> integer(std::string_view key) const;
  Result<const Json*> array(std::string_view key) const;   // must be a JSON array
  Result<const Json*> object(std::string_view key) const;  // must be a JSON object

  // Optional text: missing or null is absent.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // Optional integer: missing or null is absent.
  template <class T>
  Result<std::optional<T>> optional_integer(std::string_view key) const;
  // Optional boolean: missing or null is absent.
  Result<std::optional<bool>> optional_boolean(std::string_view key) const;

 private:
  explicit Fields(const Json* object) : object_(object) {}
  const Json* object_;
};

// ---- template definitions ----

namespace detail {
Result<std::int64_t> signed_in_range(const Json& value, std::int64_t lo, std::int64_t hi,
                                     std::string_view what);
Result<std::uint64_t> unsigned_in_range(const Json& value, std::uint64_t hi,
                                        std::string_view what);
template <class T>
constexpr std::string_view name_of() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, unsigned long long>)
    return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}
std::string with_key(std::string_view key, const std::string& message);
}  // namespace detail

template <class T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
Result<T> integer(const Json& value) {
  if constexpr (std::is_unsigned_v<T>) {
    auto v = detail::unsigned_in_range(value, std::numeric_limits<T>::max(), detail::name_of<T>());
    if (!v) return std::unexpected(v.error());
    return static_cast<T>(*v);
  } else {
    auto v = detail::signed_in_range(value, std::numeric_limits<T>::min(),
                                     std::numeric_limits<T>::max(), detail::name_of<T>());
    if (!v) return std::unexpected(v.error());
    return static_cast<T>(*v);
  }
}

template <class T>
Result<T> Fields::integer(std::string_view key) const {
  auto v = require(key);
  if (!v) return std::unexpected(v.error());
  auto r = json::integer<T>(**v);
  if (!r) return std::unexpected(detail::with_key(key, r.error()));
  return *r;
}

template <class T>
Result<std::optional<T>> Fields::optional_integer(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<T>{};
  auto r = json::integer<T>(*v);
  if (!r) return std::unexpected(detail::with_key(key, r.error()));
  return std::optional<T>(*r);
}

}  // namespace qep::base::json
