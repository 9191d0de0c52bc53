#pragma once
// Whether the machine has a GPU the web process can render with. No WebKit here, so its test
// needs no window.
#include <filesystem>

namespace qep::host::gtk {

// The kernel's folder of DRM devices.
inline constexpr const char* kDrmDevices = "/dev/dri";

// True when `devices` holds a render node (renderD<N>) that this process may open for reading and
// writing: WebKit renders on that GPU through it. Without one, its GL is Mesa's software
// rasteriser.
[[nodiscard]] bool has_render_node(const std::filesystem::path& devices);

}  // namespace qep::host::gtk
