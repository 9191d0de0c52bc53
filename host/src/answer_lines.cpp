#include "qep/host/answer_lines.hpp"

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qep/base/sha256.hpp"

namespace qep::host {

namespace {

// The readers below walk the text once. Every byte outside strings passes through skip_space or
// skip_value, which turn a line break there into a space; strings are skipped whole, so a line
// break inside one stays.

constexpr std::size_t kNone = std::string::npos;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string& text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) {
    if (text[at] == '\n') text[at] = ' ';
    ++at;
  }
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
std::size_t skip_value(std::string& text, std::size_t at) {
  if (at >= text.size()) return kNone;
  const char first = text[at];
  if (first == '"') return skip_string(text, at);
  if (first == '[' || first == '{') {
    std::size_t depth = 0;
    while (at < text.size()) {
      char& c = text[at];
      if (c == '"') {
        at = skip_string(text, at);
        if (at == kNone) return kNone;
        continue;
      }
      if (c == '\n') c = ' ';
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
std::size_t list_items(std::string& text, std::size_t at, std::vector<Item>& items) {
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

std::optional<std::uint32_t> hex_unit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  std::uint32_t unit = 0;
  for (const char c : text.substr(at, 4)) {
    unit <<= 4;
    if (c >= '0' && c <= '9') {
      unit |= static_cast<std::uint32_t>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      unit |= static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return unit;
}

void append_utf8(std::string& out, std::uint32_t code) {
  const auto byte = [&out](std::uint32_t value) { out.push_back(static_cast<char>(value)); };
  if (code < 0x80) {
    byte(code);
  } else if (code < 0x800) {
    byte(0xC0 | code >> 6);
    byte(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    byte(0xE0 | code >> 12);
    byte(0x80 | (code >> 6 & 0x3F));
    byte(0x80 | (code & 0x3F));
  } else {
    byte(0xF0 | code >> 18);
    byte(0x80 | (code >> 12 & 0x3F));
    byte(0x80 | (code >> 6 & 0x3F));
    byte(0x80 | (code & 0x3F));
  }
}

// Each escape of a JSON string but \u, then the character it stands for.
constexpr std::string_view kEscapes = "\"\"\\\\//b\bf\fn\nr\rt\t";

// The key `quoted` (a JSON string with its quotes) as the engine reads it, so that keys written
// differently ("a", "\u0061") compare equal: escapes decoded, a surrogate pair as its character,
// a lone surrogate as three bytes of its own. Nothing for an escape that is no JSON.
std::optional<std::string> decoded_key(std::string_view quoted) {
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  if (body.find('\\') == kNone) return std::string(body);
  std::string out;
  for (std::size_t at = 0; at < body.size(); ++at) {
    if (body[at] != '\\') {
      out.push_back(body[at]);
      continue;
    }
    // skip_string ended the key at a quote no backslash escapes: a backslash has its escape.
    const char escape = body[++at];
    if (escape != 'u') {
      std::size_t pair = 0;
      while (pair < kEscapes.size() && kEscapes[pair] != escape) pair += 2;
      if (pair == kEscapes.size()) return std::nullopt;
      out.push_back(kEscapes[pair + 1]);
      continue;
    }
    auto code = hex_unit(body, at + 1);
    if (!code) return std::nullopt;
    at += 4;
    if (*code >= 0xD800 && *code < 0xDC00 && body.substr(at + 1, 2) == "\\u") {
      const auto low = hex_unit(body, at + 3);
      if (low && *low >= 0xDC00 && *low < 0xE000) {
        code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
        at += 6;
      }
    }
    append_utf8(out, *code);
  }
  return out;
}

struct List {
  // As the line names it: null, or the member's key as written.
  std::string name;
  std::vector<Item> items;
};

struct Structure {
  // The value with its lists emptied; empty for a value that is neither a list nor a record,
  // which is its own line.
  std::string head;
  // The lists that get lines.
  std::vector<List> lists;
  // Valid as far as JSON.parse goes, yet it goes as one line (a replaced list, below).
  bool whole = false;
};

// Reads the record whose brace is at `at` into `out`; the end of the record, or kNone.
std::size_t read_record(std::string& text, std::size_t at, Structure& out) {
  // A list member, and where it stands among the members.
  struct Member {
    std::size_t index;
    std::string key;
    List list;
    // The list's text, from its bracket to the one that closes it.
    std::size_t start = 0;
    std::size_t end = 0;
  };
  std::vector<Member> lists;
  // The place of each decoded key's last member.
  std::unordered_map<std::string, std::size_t> last;
  out.head = "{";
  at = skip_space(text, at + 1);
  if (at < text.size() && text[at] == '}') {
    out.head += '}';
    return at + 1;
  }
  for (std::size_t index = 0;; ++index) {
    if (at >= text.size() || text[at] != '"') return kNone;
    const std::size_t key_end = skip_string(text, at);
    if (key_end == kNone) return kNone;
    const std::string_view key = std::string_view(text).substr(at, key_end - at);
    auto decoded = decoded_key(key);
    if (!decoded) return kNone;
    last.insert_or_assign(*decoded, index);
    at = skip_space(text, key_end);
    if (at >= text.size() || text[at] != ':') return kNone;
    at = skip_space(text, at + 1);
    out.head += key;
    out.head += ':';
    if (at < text.size() && text[at] == '[') {
      lists.push_back({index, std::move(*decoded), {std::string(key), {}}, at});
      at = list_items(text, at, lists.back().list.items);
      lists.back().end = at;
      out.head += "[]";
    } else {
      const std::size_t end = skip_value(text, at);
      if (end == kNone) return kNone;
      out.head.append(text, at, end - at);
      at = end;
    }
    at = skip_space(text, at);
    if (at >= text.size()) return kNone;
    if (text[at] == '}') break;
    if (text[at] != ',') return kNone;
    out.head += ',';
    at = skip_space(text, at + 1);
  }
  out.head += '}';
  // The engine keeps a repeated key's last value: only a list that no later member replaces
  // gets lines. The page never reads a replaced one, so it is checked here: JSON.parse refuses the
  // whole text when one is no JSON. This check is the stricter (it also refuses bytes that are
  // no UTF-8, a lone surrogate, a number beyond a double), and the page then reads the whole text
  // as one line, as the engine would. The record is read to its end all the same, so that the
  // white space after it turns its line breaks into spaces like the rest.
  for (auto& member : lists) {
    if (last[member.key] == member.index) {
      out.lists.push_back(std::move(member.list));
    } else if (!nlohmann::json::accept(
                   std::string_view(text).substr(member.start, member.end - member.start))) {
      out.whole = true;
    }
  }
  return at + 1;
}

// The structure of the text, or nothing when it is not valid JSON as far as it was read.
std::optional<Structure> read_structure(std::string& text) {
  Structure out;
  std::size_t at = skip_space(text, 0);
  if (at < text.size() && text[at] == '[') {
    out.head = "[]";
    out.lists.push_back({"null", {}});
    at = list_items(text, at, out.lists.back().items);
  } else if (at < text.size() && text[at] == '{') {
    at = read_record(text, at, out);
  } else {
    at = skip_value(text, at);
  }
  if (at == kNone || skip_space(text, at) != text.size() || out.whole) return std::nullopt;
  return out;
}

using Digest = ItemDigests::Digest;

// A digest is spread evenly over its bytes: its first ones make a hash.
struct DigestHash {
  std::size_t operator()(const Digest& digest) const {
    std::size_t hash = 0;
    std::memcpy(&hash, digest.data(), sizeof hash);
    return hash;
  }
};

// The list of an earlier answer that a new answer's list of the same name refers to.
class EarlierList {
 public:
  EarlierList(const ItemDigests* earlier, std::string_view name) {
    if (earlier == nullptr) return;
    for (const auto& [earlier_name, digests] : earlier->lists) {
      if (earlier_name != name) continue;
      digests_ = &digests;
      first_places_.reserve(digests.size());
      for (std::size_t place = 0; place < digests.size(); ++place) {
        first_places_.try_emplace(digests[place], place);
      }
    }
  }

  // The first place of an item with `digest`. Equal digests are taken for equal items: SHA-256
  // is a cryptographic digest of the item's exact bytes, and no two different texts are known to
  // share one, so an item kept this way reads exactly as the one it stands for.
  std::optional<std::size_t> place(const Digest& digest) const {
    const auto found = first_places_.find(digest);
    if (found == first_places_.end()) return std::nullopt;
    return found->second;
  }
  // Whether the item at `place` has `digest` (equal items, as above).
  bool holds(std::size_t place, const Digest& digest) const {
    return digests_ != nullptr && place < digests_->size() && (*digests_)[place] == digest;
  }

 private:
  const std::vector<Digest>* digests_ = nullptr;
  std::unordered_map<Digest, std::size_t, DigestHash> first_places_;
};

}  // namespace

void AnswerLines::add(std::string own) {
  bytes_ += own.size();
  pieces_.push_back({std::move(own), 0, 0});
}
void AnswerLines::add(std::size_t start, std::size_t bytes) {
  bytes_ += bytes;
  pieces_.push_back({{}, start, bytes});
}

AnswerLines::AnswerLines(std::string json_text)
    : AnswerLines(std::move(json_text), nullptr, nullptr) {}

AnswerLines::AnswerLines(std::string json_text, const ItemDigests* earlier, ItemDigests& digests)
    : AnswerLines(std::move(json_text), earlier, &digests) {}

AnswerLines::AnswerLines(std::string json_text, const ItemDigests* earlier, ItemDigests* digests)
    : text_(std::move(json_text)) {
  auto structure = read_structure(text_);
  std::size_t lines = 1;
  if (!structure || structure->head.empty()) {
    // The page refuses a text that is no JSON when it parses the line. After a space a byte
    // order mark at the text's start stays for it to refuse (see the header).
    add(" ");
    add(0, text_.size());
    add("\n");
  } else {
    add(std::move(structure->head) + "\n");
    for (const auto& list : structure->lists) {
      const auto& items = list.items;
      std::vector<Digest> own;
      if (digests != nullptr) {
        own.reserve(items.size());
        for (const auto& item : items) {
          own.push_back(base::sha256_digest(
              std::string_view(text_).substr(item.start, item.end - item.start)));
        }
      }
      const EarlierList kept(earlier, list.name);
      const auto kept_at = [&](std::size_t index) {
        return own.empty() ? std::nullopt : kept.place(own[index]);
      };
      for (std::size_t first = 0; first < items.size(); ++lines) {
        if (const auto from = kept_at(first)) {
          // The items that follow it in the earlier list too go in the same line.
          std::size_t count = 1;
          while (first + count < items.size() && kept.holds(*from + count, own[first + count])) {
            ++count;
          }
          add("{\"kept\":[" + list.name + "," + std::to_string(*from) + "," +
              std::to_string(count) + "]}\n");
          kept_items_ += count;
          first += count;
          continue;
        }
        std::size_t last = first;
        while (last + 1 < items.size() && items[last].end - items[first].start < kLineItemBytes &&
               !kept_at(last + 1)) {
          ++last;
        }
        add("[" + list.name + ",");
        // The items with the commas between them, as they stand in the text.
        add(items[first].start, items[last].end - items[first].start);
        add("]\n");
        first = last + 1;
      }
      if (digests != nullptr) digests->lists.emplace_back(list.name, std::move(own));
    }
  }
  add(std::to_string(lines) + "\n");
  // Where most items went as kept lines, the lines are a small part of the text (a few kilobytes
  // of 54 MB when a run reloads ten thousand saved jobs to add one): they are copied out, and the
  // text goes now rather than when the page has read them.
  if (bytes_ < text_.size() / 2) {
    std::string own;
    own.reserve(bytes_);
    for (std::size_t index = 0; index < pieces_.size(); ++index) own += piece(index);
    pieces_.clear();
    std::string().swap(text_);
    bytes_ = 0;
    add(std::move(own));
  }
}

std::size_t AnswerLines::held_bytes() const {
  std::size_t held = text_.capacity();
  for (const auto& each : pieces_) held += each.own.capacity();
  return held;
}

std::string_view AnswerLines::piece(std::size_t index) const {
  const Piece& piece = pieces_[index];
  if (!piece.own.empty()) return piece.own;
  return std::string_view(text_).substr(piece.start, piece.bytes);
}

}  // namespace qep::host
