/*
 * Sends command answers back to the page and reads the messages a page sends. A Reply holds a
 * share of the Core until it answers, is dropped or is overwritten, and each of those ends calls
 * answered on the Core once. read_page_message parses a message strictly into a page start or a
 * page call. When that fails, a lenient event-driven pass still recovers the call's id and page so
 * the error can be sent to the right call.
 */
#include "qep/host/invocation.hpp"

#include <utility>

#include "core.hpp"
#include "qep/base/json.hpp"

namespace qep::host {

Reply::Reply(std::shared_ptr<detail::Core> core, std::uint64_t callback, std::string window)
    : core_(std::move(core)), callback_(callback), window_(std::move(window)) {}

// Resetting the source's core leaves the moved-from reply spent, so its destructor does not count
// the answer a second time.
Reply::Reply(Reply&& other) noexcept
    : core_(std::move(other.core_)), callback_(other.callback_), window_(std::move(other.window_)) {
  other.core_.reset();
}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (core_) core_->answered();  // the overwritten reply will never answer
    core_ = std::move(other.core_);
    other.core_.reset();
    callback_ = other.callback_;
    window_ = std::move(other.window_);
  }
  return *this;
}

Reply::~Reply() {
  // A reply dropped without answering no longer keeps anyone waiting for it.
  if (core_) core_->answered();
}

void Reply::resolve(const OrderedJson& value) {
  send(true, base::json::write_compact_lossy(value));
}

void Reply::resolve_json_text(std::string json_text) {
  send(true, std::move(json_text));
}

void Reply::reject(std::string_view text) {
  // The text is sent as a JSON string value, so the page receives a quoted string, not parsed
  // JSON.
  send(false, base::json::write_compact_lossy(OrderedJson(std::string(text))));
}

// The core is moved out first, so a second resolve or reject finds it empty and does nothing. The
// answer is queued before answered is called.
void Reply::send(bool ok, std::string json_text) {
  auto core = std::move(core_);
  core_.reset();
  if (!core) return;  // answered already: the handle is spent
  core->queue_message(AnswerMessage{callback_, window_, ok, std::move(json_text)});
  core->answered();
}

Result<Json> parse_payload(std::string_view json_text) {
  auto parsed = base::json::parse_strict(json_text);
  if (!parsed) return std::unexpected(parsed.error());
  return std::move(*parsed);
}

namespace {

// Follows the parser's events only as far as the call's own "id" and "page": the values right
// after those keys at the top level.
class CallFinder {
 public:
  std::optional<std::uint64_t> id;
  std::optional<std::string> page;

  // Each handler returns whether parsing should go on, and returning false ends the pass early.
  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(Json::number_integer_t) { return value(); }
  // Only the first unsigned number after a top-level "id" key is kept. A negative or fractional id
  // arrives through another handler and is ignored.
  bool number_unsigned(Json::number_unsigned_t number) {
    if (next_ == Next::id) {
      if (!id) id = number;
      return found();
    }
    return value();
  }
  bool number_float(Json::number_float_t, const Json::string_t&) { return value(); }
  bool string(Json::string_t& text) {
    if (next_ == Next::page) {
      if (!page) page = text;
      return found();
    }
    return value();
  }
  bool binary(Json::binary_t&) { return value(); }
  bool start_object(std::size_t) { return open(); }
  // depth_ is 1 only inside the outermost object, so keys of nested objects never select id or
  // page.
  bool key(Json::string_t& name) {
    next_ = Next::other;
    if (depth_ == 1 && name == "id") next_ = Next::id;
    if (depth_ == 1 && name == "page") next_ = Next::page;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  enum class Next { other, id, page };

  // Both found: nothing more to read.
  bool found() {
    next_ = Next::other;
    return !(id && page);
  }
  // Only an unsigned integer can be the id, and only a string the page: any other value right
  // after the key means none.
  bool value() {
    next_ = Next::other;
    return true;
  }
  // Opening a container right after id or page also clears next_, so no nested value there ever
  // counts.
  bool open() {
    ++depth_;
    return value();
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  Next next_ = Next::other;
};

// Errors from the lenient pass are swallowed, and whatever was found before the text went bad is
// kept. For the cut-off text {"id":7,"page":"p", the finder still reports id 7 and page p.
UnreadablePageCall unreadable(std::string_view text, std::string error) {
  CallFinder finder;
  try {
    Json::sax_parse(text.begin(), text.end(), &finder, Json::input_format_t::json,
                    /*strict=*/false);
  } catch (const nlohmann::json::exception&) {
  }
  return UnreadablePageCall{finder.id, std::move(error), finder.page.value_or("")};
}

}  // namespace

std::expected<PageMessageIn, UnreadablePageCall> read_page_message(std::string_view text) {
  auto parsed = base::json::parse_strict(text);
  if (!parsed) return std::unexpected(unreadable(text, parsed.error()));
  // Any object with a "start" key counts as a page start and is read with page and start as its
  // fields. start must be true, and a false value gives an error that still names the page.
  if (parsed->is_object() && parsed->contains("start")) {
    auto fields = base::json::Fields::of(*parsed, "PageStart", {"page", "start"});
    if (!fields) return std::unexpected(UnreadablePageCall{std::nullopt, fields.error(), ""});
    auto page = fields->text("page");
    if (!page) return std::unexpected(UnreadablePageCall{std::nullopt, page.error(), ""});
    auto start = fields->boolean("start");
    if (!start || !*start) {
      return std::unexpected(UnreadablePageCall{
          std::nullopt, start ? "invalid value: `false`, expected true" : start.error(), *page});
    }
    return PageStart{std::move(*page)};
  }
  // Unknown keys are ignored for calls. Once the id has been read, later errors carry it. A
  // missing args becomes an empty object, and a missing page or earlier becomes an empty string.
  auto fields =
      base::json::Fields::of(*parsed, "PageCall", {"page", "id", "cmd", "args", "earlier"},
                             base::json::UnknownKeys::ignore);
  if (!fields) return std::unexpected(UnreadablePageCall{std::nullopt, fields.error(), ""});
  auto page = fields->optional_text("page");
  if (!page) return std::unexpected(UnreadablePageCall{std::nullopt, page.error(), ""});
  auto id = fields->integer<std::uint64_t>("id");
  if (!id) return std::unexpected(UnreadablePageCall{std::nullopt, id.error(), page->value_or("")});
  auto cmd = fields->text("cmd");
  if (!cmd) return std::unexpected(UnreadablePageCall{*id, cmd.error(), page->value_or("")});
  const Json* args = fields->find("args");
  auto earlier = fields->optional_text("earlier");
  if (!earlier)
    return std::unexpected(UnreadablePageCall{*id, earlier.error(), page->value_or("")});
  return PageCall{*id, std::move(*cmd), args != nullptr ? *args : Json::object(),
                  page->value_or(""), earlier->value_or("")};
}

std::expected<PageCall, UnreadablePageCall> read_page_call(std::string_view text) {
  auto message = read_page_message(text);
  if (!message) return std::unexpected(std::move(message.error()));
  if (auto* call = std::get_if<PageCall>(&*message)) return std::move(*call);
  // A valid page start is not a call, so it is reported as lacking the id a call needs.
  return std::unexpected(UnreadablePageCall{std::nullopt, "missing field `id`", ""});
}

std::string command_not_found(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  return text;
}

}  // namespace qep::host
