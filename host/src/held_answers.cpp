#include "qep/host/held_answers.hpp"

#include <sys/random.h>
#include <zlib.h>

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

namespace {

bool beyond_latin1(unsigned char lead) {
  return lead >= 0xC4;
}

// The length of the UTF-8 sequence that `lead` starts, for a lead beyond U+00FF.
std::size_t sequence_length(unsigned char lead) {
  return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

void append_escaped(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto escape = [&](unsigned unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
  };
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (!beyond_latin1(lead)) {
      out += text[at++];
      continue;
    }
    const std::size_t length = sequence_length(lead);
    unsigned point = lead & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
      point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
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
}

}  // namespace

std::string escape_beyond_latin1(std::string json_text) {
  // Lead bytes up to 0xC3 start U+0000..U+00FF: most texts hold nothing beyond and stay as they
  // are, without a copy.
  auto first = std::find_if(json_text.begin(), json_text.end(),
                            [](char c) { return beyond_latin1(static_cast<unsigned char>(c)); });
  if (first == json_text.end()) return json_text;
  std::string out;
  out.reserve(json_text.size() + json_text.size() / 8);
  out.append(json_text.begin(), first);
  append_escaped(
      std::string_view(json_text).substr(static_cast<std::size_t>(first - json_text.begin())), out);
  return out;
}

std::size_t escaped_size(std::string_view json_text) {
  std::size_t size = 0;
  for (std::size_t at = 0; at < json_text.size();) {
    const auto lead = static_cast<unsigned char>(json_text[at]);
    if (!beyond_latin1(lead)) {
      ++size;
      ++at;
      continue;
    }
    const std::size_t length = sequence_length(lead);
    // Six characters per escape; a character beyond U+FFFF takes two.
    size += length == 4 ? 12 : 6;
    at += length;
  }
  return size;
}

struct DeflatedAnswer::Stream {
  z_stream z{};
};

namespace {
// Text escaped and deflated at a time: large enough that zlib's calls cost nothing, small beside
// the answer.
constexpr std::size_t kBlock = 64 * 1024;
// Fastest of zlib's levels. On job ads made of varied English prose it gives 2.1 times fewer
// bytes (level 3: 2.3 times, at two thirds of the speed), on the bench's store 5 times.
constexpr int kLevel = 1;
}  // namespace

DeflatedAnswer::DeflatedAnswer(std::string json_text)
    : text_(std::move(json_text)), stream_(std::make_unique<Stream>()) {
  // Negative window bits: raw DEFLATE, without zlib's header and checksum.
  if (deflateInit2(&stream_->z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    stream_.reset();
  }
}

DeflatedAnswer::~DeflatedAnswer() {
  if (stream_) deflateEnd(&stream_->z);
}

std::optional<std::size_t> DeflatedAnswer::read(char* out, std::size_t size) {
  if (!stream_) return std::nullopt;
  if (ended_) return 0;
  z_stream& z = stream_->z;
  z.next_out = reinterpret_cast<Bytef*>(out);
  const std::size_t room = std::min(size, kBlock);
  z.avail_out = static_cast<uInt>(room);
  while (z.avail_out > 0) {
    if (z.avail_in == 0 && !read_all_) {
      // A block ends before a character's first byte, never inside the character.
      std::size_t end = std::min(at_ + kBlock, text_.size());
      while (end < text_.size() && (static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80) ++end;
      block_.clear();
      append_escaped(std::string_view(text_).substr(at_, end - at_), block_);
      at_ = end;
      z.next_in = reinterpret_cast<Bytef*>(block_.data());
      z.avail_in = static_cast<uInt>(block_.size());
      if (at_ == text_.size()) {
        // The text has been read: it goes before the last bytes are sent.
        read_all_ = true;
        std::string().swap(text_);
      }
    }
    const int result = deflate(&z, read_all_ ? Z_FINISH : Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    if (result != Z_OK) return std::nullopt;
  }
  return room - z.avail_out;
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
