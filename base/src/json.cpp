#include "qep/base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_set>
#include <utility>

namespace qep::base::json {

namespace {

constexpr std::string_view kTrailing = "trailing characters";
constexpr std::string_view kEof = "EOF while parsing a value";
constexpr std::string_view kTooDeep = "recursion limit exceeded";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kNul = "invalid NUL byte";
constexpr std::string_view kOutOfRange = "number out of range";
constexpr std::string_view kInvalidUtf8 = "invalid UTF-8 in a string";

// Thrown from the parser callback to abandon a parse; never leaves this file.
struct Refusal {
  std::string message;
};

std::string quoted_name(std::string_view name) {
  std::string out = "`";
  out.append(name);
  out.push_back('`');
  return out;
}

// Shortest round-trip text of a double, laid out as record readers print it:
// 1.0, 0.5, 1e20, 1.8446744073709552e19, 1e-7.
std::string format_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buffer[64];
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
  const char* first = exp_text.data() + (exp_text.front() == '+' ? 1 : 0);
  std::from_chars(first, exp_text.data() + exp_text.size(), exponent);
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // position of the decimal point relative to the digits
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
  const std::string_view what = error.what();
  // "unexpected end of input" contains the other phrase: test it first.
  if (what.find("unexpected end of input") != std::string_view::npos) return std::string(kEof);
  if (what.find("expected end of input") != std::string_view::npos) return std::string(kTrailing);
  // Keep the library's explanation, without its exception tag and position.
  constexpr std::string_view kMarker = "syntax error while parsing ";
  if (auto pos = what.find(kMarker); pos != std::string_view::npos) {
    auto detail = what.substr(pos + kMarker.size());
    if (auto dash = detail.find(" - "); dash != std::string_view::npos) {
      detail = detail.substr(dash + 3);
      // The echoed input may hold any bytes, e.g. invalid UTF-8: leave it out.
      return std::string(detail.substr(0, detail.find("; last read")));
    }
  }
  return std::string(kExpectedValue);
}

}  // namespace

Result<Json> parse_strict(std::string_view text, int max_depth) {
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string(kNul));
  // The library skips a byte-order mark silently; it is not JSON whitespace.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string(kExpectedValue));

  // Keys seen so far in each open object, innermost last.
  std::vector<std::unordered_set<std::string>> open_objects;
  auto callback = [&](int depth, nlohmann::json::parse_event_t event, Json& parsed) -> bool {
    using Event = nlohmann::json::parse_event_t;
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        // `depth` counts the containers already open around this one.
        if (depth >= max_depth) throw Refusal{std::string(kTooDeep)};
        if (event == Event::object_start) open_objects.emplace_back();
        break;
      case Event::object_end:
        open_objects.pop_back();
        break;
      case Event::key: {
        auto& key = parsed.get_ref<const std::string&>();
        if (!open_objects.back().insert(key).second)
          throw Refusal{"duplicate field " + quoted_name(key)};
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
  } catch (const Refusal& refusal) {
    return std::unexpected(refusal.message);
  } catch (const nlohmann::json::parse_error& error) {
    return std::unexpected(parse_error_message(error));
  } catch (const nlohmann::json::out_of_range&) {  // e.g. 1e400
    return std::unexpected(std::string(kOutOfRange));
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(std::string(kExpectedValue));
  }
}

Result<std::string> write_compact(const OrderedJson& value) {
  try {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(std::string(kInvalidUtf8));
  }
}

std::string write_compact_lossy(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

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
  return std::unexpected(invalid_type(value, what));
}

std::string with_key(std::string_view /*key*/, const std::string& message) {
  return message;
}

}  // namespace detail

// ---- Fields ----

Result<Fields> Fields::of(const Json& value, std::string_view record,
                          std::initializer_list<std::string_view> keys, UnknownKeys unknown,
                          ArrayForm array_form) {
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
  std::vector<std::string> own_keys(keys.begin(), keys.end());
  if (value.is_object()) {
    if (unknown == UnknownKeys::refuse) {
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
  return std::unexpected(invalid_type(value, "struct " + std::string(record)));
}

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
