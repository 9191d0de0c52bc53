#include "qep/host/held_answers.hpp"

#include <sys/random.h>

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

void AnswerLines::add(std::string own) {
  bytes_ += own.size();
  pieces_.push_back({std::move(own), 0, 0});
}
void AnswerLines::add(std::size_t start, std::size_t bytes) {
  bytes_ += bytes;
  pieces_.push_back({{}, start, bytes});
}

AnswerLines::AnswerLines(std::string json_text) : text_(std::move(json_text)) {
  // A line break in a JSON text is white space between tokens (inside a string it stands
  // escaped), so a space does the same there; then no line is cut in two, however the text was
  // spaced out.
  for (auto at = text_.find('\n'); at != std::string::npos; at = text_.find('\n', at + 1)) {
    text_[at] = ' ';
  }
  auto lists = read_lists(text_);
  if (!lists) {
    add(0, text_.size());
    add("\n");
    return;
  }
  add(std::move(lists->first) + "\n");
  for (const auto& list : lists->second) {
    const auto& items = list.items;
    for (std::size_t first = 0; first < items.size();) {
      std::size_t last = first;
      while (last + 1 < items.size() && items[last].end - items[first].start < kLineItemBytes)
        ++last;
      add("[" + list.name + ",");
      // The items with the commas between them, as they stand in the text.
      add(items[first].start, items[last].end - items[first].start);
      add("]\n");
      first = last + 1;
    }
  }
}

std::string_view AnswerLines::piece(std::size_t index) const {
  const Piece& piece = pieces_[index];
  if (!piece.own.empty()) return piece.own;
  return std::string_view(text_).substr(piece.start, piece.bytes);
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
