// Calls from the page and what goes back to it: each call is numbered for the host and answered
// only while the page load that made it is shown; a large answer goes by address, and a read-only
// call's may refer to the earlier one it names (answer_lines.hpp, "Reference answers").
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "answer_body.hpp"
#include "gtk_backend.hpp"
#include "qep/base/freed_memory.hpp"
#include "qep/base/json.hpp"
#include "qep/host/app.hpp"
#include "qep/host/page_message_scripts.hpp"

namespace qep::host::gtk {

// Every answer the program holds goes as a large one when it is let go of (answer_body.hpp).
static_assert(kHeldAnswerBytes == base::kKeptAnswerBytes);

void GtkBackend::on_script_message(WebKitUserContentManager* manager,
                                   WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  const OwnedChars text(jsc_value_to_string(value));
  // The message names no view: find the window whose content manager sent it.
  for (auto& window : self->windows_) {
    if (webkit_web_view_get_user_content_manager(window->view) == manager) {
      self->receive(*window, text.get());
      break;
    }
  }
}

void GtkBackend::receive(Window& window, std::string_view text) {
  auto message = read_page_message(text);
  if (!message) {
    // A call the strict reader refuses still gets its answer, or the page waits on it for good.
    // Without an id there is nobody to answer, and a load that has gone waits for nothing.
    auto& failure = message.error();
    if (!failure.id || window.page.empty() || failure.page != window.page) return;
    const auto callback = next_callback_++;
    window.calls.emplace(callback, Window::CallOnItsWay{*failure.id, std::nullopt});
    post([this, answer = AnswerMessage{callback, window.label, false,
                                       base::json::write_compact_lossy(
                                           OrderedJson(std::move(failure.error)))}]() mutable {
      deliver(std::move(answer));
    });
    return;
  }
  if (auto* start = std::get_if<PageStart>(&*message)) {
    if (!start->page.empty()) window.forget_page(std::move(start->page));
    return;
  }
  auto& call = std::get<PageCall>(*message);
  // A call of a load that has gone (its page was replaced before its message came through):
  // nobody waits for its answer.
  if (window.page.empty() || call.page != window.page) return;
  const auto callback = next_callback_++;
  auto read_only = AnswerReferences::read_only(call, host_->context().config.read_only_commands);
  window.calls.emplace(callback, Window::CallOnItsWay{call.id, std::move(read_only)});
  host_->invoke(InvocationRequest{std::move(call.cmd), Payload{std::move(call.args)},
                                  Origin{window.label, shows_local_content(window), window.load},
                                  callback});
}

void GtkBackend::evaluate(Window& window, const std::string& script) {
  webkit_web_view_evaluate_javascript(window.view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void GtkBackend::deliver(PageMessage message) {
  auto* answer = std::get_if<AnswerMessage>(&message);
  if (answer == nullptr) {
    // Events always travel inline: every window gets the same script.
    const std::string script = bridge_event_script(std::get<EventMessage>(message));
    for (auto& window : windows_) evaluate(*window, script);
    return;
  }
  Window* window = find(answer->window);
  if (window == nullptr) return;
  const bool large = answer->value_json.size() >= held_answer_bytes_;
  auto call = window->calls.find(answer->callback);
  if (call == window->calls.end()) {
    // The call's page load has gone: neither held nor handed to the page now shown.
    ++window->dropped_answers;
    if (large) release_on_pool(std::move(answer->value_json));
    return;
  }
  const std::uint64_t id = call->second.id;
  auto read_only = std::move(call->second.read_only);
  window->calls.erase(call);
  std::optional<std::string> token;
  // Without a token (no randomness from the OS) a large text stays here and goes inline.
  const std::size_t text_bytes = answer->value_json.size();
  if (large) token = window->answers.hold(std::move(answer->value_json));
  if (read_only) window->references.answered(std::move(*read_only), answer->ok, token);
  if (token) {
    // The page fetches the shorter answers beside the longer ones.
    evaluate(*window,
             bridge_reply_address_script(window->page, id, answer->ok,
                                         std::string(kOrigin) + kAnswerPath + *token, text_bytes));
    return;
  }
  evaluate(*window, bridge_reply_script(window->page, id, answer->ok, answer->value_json));
}

bool GtkBackend::shows_local_content(const Window& window) const {
  return is_local_uri(webkit_web_view_get_uri(window.view));
}

}  // namespace qep::host::gtk
