/*
 * Generates random version-4 UUIDs from OpenSSL's random source, parses four textual forms into 16
 * bytes, and formats bytes back as lowercase hyphenated text. The four forms are 32 bare hex
 * digits, 36 hyphenated characters, the hyphenated form in braces, and the hyphenated form after a
 * urn:uuid: prefix. Parsing picks the form by total length and hands the hex part to read_hex,
 * which checks hyphen positions and packs two digits per byte. format_uuid is the inverse of that
 * packing.
 */
#include "qep/base/uuid.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace qep::base {

namespace {

// Returns -1 for any non-hex character, which read_hex treats as a parse failure.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 32 hex digits, with hyphens allowed only at the standard positions when `hyphenated`.
[[nodiscard]] std::optional<UuidBytes> read_hex(std::string_view text, bool hyphenated) {
  if (hyphenated) {
    if (text.size() != 36) return std::nullopt;
    for (std::size_t pos : {8u, 13u, 18u, 23u})
      if (text[pos] != '-') return std::nullopt;
  } else if (text.size() != 32) {
    return std::nullopt;
  }
  UuidBytes bytes{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Skipping the hyphens means nibble counts only hex digits, so a valid string ends with nibble
    // at 32.
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) continue;
    int v = hex_value(text[i]);
    if (v < 0) return std::nullopt;
    // Even nibbles fill the high half of a byte and odd ones the low half, so "a5" gives (10 << 4)
    // | 5 = 0xA5; bytes starts zeroed, so OR is enough.
    bytes[nibble / 2] =
        static_cast<std::uint8_t>(bytes[nibble / 2] | (nibble % 2 == 0 ? v << 4 : v));
    ++nibble;
  }
  return bytes;
}

}  // namespace

std::string new_uuid_v4() {
  UuidBytes bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("random source unavailable");
  // Sets the high nibble of byte 6 to 4, the version number.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // Sets the top two bits of byte 8 to binary 10, the RFC 4122 variant.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return format_uuid(bytes);
}

std::optional<UuidBytes> parse_uuid(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  if (text.size() == 32) return read_hex(text, false);
  if (text.size() == 36) return read_hex(text, true);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}')
    return read_hex(text.substr(1, 36), true);
  // 45 is the 9-character prefix plus a 36-character hyphenated form; the prefix match is
  // case-sensitive.
  if (text.size() == 45 && text.substr(0, kUrn.size()) == kUrn)
    return read_hex(text.substr(kUrn.size()), true);
  return std::nullopt;
}

std::string format_uuid(const UuidBytes& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

}  // namespace qep::base
