/*
 * Finds, checks, reads and parses a .env file, then exports its assignments with setenv.
 * load_local_environment runs find_env_file, read_file, parse_env_file and setenv in that order.
 * In each step no_file ends in success and failed ends in kEnvLoadFailure. EnvParser walks the
 * text once with a single cursor, collecting assignments in out_ and mirroring them in assigned_
 * so that later values can refer to earlier ones. The lookup passed in decides which names are
 * already set, both for substitution and for dropping assignments.
 */
#include "qep/contract/env_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "qep/base/text.hpp"

namespace qep::contract {

namespace {

// ---- grammar ----

bool is_name_start(char c) {
  // A name starts with a letter or underscore, and is_name_char adds digits and dots. So "A.B" is
  // a name but "1A" is not.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_name_char(char c) {
  return is_name_start(c) || is_digit(c) || c == '.';
}
bool is_space_or_tab(char c) {
  return c == ' ' || c == '\t';
}

class EnvParser {
 public:
  // lookup_ is held by reference, so the lookup must outlive the parser. The temporary made in
  // load_local_environment lasts through run().
  EnvParser(std::string_view text, const EnvLookup& lookup) : s_(text), lookup_(lookup) {}

  [[nodiscard]] std::optional<std::vector<EnvAssignment>> run() {
    // The whole text is checked up front, which lets white_space_length decode multibyte sequences
    // without further checks.
    if (!base::is_valid_utf8(s_)) return std::nullopt;
    // A fixed three-byte prefix is skipped only at the very start of the text.
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    while (true) {
      skip_white_space();
      // Blank lines and comment lines produce nothing. Any other line must be a complete
      // assignment, or the whole parse returns nothing, so a partial list never comes back.
      if (i_ == s_.size()) break;
      if (s_[i_] == '\n') {
        ++i_;
        continue;
      }
      if (s_[i_] == '#') {
        skip_to_line_end();
        continue;
      }
      if (!assignment()) return std::nullopt;
    }
    return std::move(out_);
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }

  // Length of the White_Space character at `pos` other than a line feed, else 0.
  std::size_t white_space_length(std::size_t pos) const {
    const auto b = static_cast<unsigned char>(s_[pos]);
    // Continuation bytes give 0, so the cursor never advances into the middle of a character. For
    // example, lead byte 0xE2 gives len 3 and mask 0xFF >> 4 = 0x0F, and each following byte adds
    // 6 bits.
    if (b == '\n' || (b & 0xC0) == 0x80) return 0;
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (pos + len > s_.size()) return 0;
    char32_t cp = 0;
    if (len == 1) {
      cp = b;
    } else {
      cp = b & (0xFF >> (len + 1));
      for (std::size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s_[pos + k]) & 0x3F);
    }
    return base::is_white_space(cp) ? len : 0;
  }

  void skip_white_space() {
    while (!at_end()) {
      std::size_t len = white_space_length(i_);
      if (len == 0) return;
      i_ += len;
    }
  }

  void skip_spaces_and_tabs() {
    while (!at_end() && is_space_or_tab(s_[i_])) ++i_;
  }

  void skip_to_line_end() {
    while (!at_end() && s_[i_] != '\n') ++i_;
  }

  // read_value uses this to decide whether a non-ASCII space ends the value.
  bool rest_of_line_blank(std::size_t pos) const {
    while (pos < s_.size() && s_[pos] != '\n') {
      std::size_t len = white_space_length(pos);
      if (len == 0) return false;
      pos += len;
    }
    return true;
  }

  // After a value: only white space and a comment may follow on the line.
  bool line_tail() {
    skip_white_space();
    if (at_end() || s_[i_] == '\n') return true;
    if (s_[i_] == '#') {
      skip_to_line_end();
      return true;
    }
    return false;
  }

  [[nodiscard]] std::optional<std::string> name() {
    if (at_end() || !is_name_start(s_[i_])) return std::nullopt;
    std::size_t start = i_;
    while (!at_end() && is_name_char(s_[i_])) ++i_;
    return std::string(s_.substr(start, i_ - start));
  }

  bool assignment() {
    // "export NAME=..." names NAME; "export=..." and "export =..." name "export".
    if (s_.substr(i_).starts_with("export") && i_ + 6 < s_.size() && is_space_or_tab(s_[i_ + 6])) {
      std::size_t after = i_ + 6;
      while (after < s_.size() && is_space_or_tab(s_[after])) ++after;
      if (after < s_.size() && s_[after] != '=') i_ = after;
    }
    auto key = name();
    if (!key) return false;
    skip_spaces_and_tabs();
    // Spaces and tabs may surround '=', but a line feed may not: "A\n=1" fails.
    if (at_end() || s_[i_] != '=') return false;
    ++i_;
    std::size_t before_value = i_;
    skip_spaces_and_tabs();
    std::string value;
    // A comment is recognised only after at least one space. "NAME=#x" has no gap, so read_value
    // keeps "#x" as the value.
    if (i_ > before_value && !at_end() && s_[i_] == '#') {
      skip_to_line_end();  // "NAME= # note" assigns the empty text
    } else {
      // An ASCII space or tab ends an unquoted value, after which line_tail allows only white
      // space or a comment. So "A=b c" fails, "A=b # c" gives "b", and "A='b c'" keeps the space.
      if (!read_value(value) || !line_tail()) return false;
    }
    // setenv cannot carry a NUL byte.
    if (value.find('\0') != std::string::npos) return false;
    record(std::move(*key), std::move(value));
    return true;
  }

  // Quoted, escaped and plain pieces join into one value: A='x'"y"z gives "xyz".
  bool read_value(std::string& value) {
    while (!at_end()) {
      const char c = s_[i_];
      if (c == '\n' || is_space_or_tab(c)) return true;
      // Non-ASCII white space ends the value only when the rest of the line is blank. Otherwise
      // its bytes are copied into the value one at a time.
      if (white_space_length(i_) > 0 && rest_of_line_blank(i_)) return true;
      if (c == '\'') {
        // Single quotes copy raw bytes with no escapes or substitution, and the closing quote may
        // be on a later line.
        std::size_t close = s_.find('\'', i_ + 1);
        if (close == std::string_view::npos) return false;
        value.append(s_.substr(i_ + 1, close - i_ - 1));
        i_ = close + 1;
      } else if (c == '"') {
        if (!read_double_quoted(value)) return false;
      } else if (c == '\\') {
        if (!escape(value)) return false;
      } else if (c == '$') {
        if (!substitute(value)) return false;
      } else {
        value.push_back(c);
        ++i_;
      }
    }
    return true;
  }

  // A double-quoted part may span lines, and escapes and $ substitution apply inside it. Reaching
  // the end of the text without a closing quote fails the parse.
  bool read_double_quoted(std::string& value) {
    ++i_;
    while (!at_end()) {
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\\') {
        if (!escape(value)) return false;
      } else if (c == '$') {
        if (!substitute(value)) return false;
      } else {
        value.push_back(c);
        ++i_;
      }
    }
    return false;  // unterminated
  }

  bool escape(std::string& value) {
    // A backslash as the last byte fails. Only the six sequences below are accepted; any other,
    // such as a backslash before t, fails the whole file.
    if (i_ + 1 >= s_.size()) return false;
    const char c = s_[i_ + 1];
    switch (c) {
      case ' ':
      case '"':
      case '\'':
      case '$':
      case '\\':
        value.push_back(c);
        break;
      case 'n':
        value.push_back('\n');
        break;
      default:
        return false;
    }
    i_ += 2;
    return true;
  }

  bool substitute(std::string& value) {
    std::size_t pos = i_ + 1;
    std::string key;
    // The braced form reads with name(), so dots are allowed, as in "${A.B}". The unbraced form
    // stops at the first character that is not a letter, digit or underscore: "$A.B" substitutes A
    // and keeps ".B" literally, and "$1" uses the key "1".
    if (pos < s_.size() && s_[pos] == '{') {
      i_ = pos + 1;
      auto braced = name();
      if (!braced || at_end() || s_[i_] != '}') return false;
      ++i_;
      key = std::move(*braced);
    } else {
      std::size_t end = pos;
      while (end < s_.size() && (is_name_start(s_[end]) || is_digit(s_[end]))) ++end;
      if (end == pos) {  // a lone dollar sign is itself
        value.push_back('$');
        ++i_;
        return true;
      }
      key = std::string(s_.substr(pos, end - pos));
      i_ = end;
    }
    // The environment wins over the file, and only assignments recorded earlier are seen. So
    // "A=$A" sees nothing from the file, and an unknown name expands to the empty text.
    if (auto from_env = lookup_(key)) {
      value.append(*from_env);
    } else if (auto it = assigned_.find(key); it != assigned_.end()) {
      value.append(it->second);
    }
    return true;
  }

  void record(std::string key, std::string value) {
    // The environment given to the program wins, then the first assignment in the file.
    if (lookup_(key) || assigned_.contains(key)) return;
    assigned_.emplace(key, value);
    out_.push_back(EnvAssignment{std::move(key), std::move(value)});
  }

  std::string_view s_;
  const EnvLookup& lookup_;
  std::size_t i_ = 0;
  // Mirrors out_ as a map from name to value, for substitution and for duplicate checks.
  std::map<std::string, std::string, std::less<>> assigned_;
  std::vector<EnvAssignment> out_;
};

// ---- the process side ----

enum class Outcome { loaded, no_file, failed };

// A value that is not valid UTF-8 counts as unset. The file may then replace it, because setenv
// below is called with overwrite.
[[nodiscard]] std::optional<std::string> process_lookup(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !base::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Closes the descriptor on every return path out of read_file.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Searches from the working folder upwards. Sets `found` or reports why not.
Outcome find_env_file(std::filesystem::path& found) {
  // With a null buffer and size 0, getcwd allocates the path, and unique_ptr frees it. ENOENT
  // means the working folder was removed, which counts as no file.
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return errno == ENOENT ? Outcome::no_file : Outcome::failed;
  std::filesystem::path folder(cwd.get());
  while (true) {
    std::filesystem::path candidate = folder / ".env";
    struct stat st {};
    // stat follows symbolic links. A missing .env, or one that is not a regular file such as a
    // folder, sends the search one level up. Any other stat error, such as EACCES, stops with
    // failure.
    if (::stat(candidate.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode)) {
        found = std::move(candidate);
        return Outcome::loaded;
      }
    } else if (errno != ENOENT) {
      return Outcome::failed;
    }
    std::filesystem::path parent = folder.parent_path();
    // The root is its own parent, which ends the search.
    if (parent == folder) return Outcome::no_file;
    folder = std::move(parent);
  }
}

bool trusted_writer(const struct stat& st) {
  // A file owned by the effective user with mode 0644 passes, mode 0646 fails on the others-write
  // bit, and another user's file fails whatever its mode. Group write is not checked.
  const bool own_or_root = st.st_uid == ::geteuid() || st.st_uid == 0;
  return own_or_root && (st.st_mode & S_IWOTH) == 0;
}

Outcome read_file(const std::filesystem::path& path, std::string& text) {
  // Non-blocking so that a file swapped for a pipe after the search cannot hang start-up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  // ENOENT here means the file found by the search has since been removed: success with nothing
  // loaded.
  if (fd < 0) return errno == ENOENT ? Outcome::no_file : Outcome::failed;
  FdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Outcome::failed;
  // The file decides where the credential and the CV go: only the user (or root) may have
  // written it. Judged on the opened file, so a swap after the check changes nothing.
  if (!trusted_writer(st)) return Outcome::failed;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read of zero bytes is end of file. EINTR is retried, and any other error fails the load.
    if (n == 0) return Outcome::loaded;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Outcome::failed;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<std::vector<EnvAssignment>> parse_env_file(std::string_view text,
                                                         const EnvLookup& lookup) {
  // Touches no process state; everything comes from the text and the lookup.
  return EnvParser(text, lookup).run();
}

Result<void> load_local_environment() {
  const auto failure = [] { return std::unexpected(std::string(kEnvLoadFailure)); };
  std::filesystem::path path;
  // no_file from either the search or the read ends in success with the environment unchanged.
  switch (find_env_file(path)) {
    case Outcome::no_file:
      return {};
    case Outcome::failed:
      return failure();
    case Outcome::loaded:
      break;
  }
  std::string text;
  switch (read_file(path, text)) {
    case Outcome::no_file:
      return {};
    case Outcome::failed:
      return failure();
    case Outcome::loaded:
      break;
  }
  auto assignments = parse_env_file(text, EnvLookup(process_lookup));
  if (!assignments) return failure();
  for (const auto& [name, value] : *assignments)
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) return failure();
  return {};
}

}  // namespace qep::contract
