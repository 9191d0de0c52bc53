#pragma once
// The text of made-up job ads that read and deflate about as real ones do: headings, paragraphs and
// bullet lists of varied English words, a few characters beyond Latin-1, contact details that no
// other ad shares. For the stores of the benchmarks and the window's large-store checks.
#include <cstddef>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qep/base/result.hpp"

namespace qep::bench {

// Debian's British English word list (package wbritish).
inline const std::filesystem::path kWordList = "/usr/share/dict/british-english";

class JobAdWriter {
 public:
  // The writer of ads whose long tail of words comes from `file`, one word a line.
  [[nodiscard]] static Result<JobAdWriter> from_word_list(
      const std::filesystem::path& file = kWordList);

  // An ad of at least `at_least` bytes of UTF-8, drawn from `random`.
  std::string ad(std::mt19937& random, std::size_t at_least) const;

 private:
  explicit JobAdWriter(std::vector<std::string> words) : words_(std::move(words)) {}
  std::vector<std::string> words_;
};

}  // namespace qep::bench
