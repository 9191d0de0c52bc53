#pragma once
// The window backend on GTK 3 and WebKitGTK: one native window per configured window, each
// showing its page from the embedded assets over the "qep" scheme. No GTK or WebKit type leaks
// out of this header.
#include <memory>

#include "qep/host/backend.hpp"

namespace qep::host::gtk {

// The URI scheme of the embedded assets; pages are served as "qep://localhost/<path>".
inline constexpr const char* kScheme = "qep";
inline constexpr const char* kOrigin = "qep://localhost";

// Test hook: when the environment variable QEP_DESKTOP_PROBE names a file, the backend waits
// for the page to render, calls app_info through the page bridge, writes what it saw to that
// file as one JSON object and closes the window.
inline constexpr const char* kProbeVariable = "QEP_DESKTOP_PROBE";

std::unique_ptr<Backend> make_backend();

}  // namespace qep::host::gtk
