#pragma once
// The short scripts the window evaluates in the page: one that installs the page bridge (the
// built script of web/bridge/pageBridge.ts, which page_bridge_script() holds in the GTK backend),
// and one per message that hands the bridge an answer or an event:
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
// the byte length of that text in "length" (the page fetches one smaller answer beside a larger
// one):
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
// `text_bytes`: the byte length of the answer's JSON text (not of the lines the page fetches).
std::string bridge_reply_address_script(std::string_view page, std::uint64_t id, bool ok,
                                        std::string_view url, std::size_t text_bytes);
std::string bridge_event_script(const EventMessage& event);

}  // namespace qep::host
