#pragma once
// Compositing only where a frame changed, for a web view whose GL is Mesa's software rasteriser.
#include <webkit2/webkit2.h>

namespace qep::host::gtk {

// WebKit's own switch, off by default in this version: its compositor then draws a frame's
// changed region alone instead of the whole window.
inline constexpr const char* kDamageCompositingFeature = "UseDamagingInformationForCompositing";

// That switch, a reference the caller releases (webkit_feature_unref); none where this WebKit has
// no such switch.
[[nodiscard]] WebKitFeature* damage_compositing_feature();

// Turns the switch on in `settings`; false where this WebKit has none.
bool composite_damage_only(WebKitSettings* settings);

}  // namespace qep::host::gtk
