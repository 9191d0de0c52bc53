/*
 * Walks the given folder for an entry named renderD… that this process can open for reading and
 * writing, and stops at the first; a missing or unreadable folder gives false.
 */
#include "render_device.hpp"

#include <unistd.h>

#include <string>
#include <system_error>

namespace qep::host::gtk {

bool has_render_node(const std::filesystem::path& devices) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(devices, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.starts_with("renderD") && access(entry->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

}  // namespace qep::host::gtk
