// URL serialisation, percent-encoding and the application/x-www-form-urlencoded format.
#include "qep/base/url.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "url_internal.hpp"

namespace qep::base {
namespace url_detail {

// Each test below covers a set that contains the ones tested before it, so a byte returns false at
// the first set it is not in. For example, '/' passes path but is encoded for userinfo, component
// and form. Controls, DEL and non-ASCII bytes are in every set. fragment is decided on its own,
// and special_query only adds the apostrophe to query.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c <= 0x1F || c > 0x7E) return true;
  if (set == EncodeSet::c0_control) return false;
  if (set == EncodeSet::fragment) {
    return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  }
  if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
  if (set == EncodeSet::query) return false;
  if (set == EncodeSet::special_query) return c == '\'';
  if (c == '?' || c == '`' || c == '{' || c == '}') return true;
  if (set == EncodeSet::path) return false;
  if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
      c == '|') {
    return true;
  }
  if (set == EncodeSet::userinfo) return false;
  if ((c >= '$' && c <= '&') || c == '+' || c == ',') return true;
  if (set == EncodeSet::component) return false;
  return c == '!' || (c >= '\'' && c <= ')') || c == '~';
}

// Encodes byte by byte with uppercase hex, so in the path set a space becomes "%20" and 0xE9
// becomes "%E9"; bytes outside the set are copied unchanged.
void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_encode_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

std::string percent_decode(std::string_view text) {
  const auto hex_value = [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' only decodes when two hex digits follow it, so a trailing "%4" or "%zz" stays as
    // written. hex_value folds case with 0x20, so "%2f" and "%2F" both give 2 * 16 + 15 = 47,
    // which is '/'.
    if (text[i] == '%' && i + 2 < text.size() &&
        is_ascii_hex_digit(static_cast<unsigned char>(text[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string replace_invalid_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead <= 0x7F) {
      out += bytes[i++];
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      // E0 and F0 raise the lower bound to exclude overlong forms; ED and F4 lower the upper bound
      // to exclude surrogates and values above U+10FFFF.
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    } else {
      // C0, C1, F5..FF and stray continuation bytes each turn into one U+FFFD of their own.
      out += kReplacement;
      ++i;
      continue;
    }
    // Only the first continuation byte has a narrowed range; a bad byte ends the sequence and
    // is looked at again on its own.
    std::size_t seen = 0;
    while (seen < needed && i + 1 + seen < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[i + 1 + seen]);
      if (next < lower || next > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++seen;
    }
    // A partial sequence costs one U+FFFD for the lead byte plus the continuation bytes accepted
    // so far. "\xE2\x82" at the end gives one U+FFFD, while "\xE0\x80" gives two, because 0x80
    // fails E0's lower bound and is then handled alone.
    if (seen == needed) {
      out.append(bytes.substr(i, needed + 1));
    } else {
      out += kReplacement;
    }
    i += seen + 1;
  }
  return out;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace url_detail

bool Url::is_special() const {
  return url_detail::is_special_scheme(scheme);
}

std::string Url::hostname() const {
  // IPv6 hosts are stored with their brackets, and only for them are the brackets stripped here.
  if (host_kind == HostKind::ipv6 && host.size() >= 2) return host.substr(1, host.size() - 2);
  return host;
}

std::string Url::host_with_port() const {
  if (!port) return host;
  return host + ":" + std::to_string(*port);
}

std::string Url::path_and_query() const {
  if (!query) return path;
  return path + "?" + *query;
}

std::string Url::href_without_fragment() const {
  std::string out = scheme + ":";
  if (host_kind != HostKind::none) {
    out += "//";
    if (has_credentials()) {
      out += username;
      // The colon is left out when the password is empty, so credentials without a password
      // serialise as "user@".
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += host_with_port();
  } else if (!has_opaque_path() && path.starts_with("//")) {
    // Without the marker "/." the first (empty) segment would read back as a host.
    out += "/.";
  }
  out += path_and_query();
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment) out += "#" + *fragment;
  return out;
}

std::vector<std::pair<std::string, std::string>> Url::query_pairs() const {
  if (!query) return {};
  return form_urldecode(*query);
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Invalid UTF-8 is replaced before encoding. A space becomes '+' and every other byte goes
  // through the form set, so "a b&c" gives "a+b%26c".
  for (const char c : url_detail::replace_invalid_utf8(text)) {
    if (c == ' ') {
      out += '+';
    } else {
      url_detail::append_percent_encoded(out, std::string_view(&c, 1), url_detail::EncodeSet::form);
    }
  }
  return out;
}

std::string form_urlencode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Pairs are joined with '&' as name=value; an empty name and value still yield "=".
    if (!out.empty()) out += '&';
    out += form_urlencode(name);
    out += '=';
    out += form_urlencode(value);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view text) {
  const auto decode = [](std::string_view part) {
    // '+' turns into a space before percent-decoding, so an encoded "%2B" still comes out as '+'.
    std::string plus_as_space(part);
    for (char& c : plus_as_space) {
      if (c == '+') c = ' ';
    }
    return url_detail::replace_invalid_utf8(url_detail::percent_decode(plus_as_space));
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // Empty sequences between '&' are skipped, and the first '=' splits name from value: "a=1&&b"
  // gives ("a","1") and ("b",""), and empty text gives no pairs. After the last sequence, start
  // moves one past the end, which stops the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view sequence = text.substr(start, end - start);
    if (!sequence.empty()) {
      const std::size_t equals = sequence.find('=');
      if (equals == std::string_view::npos) {
        pairs.emplace_back(decode(sequence), "");
      } else {
        pairs.emplace_back(decode(sequence.substr(0, equals)), decode(sequence.substr(equals + 1)));
      }
    }
    start = end + 1;
  }
  return pairs;
}

}  // namespace qep::base
