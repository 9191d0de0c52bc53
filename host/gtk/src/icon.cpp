#include "icon.hpp"

#include <array>

namespace qep::host::gtk {

namespace {

using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;

// Radii in half pixels: pixel centres lie on half pixels, so every squared distance is a whole
// number and the edges need no floating point (nor <cmath>, which costs more to compile than the
// rest of this file).
constexpr long kDisc = 2 * 248;
constexpr long kRingInside = 2 * 150;
constexpr long kRingOutside = 2 * 200;

// A violet disc with a dark ring, in the page theme's accent colours. Drawn at run time on
// purpose: filled by a lambda (implicitly constexpr), GCC drew the megabyte while compiling.
IconPixels draw_icon() {
  IconPixels data{};
  for (long y = 0; y < kIconSize; ++y) {
    for (long x = 0; x < kIconSize; ++x) {
      const long dx = 2 * x - (kIconSize - 1);
      const long dy = 2 * y - (kIconSize - 1);
      const long r2 = dx * dx + dy * dy;
      if (r2 > kDisc * kDisc) continue;  // transparent outside the disc
      const bool ring = r2 > kRingInside * kRingInside && r2 < kRingOutside * kRingOutside;
      std::uint8_t* p = &data[static_cast<std::size_t>(y * kIconSize + x) * 4];
      p[0] = ring ? 0x1d : 0xb8;
      p[1] = ring ? 0x1e : 0xa9;
      p[2] = ring ? 0x2c : 0xe2;
      p[3] = 0xff;
    }
  }
  return data;
}

}  // namespace

std::span<const std::uint8_t> default_icon_rgba() {
  static const IconPixels pixels = draw_icon();
  return pixels;
}

}  // namespace qep::host::gtk
