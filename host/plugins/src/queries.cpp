/*
 * Builds the app, window and webview query groups and the process-wide WindowStates table they
 * read. The window backend writes entries through update. Queries look up the calling window by
 * Origin::window and receive a copy taken under the mutex, so the answer is built and sent without
 * holding the lock. Commands the host does not provide are still registered, and each rejects with
 * a fixed "not available" text.
 */
#include <algorithm>

#include "qep/host/app.hpp"
#include "qep/host/plugins/plugins.hpp"

namespace qep::host::plugins {
namespace {

// For example, group "window" and command "cursor_position" give "plugin:window|cursor_position is
// not available in QEP Desktop."
void not_available(std::string_view group, std::string_view command, Invocation& call) {
  call.reply.reject("plugin:" + std::string(group) + "|" + std::string(command) +
                    std::string(kNotAvailable));
}

void add_unavailable(Plugin& plugin, std::string_view command) {
  // The group name is copied when the command is registered, so plugin.name must already be set.
  std::string group = plugin.name;
  // std::map::emplace leaves an existing command of the same name in place, so registering a name
  // twice keeps the first handler.
  plugin.commands.emplace(std::string(command),
                          [group, command = std::string(command)](AppHandle&, Invocation& call) {
                            not_available(group, command, call);
                          });
}

// A query of the calling window's state.
using WindowQuery = std::function<OrderedJson(const WindowState&)>;

// A window whose label was never passed to update is answered "window not found".
void add_window_query(Plugin& plugin, std::string_view command, WindowQuery query) {
  plugin.commands.emplace(std::string(command),
                          [query = std::move(query)](AppHandle&, Invocation& call) {
                            auto state = window_states().find(call.origin.window);
                            if (!state) {
                              call.reply.reject("window not found");
                              return;
                            }
                            call.reply.resolve(query(*state));
                          });
}

// OrderedJson keeps insertion order, so the text reads {"width":..,"height":..}.
OrderedJson size_of(int width, int height) {
  OrderedJson size;
  size["width"] = width;
  size["height"] = height;
  return size;
}

OrderedJson position_of(int x, int y) {
  OrderedJson position;
  position["x"] = x;
  position["y"] = y;
  return position;
}

}  // namespace

// A new label gets an entry with every other field at its default before change runs. change runs
// under the lock, so it must not call update, all or find, which would lock the same mutex again.
void WindowStates::update(const std::string& label,
                          const std::function<void(WindowState&)>& change) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(windows_.begin(), windows_.end(),
                            [&](const WindowState& state) { return state.label == label; });
  if (found == windows_.end()) {
    windows_.push_back(WindowState{.label = label});
    // The iterator is taken again after push_back, because growing the vector can invalidate the
    // one from find_if.
    found = windows_.end() - 1;
  }
  change(*found);
}

std::vector<WindowState> WindowStates::all() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so callers iterate without the lock.
  return windows_;
}

std::optional<WindowState> WindowStates::find(std::string_view label) const {
  std::lock_guard lock(mutex_);
  for (const auto& state : windows_) {
    if (state.label == label) return state;
  }
  return std::nullopt;
}

WindowStates& window_states() {
  // A function-local static, created once on first use; every plugin and the backend share this
  // one table.
  static WindowStates states;
  return states;
}

Plugin app_plugin() {
  Plugin plugin;
  plugin.name = "app";
  plugin.commands.emplace("name", [](AppHandle& app, Invocation& call) {
    // Each call reads the current config, so nothing is cached at registration.
    call.reply.resolve(app.config().product_name);
  });
  plugin.commands.emplace("version", [](AppHandle& app, Invocation& call) {
    call.reply.resolve(app.config().version);
  });
  plugin.commands.emplace("identifier", [](AppHandle& app, Invocation& call) {
    call.reply.resolve(app.config().identifier);
  });
  plugin.commands.emplace("framework_version",
                          [](AppHandle&, Invocation& call) { call.reply.resolve(kHostVersion); });
  // Not installed from a package bundle.
  plugin.commands.emplace("bundle_type",
                          [](AppHandle&, Invocation& call) { call.reply.resolve(nullptr); });
  plugin.commands.emplace("supports_multiple_windows",
                          [](AppHandle&, Invocation& call) { call.reply.resolve(false); });
  add_unavailable(plugin, "register_listener");
  add_unavailable(plugin, "remove_listener");
  return plugin;
}

Plugin window_plugin() {
  Plugin plugin;
  plugin.name = "window";
  add_window_query(plugin, "title", [](const WindowState& s) { return OrderedJson(s.title); });
  add_window_query(plugin, "is_resizable",
                   [](const WindowState& s) { return OrderedJson(s.resizable); });
  // is_maximizable answers the same value as resizable.
  add_window_query(plugin, "is_maximizable",
                   [](const WindowState& s) { return OrderedJson(s.resizable); });
  // These answers are constants and do not read the window's state.
  add_window_query(plugin, "is_minimizable", [](const WindowState&) { return OrderedJson(true); });
  add_window_query(plugin, "is_closable", [](const WindowState&) { return OrderedJson(true); });
  add_window_query(plugin, "is_enabled", [](const WindowState&) { return OrderedJson(true); });
  add_window_query(plugin, "is_always_on_top",
                   [](const WindowState&) { return OrderedJson(false); });
  add_window_query(plugin, "is_decorated",
                   [](const WindowState& s) { return OrderedJson(s.decorated); });
  add_window_query(plugin, "is_visible",
                   [](const WindowState& s) { return OrderedJson(s.visible); });
  add_window_query(plugin, "is_focused",
                   [](const WindowState& s) { return OrderedJson(s.focused); });
  add_window_query(plugin, "is_maximized",
                   [](const WindowState& s) { return OrderedJson(s.maximized); });
  add_window_query(plugin, "is_minimized",
                   [](const WindowState& s) { return OrderedJson(s.minimized); });
  add_window_query(plugin, "is_fullscreen",
                   [](const WindowState& s) { return OrderedJson(s.fullscreen); });
  add_window_query(plugin, "scale_factor",
                   [](const WindowState& s) { return OrderedJson(s.scale_factor); });
  add_window_query(plugin, "theme", [](const WindowState& s) {
    return OrderedJson(s.dark_theme ? "dark" : "light");
  });
  add_window_query(plugin, "inner_size",
                   [](const WindowState& s) { return size_of(s.width, s.height); });
  add_window_query(plugin, "outer_size",
                   [](const WindowState& s) { return size_of(s.outer_width, s.outer_height); });
  add_window_query(plugin, "inner_position",
                   [](const WindowState& s) { return position_of(s.x, s.y); });
  // inner_position and outer_position both answer the stored outer x and y.
  add_window_query(plugin, "outer_position",
                   [](const WindowState& s) { return position_of(s.x, s.y); });
  plugin.commands.emplace("get_all_windows", [](AppHandle&, Invocation& call) {
    OrderedJson labels = OrderedJson::array();
    // Labels come in the order windows were first passed to update, since new entries are
    // appended.
    for (const auto& state : window_states().all()) labels.push_back(state.label);
    call.reply.resolve(labels);
  });
  // Each name gets a handler that rejects with the not-available text.
  for (std::string_view command :
       {"activity_name", "available_monitors", "current_monitor", "cursor_position",
        "internal_toggle_maximize", "monitor_from_point", "primary_monitor", "scene_identifier"}) {
    add_unavailable(plugin, command);
  }
  return plugin;
}

Plugin webview_plugin() {
  Plugin plugin;
  plugin.name = "webview";
  plugin.commands.emplace("get_all_webviews", [](AppHandle&, Invocation& call) {
    OrderedJson views = OrderedJson::array();
    // One web view per window, with the window's label used for both fields.
    for (const auto& state : window_states().all()) {
      OrderedJson view;
      view["label"] = state.label;
      view["windowLabel"] = state.label;
      views.push_back(std::move(view));
    }
    call.reply.resolve(views);
  });
  // The web view is reported at 0,0 and with the window's inner size.
  add_window_query(plugin, "webview_position",
                   [](const WindowState&) { return position_of(0, 0); });
  add_window_query(plugin, "webview_size",
                   [](const WindowState& s) { return size_of(s.width, s.height); });
  add_unavailable(plugin, "internal_toggle_devtools");
  return plugin;
}

// The name is set before the loop because add_unavailable copies it; a repeated command name keeps
// its first entry.
Plugin unavailable_plugin(std::string group, std::span<const std::string_view> commands) {
  Plugin plugin;
  plugin.name = std::move(group);
  for (auto command : commands) add_unavailable(plugin, command);
  return plugin;
}

}  // namespace qep::host::plugins
