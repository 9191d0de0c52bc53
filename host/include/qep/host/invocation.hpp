#pragma once
// One call from the page into the native side, and the single answer it gets back.
//
// An invocation is a command name, a payload (one JSON value, or a raw byte body) and a Reply.
// The reply can be moved to any thread and answers exactly once; a second answer is ignored.
// Answers and events reach the page through one first-in-first-out queue (see app.hpp), so an
// event emitted before a command answers always arrives before that answer.
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qep/base/result.hpp"

namespace qep::host {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Where a call came from. The grant check of plugin calls looks at `window` and `local`.
struct Origin {
  std::string window;  // label of the calling window, e.g. "main"
  bool local = false;  // true when the page is served from the embedded assets
  // The page load that made the call (BackendHost::page_committed); 0 where there are no page
  // loads (a backend without a window), which no later load replaces.
  std::uint64_t load = 0;
};

// The argument payload: one parsed JSON value, or a raw byte body.
struct RawBytes {
  std::string bytes;
};
using Payload = std::variant<Json, RawBytes>;

// One message for the page, in delivery order.
struct EventMessage {
  std::string name;
  std::string payload_json;  // compact JSON text of the payload
};
struct AnswerMessage {
  std::uint64_t callback = 0;  // the backend's id for the waiting call (InvocationRequest)
  std::string window;          // label of the window that made the call
  bool ok = false;
  std::string value_json;  // compact JSON text: the value when ok, else a JSON string
};
using PageMessage = std::variant<EventMessage, AnswerMessage>;

namespace detail {
class Core;
}

// The reply handle of one invocation. Movable, not copyable; usable from any thread, once.
// Dropping a reply that never answered sends nothing (the call stays open on the page side).
class Reply {
 public:
  Reply() = default;
  Reply(Reply&&) noexcept;
  Reply& operator=(Reply&&) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // Success with a value (written as compact JSON; invalid UTF-8 becomes U+FFFD).
  void resolve(const OrderedJson& value);
  // Success with an already written compact JSON text (e.g. a value passed on as received).
  void resolve_json_text(std::string json_text);
  // Failure: the text goes to the page unchanged, as one JSON string.
  void reject(std::string_view text);

  // False once the reply has answered (or for a default-constructed reply).
  bool pending() const { return core_ != nullptr; }

 private:
  friend class detail::Core;
  Reply(std::shared_ptr<detail::Core> core, std::uint64_t callback, std::string window);
  void send(bool ok, std::string json_text);

  std::shared_ptr<detail::Core> core_;
  std::uint64_t callback_ = 0;
  std::string window_;
};

// What the dispatcher and plugins receive.
struct Invocation {
  std::string name;
  Payload payload;
  Origin origin;
  Reply reply;
};

// What a backend hands to the host for each call from the page (see backend.hpp).
struct InvocationRequest {
  std::string name;
  Payload payload;
  Origin origin;
  std::uint64_t callback = 0;  // echoed in the AnswerMessage
};

// Parses a page's argument text strictly (no repeated keys, no NUL, bounded depth). A backend
// whose page sends JSON text uses this before building the InvocationRequest.
[[nodiscard]] Result<Json> parse_payload(std::string_view json_text);

// The messages of a page bridge. Each page load draws a name for itself and says it first, then
// names it in every call, so that the host can tell the calls (and answers) of one load of a page
// from those of the load before it, whose calls were numbered from 1 as well.
//
// The start of a page load: {"page":"<name>","start":true}.
struct PageStart {
  std::string page;
};
// One call: {"page":"<name>","id":N,"cmd":"name","args":{...}}, and where the page names an
// earlier answer whose items the new one may refer to, "earlier":"<its token>" (answer_lines.hpp,
// "Reference answers").
struct PageCall {
  std::uint64_t id = 0;
  std::string cmd;
  Json args;         // an empty object when the call has none
  std::string page;  // empty when the call names none
  // The token of the earlier answer the call names; empty when it names none.
  std::string earlier;
};
using PageMessageIn = std::variant<PageStart, PageCall>;
// A call that cannot be served: `error` is the strict reader's text. `id` (and `page`) are set
// when the text named them before its fault, so that the call can still be answered with `error`.
struct UnreadablePageCall {
  std::optional<std::uint64_t> id;
  std::string error;
  std::string page;
};
// Reads a message strictly, like parse_payload. When the strict reader refuses the text (e.g. a
// lone UTF-16 surrogate or deep nesting in the arguments), the id and the page are looked for in
// what comes before the fault.
[[nodiscard]] std::expected<PageMessageIn, UnreadablePageCall> read_page_message(
    std::string_view text);
// read_page_message for a text that must be a call.
[[nodiscard]] std::expected<PageCall, UnreadablePageCall> read_page_call(std::string_view text);

// "Command {name} not found"
std::string command_not_found(std::string_view name);

}  // namespace qep::host
