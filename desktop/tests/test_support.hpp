// Small fixture pieces shared by the desktop tests: scoped environment variables, a scope without
// a data folder, texts that JSON writers get wrong and a scan result to answer with; testing's
// TempDir comes with them. The fake browser helper is in fake_helper.hpp, a saved job in
// saved_job.hpp. Each test file is its own executable, so plain inline definitions are enough.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qep/contract/scan_api.hpp"
#include "qep/testing/temp_dir.hpp"

namespace qep::testing {

// Sets (or, given nothing, unsets) an environment variable for one scope and puts the old value
// back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Unsets the variables the data folder is found by, for one scope.
class NoDataFolder {
 public:
  NoDataFolder() {
    for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  ~NoDataFolder() {
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  NoDataFolder(const NoDataFolder&) = delete;
  NoDataFolder& operator=(const NoDataFolder&) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Texts that JSON writers get wrong: quotes and backslashes, control characters, NUL, the line
// and paragraph separators, emoji, invalid UTF-8 (stored bytes stay as they are) and a long text.
inline std::vector<std::string> odd_texts() {
  using namespace std::string_literals;
  return {
      "quote \" backslash \\ slash / <b>&amp;</b>",
      "nul \0 bell \a tab \t line \n return \r escape \x1b del \x7f"s,
      "line separator \xe2\x80\xa8 paragraph separator \xe2\x80\xa9",
      "emoji \xf0\x9f\x98\x80 accent \xc3\xa9 CJK \xe4\xb8\xad BOM \xef\xbb\xbf",
      "invalid \xff\xfe lone \x80 overlong \xc0\xaf surrogate \xed\xa0\x80 cut \xf0\x9f\x98",
      "",
      " ",
      std::string(300000, 'd') + "\xe2\x80\xa8\"",
  };
}

// A current scan result of the given score, as the fake scan service answers it.
inline contract::ScanResult result_with(std::uint8_t score) {
  contract::ScanResult result;
  result.prompt_version = "scan-v2";
  result.configured_model = "model-a";
  result.review.schema_version = 2;
  result.review.score = score;
  result.review.summary = "Fits.";
  result.match_level = std::string(contract::match_level_of(score));
  result.model = "model-a";
  return result;
}

}  // namespace qep::testing
