#include "qep/base/json_string.hpp"

#include <cstdint>
#include <cstring>

namespace qep::base::json {

namespace {

using Byte = unsigned char;

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// High bit set in some byte of the result when a byte of `w` is zero (exact as a yes/no).
constexpr std::uint64_t zero_byte(std::uint64_t w) {
  return (w - kOnes) & ~w & kHighs;
}

// True when eight bytes need no escape and are all ASCII: none below 0x20, none at or above
// 0x80, no '"' and no '\'.
inline bool plain_word(const Byte* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w;
  return ((w | below_space | zero_byte(w ^ (kOnes * '"')) | zero_byte(w ^ (kOnes * '\\'))) &
          kHighs) == 0;
}

// ASCII bytes copied as they are.
constexpr bool plain(Byte c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// The second byte of a sequence that starts with `lead` must lie in [lo, hi]; later ones in
// [0x80, 0xBF]. Leads C0, C1 and F5 to FF start nothing.
struct Lead {
  int length = 0;  // 0: not a lead byte
  Byte lo = 0x80;
  Byte hi = 0xBF;
};

constexpr Lead lead_of(Byte c) {
  if (c >= 0xC2 && c <= 0xDF) return {2};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return {3};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {4};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {};
}

// The bytes of the sequence that starts at `p` (a byte >= 0x80) which form a well-formed
// character, or, when it is ill-formed, its maximal subpart as a negative count: the bytes that
// one U+FFFD replaces (at least 1).
inline int sequence(const Byte* p, const Byte* end) {
  const Lead lead = lead_of(*p);
  if (lead.length == 0) return -1;
  int taken = 1;
  for (; taken < lead.length; ++taken) {
    if (p + taken == end) return -taken;
    const Byte c = p[taken];
    const Byte lo = taken == 1 ? lead.lo : Byte{0x80};
    const Byte hi = taken == 1 ? lead.hi : Byte{0xBF};
    if (c < lo || c > hi) return -taken;
  }
  return taken;
}

constexpr char kHex[] = "0123456789abcdef";

// The escape of an ASCII byte that is not plain.
inline void append_escape(std::string& out, Byte c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escaped, sizeof escaped);
    }
  }
}

// The byte that a short escape stands for, 0 for none.
constexpr Byte short_escape(Byte c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

constexpr bool has_short_escape(Byte c) {
  return c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t';
}

// Value of a lowercase hex digit, -1 for anything else.
constexpr int lower_hex(Byte c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The control character of a written "\u00XX" escape at `p` (which points after "\u"), or -1.
inline int control_escape(const Byte* p, const Byte* end) {
  if (end - p < 4 || p[0] != '0' || p[1] != '0') return -1;
  const int hi = lower_hex(p[2]);
  const int lo = lower_hex(p[3]);
  if (hi < 0 || lo < 0) return -1;
  const int value = hi * 16 + lo;
  if (value >= 0x20 || has_short_escape(static_cast<Byte>(value))) return -1;
  return value;
}

}  // namespace

void append_string(std::string& out, std::string_view text, StringForm form) {
  const auto* p = reinterpret_cast<const Byte*>(text.data());
  const auto* end = p + text.size();
  const auto* run = p;  // start of the bytes still to copy unchanged
  auto flush = [&](const Byte* to) {
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(to - run));
  };
  out.push_back('"');
  while (p < end) {
    while (end - p >= 8 && plain_word(p)) p += 8;
    if (p == end) break;
    const Byte c = *p;
    if (c < 0x80) {
      if (plain(c)) {
        ++p;
        continue;
      }
      flush(p);
      append_escape(out, c);
      run = ++p;
      continue;
    }
    const int length = sequence(p, end);
    if (length > 0) {
      // U+2028 and U+2029 end a line in older script engines.
      if (form == StringForm::script && length == 3 && c == 0xE2 && p[1] == 0x80 &&
          (p[2] == 0xA8 || p[2] == 0xA9)) {
        flush(p);
        out += p[2] == 0xA8 ? "\\u2028" : "\\u2029";
        run = p += 3;
        continue;
      }
      p += length;
      continue;
    }
    flush(p);
    out += "\xEF\xBF\xBD";
    run = p += -length;
  }
  flush(end);
  out.push_back('"');
}

std::optional<WrittenString> written_string(std::string_view text) {
  const auto* begin = reinterpret_cast<const Byte*>(text.data());
  const auto* end = begin + text.size();
  if (begin == end || *begin != '"') return std::nullopt;
  const Byte* p = begin + 1;
  bool escaped = false;
  while (p < end) {
    while (end - p >= 8 && plain_word(p)) p += 8;
    if (p == end) break;
    const Byte c = *p;
    if (c == '"') return WrittenString{static_cast<std::size_t>(p + 1 - begin), escaped};
    if (c == '\\') {
      if (end - p < 2) return std::nullopt;
      escaped = true;
      if (p[1] == 'u') {
        if (control_escape(p + 2, end) < 0) return std::nullopt;
        p += 6;
      } else {
        // "\/" reads as '/', but the writer never writes it.
        if (p[1] == '/' || short_escape(p[1]) == 0) return std::nullopt;
        p += 2;
      }
      continue;
    }
    if (c < 0x80) {
      if (!plain(c)) return std::nullopt;  // a raw control character
      ++p;
      continue;
    }
    const int length = sequence(p, end);
    if (length < 0) return std::nullopt;
    p += length;
  }
  return std::nullopt;  // no closing quote
}

std::string unescape_written(std::string_view token) {
  std::string out;
  if (token.size() < 2) return out;
  const auto* p = reinterpret_cast<const Byte*>(token.data()) + 1;
  const auto* end = reinterpret_cast<const Byte*>(token.data()) + token.size() - 1;
  out.reserve(static_cast<std::size_t>(end - p));
  while (p < end) {
    const auto* backslash = static_cast<const Byte*>(std::memchr(p, '\\', end - p));
    if (backslash == nullptr) backslash = end;
    out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(backslash - p));
    p = backslash;
    if (p == end) break;
    if (end - p >= 2 && p[1] == 'u') {
      const int value = control_escape(p + 2, end);
      if (value >= 0) out.push_back(static_cast<char>(value));
      p += 6;
    } else if (end - p >= 2) {
      out.push_back(static_cast<char>(short_escape(p[1])));
      p += 2;
    } else {
      break;
    }
  }
  return out;
}

}  // namespace qep::base::json
