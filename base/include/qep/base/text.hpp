#pragma once
// Unicode-aware text helpers. Texts are UTF-8 byte strings; invalid sequences are never repaired.
#include <cstddef>
#include <string_view>

namespace qep::base {

// True for a code point with the Unicode White_Space property (U+200B is not one).
bool is_white_space(char32_t cp);

// Trims White_Space characters from both ends. Invalid UTF-8 at an end stops the trim there.
std::string_view trim(std::string_view text);

// True when nothing is left after trimming (the empty text is blank).
bool is_blank(std::string_view text);

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Number of UTF-8 bytes, i.e. text.size(); spelled out where a limit counts bytes.
inline std::size_t utf8_byte_length(std::string_view text) {
  return text.size();
}

// Number of code points of valid UTF-8 text (for invalid input: the count of lead bytes).
std::size_t count_code_points(std::string_view text);

}  // namespace qep::base
