/*
 * Reads JSON strictly and writes it compactly, with errors worded the way record readers word
 * theirs, and pulls typed fields out of records. parse_strict rejects NUL bytes and a byte-order
 * mark, then drives the nlohmann parser's event interface into StrictBuilder. The builder
 * assembles the value, refuses repeated keys and nesting past a cap, and keeps integer literals
 * beyond 64 bits as tagged binary values holding their digits. describe, the range checks and the
 * writers recognise that tag. Fields wraps an object, or an array read by position against a key
 * list, and its accessors return "missing field" or "invalid type" messages.
 */
#include "qep/base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

namespace qep::base::json {

namespace {

// Fixed error texts shared by the parse entry point and the builder.
constexpr std::string_view kTrailing = "trailing characters";
constexpr std::string_view kEof = "EOF while parsing a value";
constexpr std::string_view kTooDeep = "recursion limit exceeded";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kNul = "invalid NUL byte";
constexpr std::string_view kOutOfRange = "number out of range";
constexpr std::string_view kInvalidUtf8 = "invalid UTF-8 in a string";

// An integer literal beyond the 64-bit range, which the library reads as a floating-point number,
// is kept as its text: a binary value with this subtype (JSON text never yields binary values).
constexpr std::uint64_t kWideIntegerSubtype = 0x7165'7069;

// Views the bytes of a kept wide integer as characters; any other value, including binary data
// with another or no subtype, gives nullopt.
template <class J>
[[nodiscard]] std::optional<std::string_view> wide_integer_text(const J& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kWideIntegerSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// "-123": what the library turns into a floating-point number only when it is out of range.
bool is_integer_literal(std::string_view text) {
  // A lone "-" fails because the text is then empty, and "1.0" or "1e5" fail on their non-digits,
  // so only integer-shaped literals are kept as text.
  if (text.starts_with('-')) text.remove_prefix(1);
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::string quoted_name(std::string_view name) {
  // Wraps a name in backticks, e.g. `id`, as used in every field and variant message.
  std::string out = "`";
  out.append(name);
  out.push_back('`');
  return out;
}

// Shortest round-trip text of a double, laid out as record readers print it:
// 1.0, 0.5, 1e20, 1.8446744073709552e19, 1e-7.
std::string format_float(double v) {
  // NaN and the infinities are written as words, since the digit layout below cannot express them.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buffer[64];
  // Scientific form without a precision gives the shortest digits that read back to the same
  // double, e.g. "1.2345e+02".
  auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  const auto exp_text = sci.substr(e_pos + 1);
  // from_chars does not accept a leading '+', so it is skipped, while a '-' is left for it to
  // read.
  const char* first = exp_text.data() + (exp_text.front() == '+' ? 1 : 0);
  std::from_chars(first, exp_text.data() + exp_text.size(), exponent);
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // position of the decimal point relative to the digits
  // Worked cases: 1.0 gives digits "1", kk 1, hence "1.0"; 123.45 gives "12345", kk 3, hence
  // "123.45"; 0.5 gives "5", kk 0, hence "0.5"; 1e20 has kk 21 > 16 and becomes "1e20"; 1e-7 has
  // kk -6 and becomes "1e-7".
  if (kk >= length && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits.front());
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

// A string as record readers quote it: double quotes, backslash escapes for quotes,
// backslashes and control characters.
std::string quote_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          char escaped[16];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", b);
          out += escaped;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string invalid_value(const Json& value, std::string_view expected) {
  std::string out = "invalid value: ";
  out += describe(value);
  out += ", expected ";
  out.append(expected);
  return out;
}

// Maps the library's parse error to the reader's short wording.
std::string parse_error_message(const nlohmann::json::parse_error& error) {
  // Only the message text is examined; the error's byte position is not used.
  const std::string_view what = error.what();
  // "unexpected end of input" contains the other phrase: test it first.
  if (what.find("unexpected end of input") != std::string_view::npos) return std::string(kEof);
  if (what.find("expected end of input") != std::string_view::npos) return std::string(kTrailing);
  // Keep the library's explanation, without its exception tag and position.
  constexpr std::string_view kMarker = "syntax error while parsing ";
  // Keeps the part after " - " and before "; last read", e.g. "invalid literal", dropping the tag,
  // position and echoed input.
  if (auto pos = what.find(kMarker); pos != std::string_view::npos) {
    auto detail = what.substr(pos + kMarker.size());
    if (auto dash = detail.find(" - "); dash != std::string_view::npos) {
      detail = detail.substr(dash + 3);
      // The echoed input may hold any bytes, e.g. invalid UTF-8: leave it out.
      return std::string(detail.substr(0, detail.find("; last read")));
    }
  }
  // Any message that fits no known pattern gets the generic wording.
  return std::string(kExpectedValue);
}

// Builds the value from the parser's events (which carry each number's text), refusing repeated
// keys and nesting beyond the cap on the way.
class StrictBuilder {
 public:
  explicit StrictBuilder(int max_depth) : max_depth_(max_depth) {}

  // Each event handler returns true to let the parse go on; false stops it, and result() then
  // reports error_.
  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  // The library calls this, with the literal's text, also for an integer it could not hold in 64
  // bits, e.g. 18446744073709551616; such a literal is stored as tagged binary so its exact digits
  // survive.
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    if (!is_integer_literal(text)) return put(Json(value));
    return put(Json::binary(Json::binary_t::container_type(text.begin(), text.end()),
                            kWideIntegerSubtype));
  }
  bool string(Json::string_t& value) { return put(Json(std::move(value))); }
  // JSON text never produces binary events, so one is treated as a bad value.
  bool binary(Json::binary_t& /*value*/) { return refuse(std::string(kExpectedValue)); }
  bool start_object(std::size_t /*elements*/) { return open(Json::object()); }
  bool key(Json::string_t& name) {
    // open_.back() is the object being filled, because keys come only inside objects; in
    // {"a":1,"a":2} the second "a" finds the first already placed and is refused as duplicate
    // field `a`.
    if (open_.back()->contains(name)) return refuse("duplicate field " + quoted_name(name));
    key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*elements*/) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& error) {
    // Syntax errors keep a trimmed library message, and out-of-range numbers get their own
    // wording.
    if (const auto* syntax = dynamic_cast<const nlohmann::json::parse_error*>(&error)) {
      error_ = parse_error_message(*syntax);
    } else if (dynamic_cast<const nlohmann::json::out_of_range*>(&error) != nullptr) {
      error_ = std::string(kOutOfRange);  // e.g. 1e400
    } else {
      error_ = std::string(kExpectedValue);
    }
    return false;
  }

  [[nodiscard]] Result<Json> result(bool parsed) {
    // Falls back to the generic message when the parse stopped without any handler recording one.
    if (!parsed) return std::unexpected(error_.empty() ? std::string(kExpectedValue) : error_);
    return std::move(root_);
  }

 private:
  // Places a value where the parse stands; answers the place.
  Json* place(Json value) {
    // With no container open, the value is the whole document.
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    // Inserts under the key recorded by the preceding key event.
    Json& slot = container[key_];
    slot = std::move(value);
    return &slot;
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  // max_depth is how many containers may be nested: with 2, "[[1]]" passes (0 and then 1 open
  // before each), while "[[[1]]]" is refused at the third '['.
  bool open(Json container) {
    // Counts the containers already open around this one.
    if (static_cast<int>(open_.size()) >= max_depth_) return refuse(std::string(kTooDeep));
    // The stored pointer stays valid while this container is open: values go only into it or
    // deeper, so its parent is not changed until it closes.
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    // The parser pairs each end event with a start, so open_ is not empty here.
    open_.pop_back();
    return true;
  }
  bool refuse(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // The nesting cap given at construction.
  int max_depth_;
  // The value under construction; result() moves it out.
  Json root_;
  std::vector<Json*> open_;  // the open containers, innermost last
  std::string key_;          // the key of the value to come, inside an object
  std::string error_;
};

// Wide integers go out as the floating-point numbers that the library reads them as.
bool holds_wide_integer(const OrderedJson& value) {
  // Searches arrays' elements and objects' values recursively; a scalar is checked directly.
  if (value.is_structured()) {
    return std::ranges::any_of(value, [](const OrderedJson& v) { return holds_wide_integer(v); });
  }
  return wide_integer_text(value).has_value();
}

// Rewrites each wide integer in place as the nearest double, e.g. 18446744073709551616 as
// 1.8446744073709552e19.
void widen_to_float(OrderedJson& value) {
  if (value.is_structured()) {
    for (auto& member : value) widen_to_float(member);
  } else if (auto text = wide_integer_text(value)) {
    double number = 0;
    std::from_chars(text->data(), text->data() + text->size(), number);
    value = number;
  }
}

std::string dump_compact(const OrderedJson& value, OrderedJson::error_handler_t handler) {
  // A copy is made only when a wide integer is present; otherwise the value is dumped as it is,
  // with no indentation and non-ASCII text left unescaped.
  if (!holds_wide_integer(value)) return value.dump(-1, ' ', false, handler);
  OrderedJson copy = value;
  widen_to_float(copy);
  return copy.dump(-1, ' ', false, handler);
}

}  // namespace

Result<Json> parse_strict(std::string_view text, int max_depth) {
  // A NUL anywhere in the text is refused before the parser sees it.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string(kNul));
  // The library skips a byte-order mark silently; it is not JSON whitespace.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string(kExpectedValue));

  StrictBuilder builder(max_depth);
  try {
    // Strict mode requires the input to hold one value and nothing after it.
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder,
                                        nlohmann::json::input_format_t::json, /*strict=*/true,
                                        /*ignore_comments=*/false);
    return builder.result(parsed);
  } catch (const nlohmann::json::exception&) {
    // Library exceptions that bypass the parse_error event still become the generic message.
    return std::unexpected(std::string(kExpectedValue));
  }
}

Result<std::string> write_compact(const OrderedJson& value) {
  try {
    // The strict handler throws on invalid UTF-8 in a string, which becomes the UTF-8 message.
    return dump_compact(value, OrderedJson::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(std::string(kInvalidUtf8));
  }
}

std::string write_compact_lossy(const OrderedJson& value) {
  // Invalid UTF-8 is replaced with U+FFFD, so this form always yields text.
  return dump_compact(value, OrderedJson::error_handler_t::replace);
}

// Drops JSON whitespace outside strings, tracking escapes so that \" does not end a string: { "a"
// : "b c" } becomes {"a":"b c"}. The input is assumed to be well-formed JSON.
std::string strip_whitespace(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  bool in_string = false;
  bool escaped = false;
  for (const char c : json_text) {
    if (in_string) {
      out.push_back(c);
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out.push_back(c);
      in_string = c == '"';
    }
  }
  return out;
}

// A kept wide integer is described as an integer with its own digits, matching how a native
// integer is described.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + format_float(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + quote_string(value.get_ref<const std::string&>());
    case Json::value_t::object:
      return "map";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::binary:
      if (auto text = wide_integer_text(value)) return "integer `" + std::string(*text) + "`";
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "unexpected value";
}

std::string invalid_type(const Json& value, std::string_view expected) {
  std::string out = "invalid type: ";
  out += describe(value);
  out += ", expected ";
  out.append(expected);
  return out;
}

// Examples: {a} gives `a`; {a, b} gives `a` or `b`; {a, b, c} gives one of `a`, `b`, `c`.
std::string one_of(std::span<const std::string_view> names) {
  if (names.empty()) return {};
  if (names.size() == 1) return quoted_name(names[0]);
  if (names.size() == 2) return quoted_name(names[0]) + " or " + quoted_name(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted_name(names[i]);
  }
  return out;
}

Result<std::string> text(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<bool> boolean(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

// The answer is the position in `variants` of an exact, case-sensitive match.
Result<std::size_t> variant(const Json& value, std::initializer_list<std::string_view> variants) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  const auto& s = value.get_ref<const std::string&>();
  const auto it = std::find(variants.begin(), variants.end(), s);
  if (it != variants.end()) return static_cast<std::size_t>(it - variants.begin());
  std::string message = "unknown variant " + quoted_name(s) + ", ";
  if (variants.size() == 0) return std::unexpected(message + "there are no variants");
  return std::unexpected(
      message + "expected " +
      one_of(std::span<const std::string_view>(variants.begin(), variants.size())));
}

namespace detail {

Result<std::int64_t> signed_in_range(const Json& value, std::int64_t lo, std::int64_t hi,
                                     std::string_view what) {
  // A non-negative literal arrives as unsigned; a negative `hi` admits none of them. With lo -128
  // and hi 127, an unsigned 200 is an invalid value.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (hi < 0 || u > static_cast<std::uint64_t>(hi))
      return std::unexpected(invalid_value(value, what));
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) {
    const auto i = value.get<std::int64_t>();
    if (i < lo || i > hi) return std::unexpected(invalid_value(value, what));
    return i;
  }
  // A wide integer lies outside every 64-bit range, so it is reported as a bad value and not as a
  // wrong type.
  if (wide_integer_text(value)) return std::unexpected(invalid_value(value, what));
  return std::unexpected(invalid_type(value, what));
}

Result<std::uint64_t> unsigned_in_range(const Json& value, std::uint64_t hi,
                                        std::string_view what) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > hi) return std::unexpected(invalid_value(value, what));
    return u;
  }
  if (value.is_number_integer()) {  // a signed integer, e.g. one built in code
    const auto i = value.get<std::int64_t>();
    if (i < 0 || static_cast<std::uint64_t>(i) > hi)
      return std::unexpected(invalid_value(value, what));
    return static_cast<std::uint64_t>(i);
  }
  if (wide_integer_text(value)) return std::unexpected(invalid_value(value, what));
  return std::unexpected(invalid_type(value, what));
}

// The message is returned unchanged; the key is not added.
std::string with_key(std::string_view /*key*/, const std::string& message) {
  return message;
}

}  // namespace detail

// ---- Fields ----

Result<Fields> Fields::of(const Json& value, std::string_view record,
                          std::initializer_list<std::string_view> keys, UnknownKeys unknown,
                          ArrayForm array_form) {
  // Both overloads forward to of_span.
  return of_span(value, record, std::span<const std::string_view>(keys.begin(), keys.size()),
                 unknown, array_form);
}

Result<Fields> Fields::of(const Json& value, std::string_view record,
                          const std::vector<std::string_view>& keys, UnknownKeys unknown,
                          ArrayForm array_form) {
  return of_span(value, record, std::span<const std::string_view>(keys), unknown, array_form);
}

Result<Fields> Fields::of_span(const Json& value, std::string_view record,
                               std::span<const std::string_view> keys, UnknownKeys unknown,
                               ArrayForm array_form) {
  // Keys are copied into owned strings, but the Fields keeps a pointer to `value`, which must
  // outlive it.
  std::vector<std::string> own_keys(keys.begin(), keys.end());
  if (value.is_object()) {
    if (unknown == UnknownKeys::refuse) {
      // The first key that is not in the list stops the check with an unknown-field error.
      for (const auto& [key, member] : value.items()) {
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        std::string message = "unknown field " + quoted_name(key) + ", ";
        if (keys.empty()) return std::unexpected(message + "there are no fields");
        return std::unexpected(message + "expected " + one_of(keys));
      }
    }
    return Fields(&value, std::move(own_keys));
  }
  if (array_form == ArrayForm::accept && value.is_array()) {
    const std::size_t n = value.size();
    // The array must have exactly one element per key: with keys {x, y}, [1] gives "invalid length
    // 1, expected struct P with 2 elements", and [1,2,3] asks for fewer elements.
    if (n < keys.size()) {
      return std::unexpected("invalid length " + std::to_string(n) + ", expected struct " +
                             std::string(record) + " with " + std::to_string(keys.size()) +
                             (keys.size() == 1 ? " element" : " elements"));
    }
    if (n > keys.size()) {
      return std::unexpected("invalid length " + std::to_string(n) +
                             ", expected fewer elements in array");
    }
    return Fields(&value, std::move(own_keys));
  }
  // Anything else, including an array when the array form is not accepted, is a wrong type.
  return std::unexpected(invalid_type(value, "struct " + std::string(record)));
}

// An object is searched by name; an array is indexed by the key's position in the key list.
const Json* Fields::find(std::string_view key) const {
  if (value_->is_object()) {
    const auto it = value_->find(std::string(key));
    return it == value_->end() ? nullptr : &*it;
  }
  const auto it = std::find(keys_.begin(), keys_.end(), key);
  if (it == keys_.end()) return nullptr;
  const auto index = static_cast<std::size_t>(it - keys_.begin());
  return index < value_->size() ? &(*value_)[index] : nullptr;
}

Result<const Json*> Fields::require(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return std::unexpected("missing field " + quoted_name(key));
  return v;
}

Result<std::string> Fields::text(std::string_view key) const {
  auto v = require(key);
  if (!v) return std::unexpected(v.error());
  auto r = json::text(**v);
  if (!r) return std::unexpected(detail::with_key(key, r.error()));
  return r;
}

Result<bool> Fields::boolean(std::string_view key) const {
  auto v = require(key);
  if (!v) return std::unexpected(v.error());
  auto r = json::boolean(**v);
  if (!r) return std::unexpected(detail::with_key(key, r.error()));
  return r;
}

Result<const Json*> Fields::array(std::string_view key) const {
  auto v = require(key);
  // A missing field's error is passed on unchanged.
  if (!v) return v;
  if (!(*v)->is_array())
    return std::unexpected(detail::with_key(key, invalid_type(**v, "a sequence")));
  return v;
}

Result<const Json*> Fields::object(std::string_view key) const {
  auto v = require(key);
  if (!v) return v;
  if (!(*v)->is_object()) return std::unexpected(detail::with_key(key, invalid_type(**v, "a map")));
  return v;
}

Result<std::optional<std::string>> Fields::optional_text(std::string_view key) const {
  const Json* v = find(key);
  // An absent field and a null one both give an empty optional; any other non-string value is an
  // error.
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  auto r = json::text(*v);
  if (!r) return std::unexpected(detail::with_key(key, r.error()));
  return std::optional<std::string>(std::move(*r));
}

Result<std::optional<bool>> Fields::optional_boolean(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<bool>{};
  auto r = json::boolean(*v);
  if (!r) return std::unexpected(detail::with_key(key, r.error()));
  return std::optional<bool>(*r);
}

}  // namespace qep::base::json
