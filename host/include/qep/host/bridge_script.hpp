#pragma once
// The scripts that install the page side of the command bridge (web/bridge/pageBridge.ts) and
// hand it one message each:
//
//   (<page bridge>)(window, {"readOnly":["saved_jobs"]});
//   window.__QEP_BRIDGE__.receive({"kind":"reply","page":"<name>","id":7,"ok":true,
//                                  "json":"{\"jobs\":[]}"});
//   window.__QEP_BRIDGE__.receive({"kind":"event","event":"name","json":"{\"n\":1}"});
//
// A reply names the page load whose call it answers (the name that load gave itself) and the
// call's number in that load. The value, error or payload travels as a string literal holding its
// JSON text, which the bridge parses with JSON.parse: for the page that is several times cheaper
// than compiling a large value as a script literal. A large answer's JSON text is held by the
// host instead, and the reply names the address where the page fetches it once, as lines, and
// the length of the text:
//
//   window.__QEP_BRIDGE__.receive({"kind":"reply","page":"<name>","id":7,"ok":true,
//                                  "url":"qep://localhost/...","length":51234567});
//
// No script holds a raw line terminator.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qep/host/invocation.hpp"

namespace qep::host {

// `bridge` is the page bridge's built expression; `read_only` the commands whose equal calls the
// page may let share one answer (Config::read_only_commands).
std::string bridge_install_script(std::string_view bridge,
                                  const std::vector<std::string>& read_only);
std::string bridge_reply_script(std::string_view page, std::uint64_t id, bool ok,
                                std::string_view json_text);
std::string bridge_reply_address_script(std::string_view page, std::uint64_t id, bool ok,
                                        std::string_view url, std::size_t length);
std::string bridge_event_script(const EventMessage& event);

}  // namespace qep::host
