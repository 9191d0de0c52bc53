#pragma once
// The plugin table: commands named "plugin:<group>|<command>", each allowed only under the
// window's grants.
//
// A plugin is a group name, its commands and an optional script that every page gets before its
// own scripts run. The host routes a call whose name begins with "plugin:" here: it first asks
// the grant check with the whole name ("plugin:opener|open_url") and the caller's Origin, then
// looks the command up. Plugin commands run on the main thread, after the setup hook returned;
// one that blocks must move its work to the task runtime (runtime.hpp) and answer from there.
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "qep/base/result.hpp"
#include "qep/host/invocation.hpp"

namespace qep::host {

class AppHandle;

// Answers the invocation (now or later, from any thread) through invocation.reply.
using PluginCommand = std::function<void(AppHandle& app, Invocation& invocation)>;

struct Plugin {
  std::string name;  // the group, e.g. "event" or "opener"
  std::map<std::string, PluginCommand, std::less<>> commands;  // keyed by command name
  std::string page_script;  // added to every page; empty for none
};

// Decides whether `origin` may call `command_key` ("plugin:<group>|<command>"). Returns nothing
// when allowed, else the refusal text answered to the page. Without a grant check every plugin
// call is refused.
using GrantCheck = std::function<Result<void>(std::string_view command_key, const Origin&)>;

// "plugin:<group>|<command>" split into its parts; an error text when the form is wrong.
struct PluginKey {
  std::string group;
  std::string command;
};
[[nodiscard]] Result<PluginKey> split_plugin_key(std::string_view name);

// True for names routed to the plugin table.
inline bool is_plugin_call(std::string_view name) {
  return name.starts_with("plugin:");
}

}  // namespace qep::host
