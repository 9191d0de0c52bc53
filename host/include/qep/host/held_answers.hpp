#pragma once
// Answers waiting for the page to fetch them. A large answer reaches the page as an address
// rather than as a script: the page fetches it once, as lines (answer_lines.hpp), and parses it
// off its main thread. The token in that address is the only key, so it comes from the OS's
// random source and cannot be guessed by another page or frame. A read-only call may name the
// token of an answer it read to refer to its items (answer_lines.hpp, "Reference answers"), which
// AnswerReferences checks; here a token only takes its text.
//
// Threads: no lock; the window's main thread alone holds, takes and clears.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qep::host {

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
