#pragma once
// Strict JSON reading and compact writing over nlohmann-json.
//
// parse_strict refuses what the library would silently accept: NUL bytes, a byte-order mark,
// repeated keys at any depth, nesting beyond a cap, anything after the value. Record readers
// (Fields) check the JSON kind and the range of each field themselves, because get<T>() wraps
// and truncates.
//
// Messages follow the usual record-reader wording and never carry a position:
//   "missing field `cv`", "duplicate field `a`",
//   "unknown field `x`, expected `cv`" (one key), "... expected `a` or `b`" (two keys),
//   "... expected one of `a`, `b`, `c`" (more), "unknown field `x`, there are no fields",
//   "invalid type: string \"1\", expected u8", "invalid value: integer `-1`, expected u32",
//   "unknown variant `EN`, expected `en` or `zh-TW`",
//   "invalid length 1, expected struct ExpectedContext with 2 elements",
//   and for malformed text "trailing characters", "EOF while parsing a value",
//   "recursion limit exceeded", "invalid NUL byte", "number out of range", "expected value" (e.g. a
//   byte-order mark), or the parser's own short explanation ("invalid literal", "invalid string:
//   ...").
// Type and range errors do not name the field they came from (record readers do not either);
// a caller that wants the key in a message adds it itself.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qep/base/result.hpp"

namespace qep::base::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Containers may nest this deep; one more level is refused.
inline constexpr int kDefaultMaxDepth = 128;

// Parses one JSON value; leading/trailing JSON whitespace allowed, nothing else around it.
// An integer written beyond the 64-bit range is kept as its text, in a value of the binary kind,
// so that readers can quote it ("invalid value: integer `18446744073709551616`, expected u64");
// the writers below put it out as the floating-point number it stands for.
[[nodiscard]] Result<Json> parse_strict(std::string_view text, int max_depth = kDefaultMaxDepth);

// The text as a JSON string, or null when there is none.
inline OrderedJson nullable(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

// Compact text. Invalid UTF-8 in strings is refused (an error), never written.
[[nodiscard]] Result<std::string> write_compact(const OrderedJson& value);
// Compact text that replaces invalid UTF-8 with U+FFFD: only where lossy text is wanted.
std::string write_compact_lossy(const OrderedJson& value);
// The same JSON text without the white space between its tokens: every string, number and
// literal stays byte for byte, and so does the order of keys. Only for text that parse_strict
// accepted.
std::string strip_whitespace(std::string_view json_text);

// Describes a value the way record readers do in messages: `string "abc"`, `integer `-1``,
// `floating point `1.5``, `boolean `true``, `null`, `map`, `sequence`.
std::string describe(const Json& value);

// "invalid type: <describe(value)>, expected <expected>"
std::string invalid_type(const Json& value, std::string_view expected);

// The expected-names list of the messages: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

// Integer readers on a single value. `what` names the expected kind in messages ("u8", "u32",
// "u64", "i64", "u16"). 1.0 and 1e3 are not integers; -1 is not unsigned; 2^64 is an integer
// out of range for every kind.
template <class T>
concept JsonInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;
template <JsonInteger T>
[[nodiscard]] Result<T> integer(const Json& value);

[[nodiscard]] Result<std::string> text(const Json& value);  // a JSON string
[[nodiscard]] Result<bool> boolean(const Json& value);      // true or false

// A string that must be one of `variants` (compared exactly); gives its index.
// "unknown variant `x`, expected `a` or `b`" for another string.
[[nodiscard]] Result<std::size_t> variant(const Json& value,
                                          std::initializer_list<std::string_view> variants);

enum class UnknownKeys { refuse, ignore };
// Whether a record may also be given as a JSON array of its values in declared key order.
enum class ArrayForm { refuse, accept };

// Reads the fields of one JSON object. Repeated keys never reach here (parse_strict refuses
// them); unknown keys are refused or ignored as asked. Only "missing field `k`" names its key.
// A Fields refers to `value`, which must outlive it.
class Fields {
 public:
  // Fails with "invalid type: ..., expected struct <record>" when `value` is not an object
  // (nor, with ArrayForm::accept, an array), and, with UnknownKeys::refuse, with
  // "unknown field `k`, expected ..." for the first key not in `keys`. An array must hold
  // exactly one value per key.
  [[nodiscard]] static Result<Fields> of(const Json& value, std::string_view record,
                                         std::initializer_list<std::string_view> keys,
                                         UnknownKeys unknown = UnknownKeys::refuse,
                                         ArrayForm array_form = ArrayForm::refuse);
  [[nodiscard]] static Result<Fields> of(const Json& value, std::string_view record,
                                         const std::vector<std::string_view>& keys,
                                         UnknownKeys unknown = UnknownKeys::refuse,
                                         ArrayForm array_form = ArrayForm::refuse);

  // The raw value, or nullptr when the key is missing.
  const Json* find(std::string_view key) const;

  // Required values: "missing field `k`" when absent.
  [[nodiscard]] Result<const Json*> require(std::string_view key) const;
  [[nodiscard]] Result<std::string> text(std::string_view key) const;
  [[nodiscard]] Result<bool> boolean(std::string_view key) const;
  template <class T>
  [[nodiscard]] Result<T> integer(std::string_view key) const;
  [[nodiscard]] Result<const Json*> array(std::string_view key) const;   // must be a JSON array
  [[nodiscard]] Result<const Json*> object(std::string_view key) const;  // must be a JSON object

  // Optional text: missing or null is absent.
  [[nodiscard]] Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // Optional integer: missing or null is absent.
  template <class T>
  [[nodiscard]] Result<std::optional<T>> optional_integer(std::string_view key) const;
  // Optional boolean: missing or null is absent.
  [[nodiscard]] Result<std::optional<bool>> optional_boolean(std::string_view key) const;

 private:
  Fields(const Json* value, std::vector<std::string> keys)
      : value_(value), keys_(std::move(keys)) {}
  [[nodiscard]] static Result<Fields> of_span(const Json& value, std::string_view record,
                                              std::span<const std::string_view> keys,
                                              UnknownKeys unknown, ArrayForm array_form);
  const Json* value_;              // an object, or an array in declared key order
  std::vector<std::string> keys_;  // the record's keys, in declared order
};

// ---- template definitions ----

namespace detail {
[[nodiscard]] Result<std::int64_t> signed_in_range(const Json& value, std::int64_t lo,
                                                   std::int64_t hi, std::string_view what);
[[nodiscard]] Result<std::uint64_t> unsigned_in_range(const Json& value, std::uint64_t hi,
                                                      std::string_view what);
template <class T>
constexpr std::string_view name_of() {
  static_assert(sizeof(T) <= 8);
  if constexpr (std::is_unsigned_v<T>) {
    if constexpr (sizeof(T) == 1)
      return "u8";
    else if constexpr (sizeof(T) == 2)
      return "u16";
    else if constexpr (sizeof(T) == 4)
      return "u32";
    else
      return "u64";
  } else {
    if constexpr (sizeof(T) == 1)
      return "i8";
    else if constexpr (sizeof(T) == 2)
      return "i16";
    else if constexpr (sizeof(T) == 4)
      return "i32";
    else
      return "i64";
  }
}
// The message of a field's failed read, as the record reader reports it: unchanged, since the
// reader does not name the field in type or range errors. Kept as the one place to change that.
std::string with_key(std::string_view key, const std::string& message);
}  // namespace detail

template <JsonInteger T>
[[nodiscard]] Result<T> integer(const Json& value) {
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
[[nodiscard]] Result<T> Fields::integer(std::string_view key) const {
  auto v = require(key);
  if (!v) return std::unexpected(v.error());
  auto r = json::integer<T>(**v);
  if (!r) return std::unexpected(detail::with_key(key, r.error()));
  return *r;
}

template <class T>
[[nodiscard]] Result<std::optional<T>> Fields::optional_integer(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<T>{};
  auto r = json::integer<T>(*v);
  if (!r) return std::unexpected(detail::with_key(key, r.error()));
  return std::optional<T>(*r);
}

}  // namespace qep::base::json
