/*
 * Works out an application's data and resource folders. An explicit override always wins over the
 * environment and over the running executable's location.
 */
#include "qep/host/paths.hpp"

#include <cstdlib>
#include <system_error>
#include <utility>

namespace qep::host {

PathResolver::PathResolver(std::string identifier, PathOverrides overrides)
    : identifier_(std::move(identifier)), overrides_(std::move(overrides)) {}

Result<std::filesystem::path> PathResolver::app_data_dir() const {
  if (overrides_.data_dir) return *overrides_.data_dir;
  // A relative XDG_DATA_HOME is ignored and the HOME fallback is used instead, giving for example
  // /home/u/.local/share/<identifier>.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr) {
    std::filesystem::path base(xdg);
    if (base.is_absolute()) return base / identifier_;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0' || !std::filesystem::path(home).is_absolute()) {
    return std::unexpected("unknown path: no home folder");
  }
  return std::filesystem::path(home) / ".local" / "share" / identifier_;
}

Result<std::filesystem::path> PathResolver::resource_dir() const {
  if (overrides_.resource_dir) return *overrides_.resource_dir;
  std::error_code error;
  // /proc/self/exe is Linux's link to the running binary, so the resource folder is the
  // executable's own folder.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("unknown path: " + error.message());
  return exe.parent_path();
}

}  // namespace qep::host
