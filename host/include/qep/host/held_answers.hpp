#pragma once
// Answers waiting for the page to fetch them. A large answer reaches the page as an address
// rather than as a script: the page fetches it once and parses it off its main thread. The token
// in that address is the only key, so it comes from the OS's random source and cannot be guessed
// by another page or frame.
//
// Not thread-safe: one thread (the window's main thread) holds and takes.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qep::host {

// The same JSON text with every character beyond U+00FF written as a \u escape (a pair of them
// beyond U+FFFF). The page's engine keeps a text whose characters all fit in one byte at one byte
// per character, and at two bytes per character otherwise: a large answer with one dash or emoji
// would take twice the memory while the page parses it. Such characters stand only inside JSON
// strings, where the escape means the same character. `json_text` must be valid UTF-8.
std::string escape_beyond_latin1(std::string json_text);
// The size of escape_beyond_latin1(json_text), without making it.
std::size_t escaped_size(std::string_view json_text);

// A held answer as the page fetches it: the text escaped as above and deflated (raw DEFLATE, as
// the page's DecompressionStream("deflate-raw") reads it), made piece by piece as it is read. The
// engine moves a custom scheme's response a few kilobytes per turn of the window's main loop, so
// the time to reach the page grows with the bytes sent: deflated, job ads take a half to a fifth
// of them. The escaped text is made a block at a time, never whole beside the answer.
//
// Reads may come from any one thread at a time.
class DeflatedAnswer {
 public:
  explicit DeflatedAnswer(std::string json_text);
  ~DeflatedAnswer();
  DeflatedAnswer(const DeflatedAnswer&) = delete;
  DeflatedAnswer& operator=(const DeflatedAnswer&) = delete;

  // Writes the next deflated bytes to `out`, at most `size` (at least 1); answers how many, 0
  // once everything has been read, or nothing when zlib fails.
  std::optional<std::size_t> read(char* out, std::size_t size);

 private:
  struct Stream;
  std::string text_;
  std::size_t at_ = 0;
  std::string block_;
  std::unique_ptr<Stream> stream_;
  bool read_all_ = false;
  bool ended_ = false;
};

class HeldAnswers {
 public:
  // Bytes of randomness in a token; the token is their lower-case hex text.
  static constexpr std::size_t kTokenBytes = 16;

  // Keeps `text` (moved in) and answers the token that takes it; or answers nothing and leaves
  // `text` as it was when the OS gives no randomness, so the caller can hand it over another way.
  std::optional<std::string> hold(std::string&& text);
  // The text held under `token`, moved out: once. An unknown, taken or malformed token gives
  // nothing.
  std::optional<std::string> take(std::string_view token);
  // Drops every held text.
  void clear() { held_.clear(); }
  std::size_t size() const { return held_.size(); }

 private:
  std::unordered_map<std::string, std::string> held_;
};

}  // namespace qep::host
