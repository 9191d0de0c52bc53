/*
 * Builds the script strings the host runs in a page: one installs the bridge, and the others pass
 * replies and events to window.__QEP_BRIDGE__.receive. Each reply carries the page it is for, the
 * call id and an ok flag. After these come either the answer's JSON text as a string literal, or a
 * URL with the text's byte length.
 */
#include "qep/host/page_message_scripts.hpp"

#include <string_view>

#include "qep/base/json.hpp"
#include "qep/base/json_string.hpp"

namespace qep::host {

namespace {

constexpr std::string_view kReceive = "window.__QEP_BRIDGE__.receive(";

void append_reply_head(std::string& script, std::string_view page, std::uint64_t id, bool ok) {
  script += kReceive;
  script += "{\"kind\":\"reply\",\"page\":";
  base::json::append_string(script, page, base::json::StringForm::script);
  script += ",\"id\":";
  script += std::to_string(id);
  script += ok ? ",\"ok\":true" : ",\"ok\":false";
}

// The JSON text as a string literal. The text is UTF-8 already (the lossy writer made it), and
// escaping U+2028 and U+2029 keeps older engines from reading them as line ends.
void append_json_literal(std::string& script, std::string_view json_text) {
  script += ",\"json\":";
  base::json::append_string(script, json_text, base::json::StringForm::script);
  script += "});";
}

}  // namespace

// The bridge source is wrapped in parentheses and called at once with window and a settings
// object. For read_only ["a"] the call ends in (window, {"readOnly":["a"]});.
std::string bridge_install_script(std::string_view bridge,
                                  const std::vector<std::string>& read_only) {
  OrderedJson settings = {{"readOnly", read_only}};
  std::string script = "(";
  script += bridge;
  script += ")(window, ";
  script += base::json::write_compact_lossy(settings);
  script += ");";
  return script;
}

std::string bridge_reply_script(std::string_view page, std::uint64_t id, bool ok,
                                std::string_view json_text) {
  std::string script;
  // Quotes and backslashes of the text are escaped: about a tenth more.
  script.reserve(json_text.size() + json_text.size() / 8 + page.size() + 96);
  append_reply_head(script, page, id, ok);
  append_json_literal(script, json_text);
  return script;
}

// The text itself is not embedded. Only its byte count, text_bytes, goes beside the url.
std::string bridge_reply_address_script(std::string_view page, std::uint64_t id, bool ok,
                                        std::string_view url, std::size_t text_bytes) {
  std::string script;
  append_reply_head(script, page, id, ok);
  script += ",\"url\":";
  base::json::append_string(script, url, base::json::StringForm::script);
  script += ",\"length\":";
  script += std::to_string(text_bytes);
  script += "});";
  return script;
}

std::string bridge_event_script(const EventMessage& event) {
  std::string script;
  script.reserve(event.payload_json.size() + event.payload_json.size() / 8 + event.name.size() +
                 96);
  script += kReceive;
  script += "{\"kind\":\"event\",\"event\":";
  base::json::append_string(script, event.name, base::json::StringForm::script);
  append_json_literal(script, event.payload_json);
  return script;
}

}  // namespace qep::host
