#pragma once
#include <cstdint>
#include <span>

namespace qep::host::gtk {

inline constexpr int kIconSize = 512;

// The default window icon: 512 x 512 pixels, 8-bit RGBA, uncompressed (1,048,576 bytes).
[[nodiscard]] std::span<const std::uint8_t> default_icon_rgba();

}  // namespace qep::host::gtk
