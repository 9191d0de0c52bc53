// Host parsing of the URL standard: domains (with UTS #46 for non-ASCII names), IPv4 in all its
// number forms, IPv6 with compressed serialisation, and opaque hosts of non-special schemes.
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url_internal.hpp"

namespace qep::base::url_detail {
namespace {

// Bytes refused in every kind of non-IPv6 host, opaque or domain.
bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domains also refuse C0 controls, '%' and DEL; this is checked on the result of IDNA mapping.
bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Always returns at least one part. A trailing dot leaves an empty last part, so "a." gives "a"
// and "", and "" gives one empty part.
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// The standard's IPv4 number parser. Values are saturated well above 2^32, which every caller
// refuses anyway, so arbitrarily long digit runs cannot overflow.
[[nodiscard]] std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // A "0x" or "0X" prefix selects hex, and any other leading zero in a longer string selects
  // octal. "0x" alone leaves nothing to read and yields 0, and "0" alone is decimal 0. In octal, 8
  // and 9 fail the digit >= radix check.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (const char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit = 0;
    if (is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = (c | 0x20) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > kCap) value = kCap;
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  // One trailing empty label is dropped, but a lone empty input is not a number. The last label
  // counts when it is all decimal digits, even if too large, or when it parses as a hex or octal
  // number. So "example.com" is false and "a.0x10" is true.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

[[nodiscard]] std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  // Only one trailing empty part is dropped; any other empty part fails in parse_ipv4_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // All parts but the last must fit in a byte, and the last fills the remaining bytes, so with n
  // parts it must be below 2^(8*(5-n)): 256 for four parts, 2^32 for one. "192.168.1" gives 1 +
  // (192 << 24) + (168 << 16), which is 192.168.0.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  // Most significant byte first, each written in decimal.
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

[[nodiscard]] std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // at returns -1 past the end, which stands for end of input.
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  // A leading "::" records compression at piece 1 and leaves piece 0 as zero.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    // This ':' is the second one of a "::". It marks the compression point, and a second
    // compression fails.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Reads at most four hex digits, so "12345" fails: the fifth digit is neither ':' nor the end.
    while (length < 4 && at(p) != -1 && is_ascii_hex_digit(static_cast<unsigned char>(at(p)))) {
      const auto c = static_cast<unsigned char>(at(p));
      value = value * 16 + (is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // Rewinds over the hex digits just read so they are re-read as decimal. The address needs
      // two free pieces, so piece may not exceed 6.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // A single ':' separates pieces but may not end the input, so "1:" fails.
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces written after the compression point to the end and leaves zeros in between.
    // "1::2" writes 1 at piece 0 and 2 at piece 2 with compress 2. One swap then moves the 2 to
    // piece 7, giving 1:0:0:0:0:0:0:2.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without compression, exactly eight pieces are required.
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best) {
      best = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    // Zero pieces of the compressed run are skipped, and the colon written after the previous
    // piece supplies the first half of "::". So 1:0:0:0:0:0:0:2 gives "1::2", and all zeros give
    // "::".
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    // Lowercase hex without leading zeros; a zero piece outside the run prints as "0".
    std::string digits;
    unsigned value = address[i];
    do {
      digits.insert(digits.begin(), kHex[value & 0xF]);
      value >>= 4;
    } while (value != 0);
    out += digits;
    if (i != 7) out += ':';
  }
  return out;
}

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// Opens the ICU UTS #46 converter once, on first use, as a function-local static, with bidi and
// joiner checks and nontransitional processing. IdnaCloser closes it at exit. It is null when
// opening failed, which makes every non-ASCII conversion fail.
const UIDNA* uts46() {
  static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? opened : nullptr);
  }();
  return idna.get();
}

// IDNA is needed only for non-ASCII bytes or for a label starting with "xn--", with "xn" in any
// case; anything else only needs ASCII lowercasing.
bool needs_idna(std::string_view domain) {
  for (const char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  for (const std::string_view label : split_on_dots(domain)) {
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return true;
    }
  }
  return false;
}

// UTS #46 ToASCII with CheckHyphens and VerifyDnsLength off, as URLs use it. ICU reports the
// hyphen and length checks as error bits of their own; those are not failures here.
[[nodiscard]] std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (!needs_idna(domain)) {
    result.reserve(domain.size());
    for (const char c : domain) result += ascii_lower(c);
  } else {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return std::nullopt;
    // The first buffer allows four bytes per input byte plus slack. On overflow, ICU returns the
    // required length and the call is repeated once with that size; a second overflow fails.
    std::string out(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const int32_t length =
          uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                 out.data(), static_cast<int32_t>(out.size()), &info, &status);
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        out.assign(static_cast<std::size_t>(length) + 1, '\0');
        continue;
      }
      if (U_FAILURE(status)) return std::nullopt;
      constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
      // Any error bit outside the ignored ones, such as a bidi or joiner failure, rejects the
      // domain.
      if ((info.errors & ~kIgnored) != 0) return std::nullopt;
      out.resize(static_cast<std::size_t>(length));
      result = std::move(out);
      break;
    }
  }
  // An empty result fails, as does any forbidden domain byte left after mapping; for example,
  // "%2541" decodes to "%41", whose '%' fails.
  if (result.empty()) return std::nullopt;
  for (const char c : result) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

}  // namespace

std::optional<Host> parse_host(std::string_view input, bool opaque) {
  // Bracketed input is IPv6 for every scheme, and the brackets stay in the serialised form, so
  // "[0:0::1]" becomes "[::1]".
  if (input.starts_with('[')) {
    if (input.size() < 2 || !input.ends_with(']')) return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return Host{HostKind::ipv6, "[" + serialize_ipv6(*address) + "]"};
  }
  // Opaque hosts allow '%' and non-ASCII bytes. They are only percent-encoded with the C0 control
  // set and are not lowercased. Empty input gives an empty host instead of failing.
  if (opaque) {
    for (const char c : input) {
      if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return std::nullopt;
    }
    Host host{input.empty() ? HostKind::empty : HostKind::opaque, {}};
    append_percent_encoded(host.serialized, input, EncodeSet::c0_control);
    return host;
  }
  if (input.empty()) return std::nullopt;
  const std::string domain = replace_invalid_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    const auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return Host{HostKind::ipv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::domain, std::move(*ascii)};
}

}  // namespace qep::base::url_detail

namespace qep::base {

// Runs the special-scheme host parser and keeps only the serialised form, dropping the kind.
std::optional<std::string> parse_special_host(std::string_view input) {
  auto host = url_detail::parse_host(input, false);
  if (!host) return std::nullopt;
  return std::move(host->serialized);
}

}  // namespace qep::base
