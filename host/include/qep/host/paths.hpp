#pragma once
// Resolution of the application's two folders.
//
// Data folder: $XDG_DATA_HOME/<identifier> when XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/<identifier>. Resource folder: the folder of the running executable.
// Either can be replaced (the test harness does). Nothing is created or touched here.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "qep/base/result.hpp"

namespace qep::host {

struct PathOverrides {
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> resource_dir;
};

class PathResolver {
 public:
  PathResolver(std::string identifier, PathOverrides overrides);

  // The per-user data folder of the application, or the reason it cannot be resolved.
  [[nodiscard]] Result<std::filesystem::path> app_data_dir() const;
  // The resource folder, or the reason it cannot be resolved.
  [[nodiscard]] Result<std::filesystem::path> resource_dir() const;

 private:
  std::string identifier_;
  PathOverrides overrides_;
};

}  // namespace qep::host
