#pragma once
#include <string_view>

namespace qep::host::gtk {

// The page side of the command bridge, built from web/bridge/ (build.mjs): an expression whose
// value installs the bridge given the window and the host's settings (bridge_install_script).
[[nodiscard]] std::string_view page_bridge_script();

}  // namespace qep::host::gtk
