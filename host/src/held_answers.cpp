/*
 * Keeps answer texts under random one-time tokens. hold stores a text and returns a fresh
 * lowercase hex token, and take hands the text back once and then forgets it. If random bytes
 * cannot be read, hold returns no token.
 */
#include "qep/host/held_answers.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>

namespace qep::host {

namespace {

constexpr std::size_t kTokenLength = HeldAnswers::kTokenBytes * 2;

// getrandom may fill fewer bytes than asked or be interrupted by a signal, so the loop runs until
// all size bytes are in. Any other error gives false.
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

// Malformed tokens are turned away here, before a lookup key is built for text that cannot match.
bool is_token(std::string_view text) {
  if (text.size() != kTokenLength) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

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
    // try_emplace leaves text untouched when the token is already taken, so the retry still holds
    // the whole text.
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
