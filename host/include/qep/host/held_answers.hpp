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
#include <vector>

namespace qep::host {

// A held answer as the page fetches it: lines, each ended by a line break, deflated (raw
// DEFLATE, as the page's DecompressionStream ("deflate-raw") reads it). The first line is the
// answer's value with its lists emptied: the value itself when it is a list, else each list a
// record holds as a member. Every further line is a JSON list: the name of the list (null for the
// value itself, else the member's key), then the next items of that list. So the page parses each
// line as it arrives, a few hundred kilobytes at a time, rather than the whole text once its last
// byte is in; and the engine, which moves a custom scheme's response a few kilobytes per turn of
// the window's main loop, moves a half to a fifth of the bytes of job ads.
//
// The lines are deflated in pieces of about kPieceText bytes, each on its own (none refers back
// into another), so that several threads can make them at once; in order, the pieces are one raw
// DEFLATE stream.
class DeflatedAnswer {
 public:
  // One thread deflates about 90 MB of job ads a second; 10,000 saved jobs are about 50 pieces.
  static constexpr std::size_t kPieceText = 1 << 20;
  // Text of the items on one line, about: small enough to parse within a frame.
  static constexpr std::size_t kLineText = 256 * 1024;

  // Reads the structure of `json_text` (valid JSON), once: about 20 ms per 50 MB. A text that is
  // not a list or record goes as one line.
  explicit DeflatedAnswer(std::string json_text);

  // How many pieces the answer has: at least one.
  std::size_t pieces() const { return piece_starts_.size(); }
  // The deflated bytes of piece `index` (below pieces()), or nothing when zlib fails. Several
  // threads may make different pieces at once.
  std::optional<std::string> piece(std::size_t index) const;

 private:
  // A stretch of the lines: its own text, or `size` bytes of the answer's text from `start`.
  struct Part {
    std::string own;
    std::size_t start = 0;
    std::size_t size = 0;
  };
  void add(std::string own);
  void add(std::size_t start, std::size_t size);

  std::string text_;
  std::vector<Part> parts_;
  // The first part of each piece.
  std::vector<std::size_t> piece_starts_;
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
