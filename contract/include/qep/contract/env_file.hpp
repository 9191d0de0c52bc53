#pragma once
// Loading of the optional ".env" file into the process environment at start.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qep/base/result.hpp"

namespace qep::contract {

inline constexpr std::string_view kEnvLoadFailure =
    "Could not load .env. Check its format and file permissions.";

// Finds the first regular file named ".env" in the working folder or one of its parents and loads
// it: a variable already set (to valid UTF-8) keeps its value, and the first assignment of a name
// in the file wins. No file anywhere, or a file or folder that vanished on the way, is success.
// A file that another user could have written (owned by someone other than the user or root, or
// writable by others) is a failure. Any other failure is kEnvLoadFailure. Call once, before any
// other thread exists.
[[nodiscard]] Result<void> load_local_environment();

// ---- the file grammar, usable without touching the process environment ----

struct EnvAssignment {
  std::string name;
  std::string value;
  bool operator==(const EnvAssignment&) const = default;
};

// The value of a variable in the environment, or nothing when unset or not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Parses the text of a ".env" file and returns the assignments to make, in file order: names
// that `lookup` already knows and repeated names are left out. Nothing when the text is not
// UTF-8 or any line is faulty.
[[nodiscard]] std::optional<std::vector<EnvAssignment>> parse_env_file(std::string_view text,
                                                                       const EnvLookup& lookup);

}  // namespace qep::contract
