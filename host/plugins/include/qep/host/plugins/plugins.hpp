#pragma once
// The host's own plugins: event subscriptions, opening addresses in the system browser, and the
// read-only application, window and web-view queries. Which of their commands a page may call
// is decided by the grant check of the application context, not here.
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qep/base/result.hpp"
#include "qep/host/plugins.hpp"

namespace qep::host::plugins {

// "Not allowed to open url " + the address, for an address outside the opener's scope.
inline constexpr std::string_view kNotAllowedToOpen = "Not allowed to open url ";
// Answer of a granted command that this host does not provide: the command key and this text.
inline constexpr std::string_view kNotAvailable = " is not available in QEP Desktop.";
inline constexpr std::string_view kHostVersion = "0.1.0";

// --- events ----------------------------------------------------------------------------------

// "plugin:event|listen" {event, handler} answers a new listener id; "plugin:event|unlisten"
// {event, eventId} ends it; "emit" / "emit_to" {event, payload} send an event to every page.
// Events reach every page; the page bridge hands them to its own listeners of that name.
Plugin event_plugin();

// --- opener ----------------------------------------------------------------------------------

// An allow list of address patterns "https://<host>/*": "*" stands for any text.
struct UrlScope {
  std::vector<std::string> allow;
};

// The address to open when `url` lies inside `scope`: the parsed URL's serialisation, which is
// what a pattern is matched against; else the refusal "Not allowed to open url <url>".
[[nodiscard]] Result<std::string> check_open_url(const UrlScope& scope, std::string_view url);

// Opens an address in the user's default browser.
using Launcher = std::function<Result<void>(const std::string& url)>;
// The system's default handler for the address (GIO), started without a shell.
Launcher system_launcher();

// "plugin:opener|open_url" {url, with?}: checks the scope, then launches. Its page script
// routes clicks on links meant for a new window through open_url.
Plugin opener_plugin(UrlScope scope, Launcher launcher = system_launcher());
// The opener's page script (also part of opener_plugin()).
std::string_view opener_click_script();

// --- application, window and web-view queries ------------------------------------------------

// What a window backend reports about its windows for the queries below. Thread-safe.
struct WindowState {
  std::string label;
  std::string title;
  bool resizable = true;
  bool decorated = true;
  bool visible = false;
  bool focused = false;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  int x = 0, y = 0;           // outer position, physical pixels
  int width = 0, height = 0;  // inner size, physical pixels
  int outer_width = 0, outer_height = 0;
  double scale_factor = 1.0;
  bool dark_theme = false;
};

class WindowStates {
 public:
  void update(const std::string& label, const std::function<void(WindowState&)>& change);
  std::vector<WindowState> all() const;
  [[nodiscard]] std::optional<WindowState> find(std::string_view label) const;

 private:
  mutable std::mutex mutex_;
  std::vector<WindowState> windows_;
};
// The process's window states, filled by the window backend.
WindowStates& window_states();

// "plugin:app|...": name, version, identifier, framework_version, bundle_type,
// supports_multiple_windows; the app event listeners answer kNotAvailable.
Plugin app_plugin();
// "plugin:window|..." queries of the calling window; commands without an answer here (monitors,
// cursor, toggles) answer kNotAvailable.
Plugin window_plugin();
// "plugin:webview|...": the web views and their geometry; the developer tools toggle answers
// kNotAvailable.
Plugin webview_plugin();
// A group whose granted commands this host does not provide: each answers kNotAvailable.
Plugin unavailable_plugin(std::string group, std::span<const std::string_view> commands);

}  // namespace qep::host::plugins
