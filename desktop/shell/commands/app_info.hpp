#pragma once
#include <string_view>

#include "commands/command.hpp"

namespace qep::commands {

// Fixed in the program; not the configuration's version.
inline constexpr std::string_view kApplicationName = "QEP Desktop";
inline constexpr std::string_view kApplicationVersion = "0.1.0";

// ApplicationInfo: {"name", "version"}. Never fails.
[[nodiscard]] Answer app_info(Call& call);

}  // namespace qep::commands
