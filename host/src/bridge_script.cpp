#include "qep/host/bridge_script.hpp"

#include <string_view>
#include <variant>

#include "qep/base/json_string.hpp"

namespace qep::host {

namespace {

constexpr std::string_view kReceive = "window.__QEP_BRIDGE__.receive(";

void append_reply_head(std::string& script, std::uint64_t callback, bool ok) {
  script += kReceive;
  script += "{\"kind\":\"reply\",\"id\":";
  script += std::to_string(callback);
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

std::string bridge_receive_script(const PageMessage& message) {
  std::string script;
  if (const auto* answer = std::get_if<AnswerMessage>(&message)) {
    // Quotes and backslashes of the text are escaped: about a tenth more.
    script.reserve(answer->value_json.size() + answer->value_json.size() / 8 + 96);
    append_reply_head(script, answer->callback, answer->ok);
    append_json_literal(script, answer->value_json);
    return script;
  }
  const auto& event = std::get<EventMessage>(message);
  script.reserve(event.payload_json.size() + event.payload_json.size() / 8 + event.name.size() +
                 96);
  script += kReceive;
  script += "{\"kind\":\"event\",\"event\":";
  base::json::append_string(script, event.name, base::json::StringForm::script);
  append_json_literal(script, event.payload_json);
  return script;
}

std::string bridge_receive_address_script(std::uint64_t callback, bool ok, std::string_view url) {
  std::string script;
  append_reply_head(script, callback, ok);
  script += ",\"url\":";
  base::json::append_string(script, url, base::json::StringForm::script);
  script += "});";
  return script;
}

}  // namespace qep::host
