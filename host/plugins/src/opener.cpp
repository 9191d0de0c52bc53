/*
 * Serves "plugin:opener|open_url". The call must carry a string url and no non-null "with".
 * check_open_url parses the url and matches its serialisation against the scope's glob patterns,
 * and the Launcher receives that serialisation, not the raw text. system_launcher hands the
 * address to GIO's default handler and turns a GError into the rejection text.
 */
#include <gio/gio.h>

#include "opener_click.hpp"
#include "qep/base/result.hpp"
#include "qep/base/url.hpp"
#include "qep/host/app.hpp"
#include "qep/host/plugins/plugins.hpp"

namespace qep::host::plugins {
namespace {

// Glob match where "*" stands for any text, "/" included.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

Result<std::string> check_open_url(const UrlScope& scope, std::string_view url) {
  // The refusal quotes the url exactly as given, not its serialisation.
  auto refused = [&] { return std::unexpected(std::string(kNotAllowedToOpen) + std::string(url)); };
  auto parsed = base::parse_url(url);
  if (!parsed) return refused();
  // Patterns are compared with this serialisation rather than the input text, so a pattern must be
  // written in the serialised form.
  auto href = parsed->href();
  // The first matching pattern wins; an empty allow list refuses every address.
  for (const auto& pattern : scope.allow) {
    if (glob_match(pattern, href)) return href;
  }
  return refused();
}

Launcher system_launcher() {
  return [](const std::string& url) -> Result<void> {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      // GIO may report failure without setting error, hence the fallback text.
      std::string text = error != nullptr ? error->message : "the browser did not start";
      g_clear_error(&error);
      return std::unexpected("Failed to open url " + url + ": " + text);
    }
    return {};
  };
}

std::string_view opener_click_script() {
  return opener_click_source();
}

Plugin opener_plugin(UrlScope scope, Launcher launcher) {
  Plugin plugin;
  plugin.name = "opener";
  plugin.page_script = std::string(opener_click_source());
  plugin.commands.emplace("open_url", [scope = std::move(scope), launcher = std::move(launcher)](
                                          AppHandle&, Invocation& call) {
    const Json* args = std::get_if<Json>(&call.payload);
    if (args == nullptr || !args->is_object() || !args->contains("url") ||
        !(*args)["url"].is_string()) {
      call.reply.reject(
          "invalid args `url` for command `open_url`: command open_url missing required key "
          "url");
      return;
    }
    // Opening with a named program is not part of the grant: only the default browser.
    if (args->contains("with") && !(*args)["with"].is_null()) {
      call.reply.reject(std::string(kNotAllowedToOpen) + (*args)["url"].get<std::string>());
      return;
    }
    auto target = check_open_url(scope, (*args)["url"].get<std::string>());
    if (!target) {
      call.reply.reject(target.error());
      return;
    }
    // Launches the checked serialisation held in target.
    if (auto opened = launcher(*target); !opened) {
      call.reply.reject(opened.error());
      return;
    }
    call.reply.resolve(nullptr);
  });
  return plugin;
}

}  // namespace qep::host::plugins
