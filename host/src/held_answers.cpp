#include "qep/host/held_answers.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

namespace qep::host {

namespace {

constexpr std::size_t kTokenLength = HeldAnswers::kTokenBytes * 2;

bool random_bytes(std::uint8_t* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::getrandom(out + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

bool is_token(std::string_view text) {
  if (text.size() != kTokenLength) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string escape_beyond_latin1(std::string json_text) {
  // Lead bytes up to 0xC3 start U+0000..U+00FF: most texts hold nothing beyond and stay as they
  // are, without a copy.
  const auto beyond = [](unsigned char byte) { return byte >= 0xC4; };
  auto first = std::find_if(json_text.begin(), json_text.end(),
                            [&](char c) { return beyond(static_cast<unsigned char>(c)); });
  if (first == json_text.end()) return json_text;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(json_text.size() + json_text.size() / 8);
  out.append(json_text.begin(), first);
  const auto escape = [&](unsigned unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
  };
  for (std::size_t at = static_cast<std::size_t>(first - json_text.begin());
       at < json_text.size();) {
    const auto lead = static_cast<unsigned char>(json_text[at]);
    if (!beyond(lead)) {
      out += json_text[at++];
      continue;
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    unsigned point = lead & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
    for (std::size_t i = 1; i < length && at + i < json_text.size(); ++i) {
      point = (point << 6) | (static_cast<unsigned char>(json_text[at + i]) & 0x3F);
    }
    at += length;
    if (point > 0xFFFF) {
      point -= 0x10000;
      escape(0xD800 + (point >> 10));
      escape(0xDC00 + (point & 0x3FF));
    } else {
      escape(point);
    }
  }
  return out;
}

std::optional<std::string> HeldAnswers::hold(std::string&& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<std::uint8_t, kTokenBytes> bytes{};
  // A token already in use is drawn again; with 128 bits that never happens in practice.
  for (;;) {
    if (!random_bytes(bytes.data(), bytes.size())) return std::nullopt;
    std::string token;
    token.reserve(kTokenLength);
    for (auto byte : bytes) {
      token.push_back(kHex[byte >> 4]);
      token.push_back(kHex[byte & 0xF]);
    }
    if (held_.try_emplace(token, std::move(text)).second) return token;
  }
}

std::optional<std::string> HeldAnswers::take(std::string_view token) {
  if (!is_token(token)) return std::nullopt;
  auto found = held_.find(std::string(token));
  if (found == held_.end()) return std::nullopt;
  std::string text = std::move(found->second);
  held_.erase(found);
  return text;
}

}  // namespace qep::host
