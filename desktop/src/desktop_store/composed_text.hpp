#pragma once
// Text composed at compile time: a statement made from the column list of job_columns.hpp, say.
// It is built as a std::string inside a constant expression and kept as a NUL-terminated array of
// exactly its size, so it stays constexpr text that SQLite gets as a plain `const char*`.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace qep::desktop_store {

template <std::size_t N>
struct ComposedText {
  std::array<char, N + 1> chars{};

  constexpr const char* c_str() const { return chars.data(); }
  constexpr std::string_view view() const { return {chars.data(), N}; }
};

// The text that `Build`, a lambda without captures, returns.
template <class Build>
consteval auto composed_text(Build) {
  constexpr std::size_t size = Build{}().size();
  ComposedText<size> out;
  const std::string text = Build{}();
  std::copy(text.begin(), text.end(), out.chars.begin());
  return out;
}

// A string literal as a template argument: the part of a statement that differs between uses.
template <std::size_t N>
struct TextPart {
  std::array<char, N> chars{};

  // Implicit, so that a literal can stand as the argument.
  constexpr TextPart(const char (&text)[N]) { std::copy_n(text, N, chars.begin()); }
  constexpr std::string_view view() const { return {chars.data(), N - 1}; }
  // The text as a std::string, made a character at a time: std::string's constructors from a
  // pointer compare it with null, which GCC 12 under -fsanitize=undefined cannot do at compile
  // time for the address of a template argument.
  constexpr std::string text() const {
    std::string out;
    for (const char c : view()) out.push_back(c);
    return out;
  }
};

}  // namespace qep::desktop_store
