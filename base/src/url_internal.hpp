#pragma once
// Pieces shared by the URL parser, the host parser and the serialisers (not installed).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qep/base/url.hpp"

namespace qep::base::url_detail {

// The percent-encode sets of the URL standard, each a superset of the one before it
// (except special_query, which only adds "'" to query).
enum class EncodeSet {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
  form
};

bool in_encode_set(unsigned char byte, EncodeSet set);
void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set);
std::string percent_decode(std::string_view text);

// UTF-8 decoding with U+FFFD for every maximal invalid subsequence, as the Encoding standard's
// decoder does; valid input comes back unchanged. A byte-order mark is kept.
std::string replace_invalid_utf8(std::string_view bytes);

bool is_special_scheme(std::string_view scheme);
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

struct Host {
  HostKind kind = HostKind::none;
  std::string serialized;
};

// The host parser: `opaque` is true for non-special schemes.
[[nodiscard]] std::optional<Host> parse_host(std::string_view input, bool opaque);

inline bool is_ascii_alpha(unsigned char c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
inline bool is_ascii_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}
inline bool is_ascii_hex_digit(unsigned char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

}  // namespace qep::base::url_detail
