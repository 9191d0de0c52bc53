#include "icon.hpp"

#include <array>
#include <cmath>

namespace qep::host::gtk {

std::span<const std::uint8_t> default_icon_rgba() {
  // A violet disc with a dark ring, in the page theme's accent colours.
  static const auto pixels = [] {
    std::array<std::uint8_t, kIconSize * kIconSize * 4> data{};
    const double centre = (kIconSize - 1) / 2.0;
    for (int y = 0; y < kIconSize; ++y) {
      for (int x = 0; x < kIconSize; ++x) {
        double r = std::hypot(x - centre, y - centre);
        std::uint8_t* p = &data[(static_cast<std::size_t>(y) * kIconSize + x) * 4];
        if (r > 248) continue;  // transparent outside the disc
        bool ring = r > 150 && r < 200;
        p[0] = ring ? 0x1d : 0xb8;
        p[1] = ring ? 0x1e : 0xa9;
        p[2] = ring ? 0x2c : 0xe2;
        p[3] = 0xff;
      }
    }
    return data;
  }();
  return pixels;
}

}  // namespace qep::host::gtk
