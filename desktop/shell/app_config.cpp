/*
 * Builds the window's host context from constants: the product version checked as a semantic
 * version, plugin command grants, the opener's address patterns, and asset lookup from the
 * embedded table. The grant table is expanded once from per-group lists of command names.
 * check_grant reads that table on each call, and build_context installs check_grant and
 * lookup_asset as the context's hooks. plugins registers one plugin for each of the ten groups, so
 * the granted command names and the registered ones come from the same arrays.
 */
#include "app_config.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "embedded_assets.hpp"
#include "seek_source.hpp"

namespace qep::app_config {
namespace {

// The span views one of the constexpr arrays below, which last for the whole program, so kGroups
// holds views rather than copies.
struct GroupGrants {
  std::string_view group;
  std::span<const std::string_view> commands;
};

// The framework's core default sets (app, event, image, menu, path, resources, tray, webview,
// window) and the opener's "allow-open-url".
constexpr std::array<std::string_view, 8> kApp{
    "bundle_type",       "identifier",       "name",
    "register_listener", "remove_listener",  "supports_multiple_windows",
    "version",           "framework_version"};
constexpr std::array<std::string_view, 4> kEvent{"emit", "emit_to", "listen", "unlisten"};
constexpr std::array<std::string_view, 5> kImage{"from_bytes", "from_path", "new", "rgba", "size"};
// Raise an array's size together with its list. Fewer names than the size still compile and leave
// empty views, which grant_table would turn into keys such as plugin:menu|.
constexpr std::array<std::string_view, 22> kMenu{"append",
                                                 "create_default",
                                                 "get",
                                                 "insert",
                                                 "is_checked",
                                                 "is_enabled",
                                                 "items",
                                                 "new",
                                                 "popup",
                                                 "prepend",
                                                 "remove",
                                                 "remove_at",
                                                 "set_accelerator",
                                                 "set_as_app_menu",
                                                 "set_as_help_menu_for_nsapp",
                                                 "set_as_window_menu",
                                                 "set_as_windows_menu_for_nsapp",
                                                 "set_checked",
                                                 "set_enabled",
                                                 "set_icon",
                                                 "set_text",
                                                 "text"};
// Opener grants alone carry kOpenUrlScope; see grant_table.
constexpr std::array<std::string_view, 1> kOpener{"open_url"};
constexpr std::array<std::string_view, 8> kPath{
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::array<std::string_view, 1> kResources{"close"};
constexpr std::array<std::string_view, 12> kTray{"get_by_id",
                                                 "new",
                                                 "remove_by_id",
                                                 "set_icon",
                                                 "set_icon_as_template",
                                                 "set_icon_with_as_template",
                                                 "set_menu",
                                                 "set_show_menu_on_left_click",
                                                 "set_temp_dir_path",
                                                 "set_title",
                                                 "set_tooltip",
                                                 "set_visible"};
constexpr std::array<std::string_view, 4> kWebview{"get_all_webviews", "internal_toggle_devtools",
                                                   "webview_position", "webview_size"};
constexpr std::array<std::string_view, 28> kWindow{
    "activity_name",      "available_monitors", "current_monitor", "cursor_position",
    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
    "scale_factor",       "scene_identifier",   "theme",           "title"};

// This order is the order of grant_table's entries: 8+4+5+22+1+8+1+12+4+28 gives 93 grants.
constexpr std::array<GroupGrants, 10> kGroups{{
    {"app", kApp},
    {"event", kEvent},
    {"image", kImage},
    {"menu", kMenu},
    {"opener", kOpener},
    {"path", kPath},
    {"resources", kResources},
    {"tray", kTray},
    {"webview", kWebview},
    {"window", kWindow},
}};

// Stored on every opener grant's scope. Grants of other groups keep Grant's own default.
constexpr int kOpenUrlScope = 1;

// One numeric version part. "0" passes, but "01" and "" fail. from_chars must consume the whole
// part, so "1a" fails, and a value past the uint64 range fails on its error code.
[[nodiscard]] std::optional<std::uint64_t> version_number(std::string_view part) {
  if (part.empty() || (part.size() > 1 && part.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// Checks dot-separated identifiers for pre-release or build text. Each part must be non-empty and
// hold only ASCII letters, digits or hyphens. Leading zeros are not rejected here.
bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  // After a trailing dot, start equals size, so one more pass sees the empty last part. For "a."
  // the pass reads part "" and returns false; "a..b" fails the same way.
  while (start <= text.size()) {
    auto dot = text.find('.', start);
    auto part =
        text.substr(start, dot == std::string_view::npos ? text.size() - start : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
            c == '-')) {
        return false;
      }
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

// The decoded bytes of the last asset served on this thread: the lookup hands out a view, and
// the backend copies it before it asks for the next one. Nothing is kept between requests.
thread_local std::string served_asset;

// The table yields freshly decoded bytes. Asset keeps a view into served_asset, so a second lookup
// on the same thread overwrites what the first view shows.
[[nodiscard]] std::optional<host::Asset> lookup_asset(std::string_view path) {
  auto bytes = embedded_assets::table().get(path);
  if (!bytes) return std::nullopt;
  served_asset = std::move(*bytes);
  return host::Asset{served_asset, std::string(embedded_assets::content_type(path))};
}

}  // namespace

// Splits at the first '-' or '+'. For "1.2.3-rc.1+build.5", core is "1.2.3" and rest is
// "-rc.1+build.5". plus is 5 within rest, so pre is rest.substr(1, 4), which gives "rc.1", and the
// build text is "build.5".
Result<SemanticVersion> parse_version(std::string_view text) {
  auto invalid = [&] { return std::unexpected("invalid semantic version " + std::string(text)); };
  auto core = text.substr(0, text.find_first_of("-+"));
  auto rest = text.substr(core.size());
  if (!rest.empty()) {
    auto plus = rest.find('+');
    // A rest that starts with '+' has no pre-release, so pre stays empty and only the build text
    // is checked. Without '+', substr(1, npos) takes all of rest after the '-'.
    auto pre = rest.front() == '-'
                   ? rest.substr(1, plus == std::string_view::npos ? plus : plus - 1)
                   : std::string_view{};
    if (rest.front() == '-' && !valid_identifiers(pre)) return invalid();
    if (plus != std::string_view::npos && !valid_identifiers(rest.substr(plus + 1)))
      return invalid();
  }
  std::array<std::uint64_t, 3> numbers{};
  std::size_t start = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    auto dot = core.find('.', start);
    if ((i < 2) == (dot == std::string_view::npos)) return invalid();
    auto number = version_number(core.substr(start, i < 2 ? dot - start : core.size() - start));
    if (!number) return invalid();
    numbers[i] = *number;
    start = dot + 1;
  }
  return SemanticVersion{numbers[0], numbers[1], numbers[2]};
}

// A function-local static, so the table is built on the first call and reused after that. Keys
// read "plugin:<group>|<command>", for example "plugin:window|title", and every grant names the
// main window.
const std::vector<Grant>& grant_table() {
  static const std::vector<Grant> table = [] {
    std::vector<Grant> grants;
    for (const auto& group : kGroups) {
      for (auto command : group.commands) {
        Grant grant;
        grant.command_key = "plugin:" + std::string(group.group) + "|" + std::string(command);
        grant.window = std::string(kMainWindow);
        if (group.group == "opener") grant.scope = kOpenUrlScope;
        grants.push_back(std::move(grant));
      }
    }
    return grants;
  }();
  return table;
}

const host::plugins::UrlScope& open_url_scope() {
  static const host::plugins::UrlScope scope = [] {
    const auto& hosts = seek_source::kJobBoardHosts;
    auto find = [&](auto predicate) {
      return *std::find_if(hosts.begin(), hosts.end(), predicate);
    };
    // Country-prefixed alternative domain, "www." domain, bare domain.
    auto www = find([](std::string_view host) { return host.starts_with("www."); });
    auto bare = www.substr(4);
    auto alternative = find([&](std::string_view host) { return host != www && host != bare; });
    host::plugins::UrlScope built;
    for (auto host : {alternative, www, bare}) {
      built.allow.push_back("https://" + std::string(host) + "/*");
    }
    return built;
  }();
  return scope;
}

// Searches the table linearly for the key. The call is refused when the key is unknown, when it
// comes from another window, or when a local-only grant is reached from a non-local origin. The
// error text is the key followed by kNotAllowed.
Result<void> check_grant(std::string_view command_key, const host::Origin& origin) {
  const auto& table = grant_table();
  auto grant = std::find_if(table.begin(), table.end(),
                            [&](const Grant& g) { return g.command_key == command_key; });
  if (grant == table.end() || origin.window != grant->window ||
      (grant->local_only && !origin.local)) {
    return std::unexpected(std::string(command_key) + std::string(kNotAllowed));
  }
  return {};
}

// The application's own commands pass only from the main window and a local origin.
Result<void> check_own_command(const host::Origin& origin) {
  if (origin.window != kMainWindow || !origin.local) {
    return std::unexpected(std::string(kCommandRefused));
  }
  return {};
}

// An unparsable kVersion becomes a default SemanticVersion here, whereas build_context refuses it
// with the parse error.
PackageInfo package_info() {
  return PackageInfo{std::string(kProductName), parse_version(kVersion).value_or(SemanticVersion{}),
                     std::string(kAuthors), std::string(kDescription), std::string(kPackageName)};
}

// The version check comes first, so a bad kVersion stops context creation before any field is
// filled.
Result<host::Context> build_context() {
  if (auto version = parse_version(kVersion); !version) return std::unexpected(version.error());
  host::Context context;
  context.config.product_name = kProductName;
  context.config.version = kVersion;
  context.config.identifier = kIdentifier;
  context.config.windows.push_back(
      host::WindowConfig{std::string(kMainWindow), std::string(kStartPage),
                         std::string(kWindowTitle), kWindowWidth, kWindowHeight, true});
  // Each read-only command name is copied into an owned string.
  for (auto name : kReadOnlyCommands) context.config.read_only_commands.emplace_back(name);
  context.grants = check_grant;
  context.assets = lookup_asset;
  return context;
}

// Event, opener, app, window and webview get working plugins, and the launcher moves into the
// opener. The other five groups are registered through unavailable_plugin with the same arrays
// their grants came from.
std::vector<host::Plugin> plugins(host::plugins::Launcher launcher) {
  std::vector<host::Plugin> list;
  list.push_back(host::plugins::event_plugin());
  list.push_back(host::plugins::opener_plugin(open_url_scope(), std::move(launcher)));
  list.push_back(host::plugins::app_plugin());
  list.push_back(host::plugins::window_plugin());
  list.push_back(host::plugins::webview_plugin());
  list.push_back(host::plugins::unavailable_plugin("image", kImage));
  list.push_back(host::plugins::unavailable_plugin("menu", kMenu));
  list.push_back(host::plugins::unavailable_plugin("path", kPath));
  list.push_back(host::plugins::unavailable_plugin("resources", kResources));
  list.push_back(host::plugins::unavailable_plugin("tray", kTray));
  return list;
}

}  // namespace qep::app_config
