/*
 * Decodes UTF-8 one well-formed sequence at a time, from the front or from the back, and builds
 * white-space trimming, blank checks, validation and a code point count on top of that. trim and
 * is_blank stop at the first sequence that does not decode, so trimming never runs past invalid
 * UTF-8. is_valid_utf8 walks the whole input with decode_first.
 */
#include "qep/base/text.hpp"

#include <optional>

namespace qep::base {

namespace {

// One decoded code point and the number of bytes it took, 1 to 4.
struct Decoded {
  char32_t cp;
  std::size_t length;
};

// Decodes one well-formed UTF-8 sequence at the start of `bytes`; nullopt when it is not one.
[[nodiscard]] std::optional<Decoded> decode_first(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The lead byte fixes the length and the payload bits. For example, C3 A9 gives (0x03 << 6) |
  // 0x29 = 0xE9 in 2 bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return std::nullopt;  // continuation byte, C0/C1 overlong lead, or F5..FF
  }
  if (bytes.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // min rejects overlong forms, and the other tests reject values above U+10FFFF and UTF-16
  // surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, length};
}

// Decodes the well-formed sequence that ends `bytes`; nullopt when the last bytes are not one.
[[nodiscard]] std::optional<Decoded> decode_last(std::string_view bytes) {
  const std::size_t size = bytes.size();
  // Steps back over up to three continuation bytes to the nearest lead byte. The sequence decoded
  // there must end exactly at the end of the input, otherwise the tail counts as invalid.
  for (std::size_t length = 1; length <= 4 && length <= size; ++length) {
    const auto b = static_cast<unsigned char>(bytes[size - length]);
    if ((b & 0xC0) == 0x80) continue;  // continuation: the lead lies further back
    auto decoded = decode_first(bytes.substr(size - length));
    if (decoded && decoded->length == length) return decoded;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // Besides the listed code points, U+2000 through U+200A are white space.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim(std::string_view text) {
  while (auto d = decode_first(text)) {
    if (!is_white_space(d->cp)) break;
    text.remove_prefix(d->length);
  }
  while (auto d = decode_last(text)) {
    if (!is_white_space(d->cp)) break;
    text.remove_suffix(d->length);
  }
  return text;
}

bool is_blank(std::string_view text) {
  return trim(text).empty();
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    auto d = decode_first(bytes);
    if (!d) return false;
    bytes.remove_prefix(d->length);
  }
  return true;
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  // Counts bytes that are not of the form 10xxxxxx, which equals the code point count only for
  // valid UTF-8; the input is not checked.
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

}  // namespace qep::base
