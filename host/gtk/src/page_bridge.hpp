#pragma once
#include <string_view>

namespace qep::host::gtk {

// The page side of the command bridge (page_bridge.js), added before every other page script.
std::string_view page_bridge_script();

}  // namespace qep::host::gtk
