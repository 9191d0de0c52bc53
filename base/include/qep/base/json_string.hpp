#pragma once
// JSON string tokens written and recognised without a JSON tree, for answers that are written
// straight from database rows.
//
// append_string writes exactly what nlohmann's dump() writes for a string with
// error_handler_t::replace and ensure_ascii off, so text written here can stand beside text that
// write_compact_lossy() wrote: `"` and `\` escaped, control characters as \b \f \n \r \t or
// \u00XX (lowercase hex), '/' and non-ASCII characters unescaped, and every ill-formed UTF-8
// sequence (its maximal subpart) replaced by U+FFFD.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qep::base::json {

enum class StringForm {
  json,    // exactly as dump() writes it
  script,  // the same, also escaping U+2028 and U+2029: a string literal for a script
};

// Appends `text` as one quoted string token.
void append_string(std::string& out, std::string_view text, StringForm form = StringForm::json);

// A string token that append_string wrote for well-formed UTF-8 text (StringForm::json).
struct WrittenString {
  std::size_t size = 0;  // bytes of the token, both quotes included
  bool escaped = false;  // the token holds at least one escape
};

// The string token at the start of `text` when it is written exactly as append_string writes it
// (any other spelling of the same text, e.g. "\u0041" or "\/", is not); nothing otherwise.
[[nodiscard]] std::optional<WrittenString> written_string(std::string_view text);

// The text of a token that written_string accepted.
std::string unescape_written(std::string_view token);

}  // namespace qep::base::json
