#pragma once
// The script that hands one message to the page side of the command bridge (page_bridge.js):
//
//   window.__QEP_BRIDGE__.receive({"kind":"reply","id":7,"ok":true,"json":"{\"jobs\":[]}"});
//   window.__QEP_BRIDGE__.receive({"kind":"event","event":"name","json":"{\"n\":1}"});
//
// The value, error or payload travels as a string literal holding its JSON text, which the bridge
// parses with JSON.parse: for the page that is several times cheaper than compiling a large
// value as a script literal. The script holds no raw line terminator.
#include <string>

#include "qep/host/invocation.hpp"

namespace qep::host {

std::string bridge_receive_script(const PageMessage& message);

}  // namespace qep::host
