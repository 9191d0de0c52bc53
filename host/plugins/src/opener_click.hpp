#pragma once
#include <string_view>

namespace qep::host::plugins {

// The opener's page script (opener_click.js), compiled in.
std::string_view opener_click_source();

}  // namespace qep::host::plugins
