#include "qep/host/held_answers.hpp"

#include <sys/random.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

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
// Fastest of zlib's levels. On job ads made of varied English prose it gives 2.1 times fewer
// bytes (level 3: 2.3 times, at two thirds of the speed), on the bench's store 5 times.
constexpr int kLevel = 1;
constexpr std::size_t kNone = std::string_view::npos;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// The end of the string whose opening quote is at `at`, or kNone.
std::size_t skip_string(std::string_view text, std::size_t at) {
  for (;;) {
    const std::size_t quote = text.find('"', at + 1);
    if (quote == kNone) return kNone;
    std::size_t slashes = 0;
    while (text[quote - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 0) return quote + 1;
    at = quote;
  }
}

// The end of the value that starts at `at`, or kNone.
std::size_t skip_value(std::string_view text, std::size_t at) {
  if (at >= text.size()) return kNone;
  const char first = text[at];
  if (first == '"') return skip_string(text, at);
  if (first == '[' || first == '{') {
    std::size_t depth = 0;
    while (at < text.size()) {
      const char c = text[at];
      if (c == '"') {
        at = skip_string(text, at);
        if (at == kNone) return kNone;
        continue;
      }
      if (c == '[' || c == '{') ++depth;
      if ((c == ']' || c == '}') && --depth == 0) return at + 1;
      ++at;
    }
    return kNone;
  }
  const std::size_t start = at;
  while (at < text.size() && text[at] != ',' && text[at] != ']' && text[at] != '}' &&
         !is_space(text[at])) {
    ++at;
  }
  return at > start ? at : kNone;
}

struct Item {
  std::size_t start;
  std::size_t end;
};

// The items of the list whose bracket is at `at`; the end of the list, or kNone.
std::size_t list_items(std::string_view text, std::size_t at, std::vector<Item>& items) {
  at = skip_space(text, at + 1);
  if (at < text.size() && text[at] == ']') return at + 1;
  for (;;) {
    const std::size_t end = skip_value(text, at);
    if (end == kNone) return kNone;
    items.push_back({at, end});
    at = skip_space(text, end);
    if (at >= text.size()) return kNone;
    if (text[at] == ']') return at + 1;
    if (text[at] != ',') return kNone;
    at = skip_space(text, at + 1);
  }
}

struct List {
  std::string name;
  std::vector<Item> items;
};

// The value's first line (with its lists emptied) and its lists, or nothing when the text is
// neither a list nor a record.
std::optional<std::pair<std::string, std::vector<List>>> read_lists(std::string_view text) {
  std::vector<List> lists;
  std::size_t at = skip_space(text, 0);
  std::string head;
  if (at < text.size() && text[at] == '[') {
    lists.push_back({"null", {}});
    at = list_items(text, at, lists.back().items);
    head = "[]";
  } else if (at < text.size() && text[at] == '{') {
    head = "{";
    at = skip_space(text, at + 1);
    if (at < text.size() && text[at] == '}') {
      ++at;
    } else {
      for (;;) {
        if (at >= text.size() || text[at] != '"') return std::nullopt;
        const std::size_t key_end = skip_string(text, at);
        if (key_end == kNone) return std::nullopt;
        const std::string_view key = text.substr(at, key_end - at);
        at = skip_space(text, key_end);
        if (at >= text.size() || text[at] != ':') return std::nullopt;
        at = skip_space(text, at + 1);
        head += key;
        head += ':';
        if (at < text.size() && text[at] == '[') {
          lists.push_back({std::string(key), {}});
          at = list_items(text, at, lists.back().items);
          head += "[]";
        } else {
          const std::size_t end = skip_value(text, at);
          if (end == kNone) return std::nullopt;
          head += text.substr(at, end - at);
          at = end;
        }
        if (at == kNone) return std::nullopt;
        at = skip_space(text, at);
        if (at >= text.size()) return std::nullopt;
        if (text[at] == '}') {
          ++at;
          break;
        }
        if (text[at] != ',') return std::nullopt;
        head += ',';
        at = skip_space(text, at + 1);
      }
    }
    head += '}';
  } else {
    return std::nullopt;
  }
  if (at == kNone || skip_space(text, at) != text.size()) return std::nullopt;
  return std::make_pair(std::move(head), std::move(lists));
}
}  // namespace

void DeflatedAnswer::add(std::string own) {
  parts_.push_back({std::move(own), 0, 0});
}
void DeflatedAnswer::add(std::size_t start, std::size_t size) {
  parts_.push_back({{}, start, size});
}

DeflatedAnswer::DeflatedAnswer(std::string json_text) : text_(std::move(json_text)) {
  // A line break in a JSON text is white space between tokens (inside a string it stands
  // escaped), so a space does the same there; then no line is cut in two, however the text was
  // spaced out.
  for (auto at = text_.find('\n'); at != std::string::npos; at = text_.find('\n', at + 1)) {
    text_[at] = ' ';
  }
  if (auto lists = read_lists(text_)) {
    add(std::move(lists->first) + "\n");
    for (const auto& list : lists->second) {
      const auto& items = list.items;
      for (std::size_t first = 0; first < items.size();) {
        std::size_t last = first;
        while (last + 1 < items.size() && items[last].end - items[first].start < kLineText) ++last;
        add("[" + list.name + ",");
        // The items with the commas between them, as they stand in the text.
        add(items[first].start, items[last].end - items[first].start);
        add("]\n");
        first = last + 1;
      }
    }
  } else {
    add(0, text_.size());
    add("\n");
  }
  std::size_t since = kPieceText;
  for (std::size_t index = 0; index < parts_.size(); ++index) {
    if (since >= kPieceText) {
      piece_starts_.push_back(index);
      since = 0;
    }
    since += parts_[index].own.size() + parts_[index].size;
  }
}

std::optional<std::string> DeflatedAnswer::piece(std::size_t index) const {
  const std::size_t first = piece_starts_[index];
  const bool last = index + 1 == piece_starts_.size();
  const std::size_t end = last ? parts_.size() : piece_starts_[index + 1];
  z_stream z{};
  // Negative window bits: raw DEFLATE, without zlib's header and checksum.
  if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out;
  bool failed = false;
  for (std::size_t part = first; part < end && !failed; ++part) {
    const std::string_view text =
        parts_[part].own.empty()
            ? std::string_view(text_).substr(parts_[part].start, parts_[part].size)
            : std::string_view(parts_[part].own);
    // A piece ends on a byte boundary with nothing left inside zlib, so the next piece's bytes
    // can follow; only the last piece ends the stream.
    const bool ends = part + 1 == end;
    const int flush = !ends ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    int result = Z_OK;
    do {
      const std::size_t made = out.size();
      out.resize(made + deflateBound(&z, static_cast<uLong>(z.avail_in)) + 64);
      z.next_out = reinterpret_cast<Bytef*>(out.data() + made);
      z.avail_out = static_cast<uInt>(out.size() - made);
      result = deflate(&z, flush);
      out.resize(out.size() - z.avail_out);
    } while (result == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    if (result == Z_STREAM_ERROR || (ends && last && result != Z_STREAM_END)) failed = true;
  }
  deflateEnd(&z);
  if (failed) return std::nullopt;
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
