#include "qep/host/plugins.hpp"

namespace qep::host {

// Splits "plugin:NAME|COMMAND" at the first bar, so "plugin:fs|read|x" gives fs and read|x. An
// empty name or command, or no bar at all, means it is not a plugin command.
Result<PluginKey> split_plugin_key(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix))
    return std::unexpected("not a plugin command: " + std::string(name));
  auto rest = name.substr(kPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) {
    return std::unexpected("not a plugin command: " + std::string(name));
  }
  return PluginKey{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

}  // namespace qep::host
