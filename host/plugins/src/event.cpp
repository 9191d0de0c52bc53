/*
 * Serves the "event" plugin group. listen stores a Listener (calling window, event name) under a
 * fresh id in a Registry that the listen and unlisten closures share through a shared_ptr and lock
 * through its mutex; unlisten removes that entry. emit and emit_to pass the event to
 * AppHandle::emit and do not read the registry. Every command checks the event name first, and
 * each helper that returns nothing has already rejected the call, so the caller only returns.
 */
#include <atomic>
#include <cstdint>
#include <map>

#include "qep/host/app.hpp"
#include "qep/host/plugins/plugins.hpp"

namespace qep::host::plugins {
namespace {

// Event names as pages may use them: letters, digits and "-", "/", ":", "_".
bool valid_event_name(const std::string& name) {
  // An empty name is refused here, because the loop below would accept it.
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// For example, arg_error("listen", "event", "missing required key event") gives "invalid args
// `event` for command `listen`: missing required key event".
std::string arg_error(std::string_view command, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(detail);
}

// Reads the event name argument, or answers the refusal.
[[nodiscard]] std::optional<std::string> event_arg(Invocation& call, std::string_view command) {
  // A RawBytes payload, a non-object or an object without "event" all get the same missing-key
  // refusal.
  const Json* args = std::get_if<Json>(&call.payload);
  if (args == nullptr || !args->is_object() || !args->contains("event")) {
    call.reply.reject(arg_error(command, "event", "missing required key event"));
    return std::nullopt;
  }
  const Json& value = (*args)["event"];
  if (!value.is_string() || !valid_event_name(value.get<std::string>())) {
    call.reply.reject(arg_error(command, "event",
                                "Event name must include only alphanumeric characters, `-`, `/`, "
                                "`:` and `_`."));
    return std::nullopt;
  }
  return value.get<std::string>();
}

[[nodiscard]] std::optional<std::uint64_t> id_arg(Invocation& call, std::string_view command,
                                                  std::string_view key) {
  // std::get cannot throw here only because event_arg has already proven the payload is a JSON
  // object, so id_arg must be called after it.
  const Json& args = std::get<Json>(call.payload);
  auto found = args.find(key);
  // Accepts unsigned and non-negative signed integers, so 3 passes while -1, 3.0 and "3" are
  // refused.
  bool unsigned_integer =
      found != args.end() && (found->is_number_unsigned() ||
                              (found->is_number_integer() && found->get<std::int64_t>() >= 0));
  if (!unsigned_integer) {
    call.reply.reject(arg_error(command, key, "expected a listener id"));
    return std::nullopt;
  }
  return found->get<std::uint64_t>();
}

struct Listener {
  std::string window;
  std::string event;
};

// next starts at 1 and only grows, and erasing never reuses an id, so the first listen answers 1,
// the second 2.
struct Registry {
  std::mutex mutex;
  std::uint64_t next = 1;
  std::map<std::uint64_t, Listener> listeners;
};

}  // namespace

Plugin event_plugin() {
  auto registry = std::make_shared<Registry>();
  Plugin plugin;
  plugin.name = "event";
  plugin.commands.emplace("listen", [registry](AppHandle&, Invocation& call) {
    auto event = event_arg(call, "listen");
    if (!event) return;
    // The handler is only checked to be a listener id; its value is not stored.
    if (!id_arg(call, "listen", "handler")) return;
    std::lock_guard lock(registry->mutex);
    auto id = registry->next++;
    registry->listeners.emplace(id, Listener{call.origin.window, *event});
    call.reply.resolve(id);
  });
  plugin.commands.emplace("unlisten", [registry](AppHandle&, Invocation& call) {
    auto event = event_arg(call, "unlisten");
    if (!event) return;
    auto id = id_arg(call, "unlisten", "eventId");
    if (!id) return;
    std::lock_guard lock(registry->mutex);
    // Only the window that listened can end its listener; an unknown id is already ended.
    if (auto found = registry->listeners.find(*id);
        found != registry->listeners.end() && found->second.window == call.origin.window) {
      registry->listeners.erase(found);
    }
    // Answers null whether or not anything was erased, including for an id that belongs to another
    // window.
    call.reply.resolve(nullptr);
  });
  auto emit = [](AppHandle& app, Invocation& call) {
    auto event = event_arg(call, "emit");
    if (!event) return;
    const Json& args = std::get<Json>(call.payload);
    // A missing "payload" becomes JSON null, the value of a default OrderedJson.
    OrderedJson payload = args.contains("payload") ? OrderedJson(args["payload"]) : OrderedJson();
    app.emit(*event, payload);
    call.reply.resolve(nullptr);
  };
  plugin.commands.emplace("emit", emit);
  // emit_to runs the same body as emit and reads no target argument.
  plugin.commands.emplace("emit_to", emit);
  return plugin;
}

}  // namespace qep::host::plugins
