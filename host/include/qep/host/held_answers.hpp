#pragma once
// Answers waiting for the page to fetch them. A large answer reaches the page as an address
// rather than as a script: the page fetches it once and parses it off its main thread. The token
// in that address is the only key, so it comes from the OS's random source and cannot be guessed
// by another page or frame.
//
// Threads: HeldAnswers has no lock; the window's main thread alone holds, takes and clears. An
// AnswerLines is made on a worker thread and handed to the main thread when done; from then on
// nothing changes it, so any thread may read it and let go of it (the body's pieces share it).
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qep::host {

// A held answer as the page fetches it: lines, each ended by a line break. The first line is the
// answer's value with its lists emptied: the value itself when it is a list, else each list a
// record holds as a member. Every further line is a JSON list: the name of the list (null for the
// value itself, else the member's key), then the next items of that list. So the page parses each
// line as it arrives, a few hundred kilobytes at a time, rather than the whole text once its last
// byte is in.
//
// The lines are pieces of the answer's own text (the items, as they stand in it) between short
// pieces of their own, never a copy of the whole: piece(i) in order makes the lines.
class AnswerLines {
 public:
  // Bytes of item text on one line, about: few enough to parse within a frame.
  static constexpr std::size_t kLineItemBytes = 256 * 1024;

  // Reads the structure of `json_text` (valid JSON), once: about 20 ms per 50 MB. A text that is
  // not a list or record goes as one line.
  explicit AnswerLines(std::string json_text);

  std::size_t pieces() const { return pieces_.size(); }
  std::string_view piece(std::size_t index) const;
  // The byte length of all pieces, so of the lines: the body the page fetches.
  std::size_t bytes() const { return bytes_; }

 private:
  // Its own text, or `bytes` bytes of the answer's text from `start`.
  struct Piece {
    std::string own;
    std::size_t start = 0;
    std::size_t bytes = 0;
  };
  void add(std::string own);
  void add(std::size_t start, std::size_t bytes);

  std::string text_;
  std::vector<Piece> pieces_;
  std::size_t bytes_ = 0;
};

class HeldAnswers {
 public:
  // Bytes of randomness in a token; the token is their lower-case hex text.
  static constexpr std::size_t kTokenBytes = 16;

  // Keeps `text` (moved in) and answers the token that takes it; or answers nothing and leaves
  // `text` as it was when the OS gives no randomness, so the caller can hand it over another way.
  [[nodiscard]] std::optional<std::string> hold(std::string&& text);
  // The text held under `token`, moved out: once. An unknown, taken or malformed token gives
  // nothing.
  [[nodiscard]] std::optional<std::string> take(std::string_view token);
  // Drops every held text.
  void clear() { held_.clear(); }
  std::size_t size() const { return held_.size(); }

 private:
  std::unordered_map<std::string, std::string> held_;
};

}  // namespace qep::host
