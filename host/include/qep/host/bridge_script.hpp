#pragma once
// The script that hands one message to the page side of the command bridge (page_bridge.js):
//
//   window.__QEP_BRIDGE__.receive({"kind":"reply","id":7,"ok":true,"json":"{\"jobs\":[]}"});
//   window.__QEP_BRIDGE__.receive({"kind":"event","event":"name","json":"{\"n\":1}"});
//
// The value, error or payload travels as a string literal holding its JSON text, which the bridge
// parses with JSON.parse: for the page that is several times cheaper than compiling a large
// value as a script literal. A large answer's JSON text is held by the host instead, and the
// reply names the address where the page fetches it once:
//
//   window.__QEP_BRIDGE__.receive({"kind":"reply","id":7,"ok":true,"url":"qep://localhost/..."});
//
// No script holds a raw line terminator.
#include <cstdint>
#include <string>
#include <string_view>

#include "qep/host/invocation.hpp"

namespace qep::host {

std::string bridge_receive_script(const PageMessage& message);
std::string bridge_receive_address_script(std::uint64_t callback, bool ok, std::string_view url);

}  // namespace qep::host
