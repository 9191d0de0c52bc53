#include "qep/host/invocation.hpp"

#include <utility>

#include "core.hpp"
#include "qep/base/json.hpp"

namespace qep::host {

Reply::Reply(std::shared_ptr<detail::Core> core, std::uint64_t callback, std::string window)
    : core_(std::move(core)), callback_(callback), window_(std::move(window)) {}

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
  send(false, base::json::write_compact_lossy(OrderedJson(std::string(text))));
}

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

// Follows the parser's events only as far as the call's own "id": the value right after that key
// at the top level.
class CallIdFinder {
 public:
  std::optional<std::uint64_t> id;

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(Json::number_integer_t) { return value(); }
  bool number_unsigned(Json::number_unsigned_t number) {
    if (id_comes_next_) {
      id = number;
      return false;  // found: nothing more to read
    }
    return value();
  }
  bool number_float(Json::number_float_t, const Json::string_t&) { return value(); }
  bool string(Json::string_t&) { return value(); }
  bool binary(Json::binary_t&) { return value(); }
  bool start_object(std::size_t) { return open(); }
  bool key(Json::string_t& name) {
    id_comes_next_ = depth_ == 1 && name == "id";
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  // Only an unsigned integer can be the id: any other value right after the key means none.
  bool value() { return !id_comes_next_; }
  bool open() {
    ++depth_;
    return value();
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool id_comes_next_ = false;
};

std::optional<std::uint64_t> find_call_id(std::string_view text) {
  CallIdFinder finder;
  try {
    Json::sax_parse(text.begin(), text.end(), &finder, Json::input_format_t::json,
                    /*strict=*/false);
  } catch (const nlohmann::json::exception&) {
  }
  return finder.id;
}

}  // namespace

std::expected<PageCall, UnreadablePageCall> read_page_call(std::string_view text) {
  auto parsed = base::json::parse_strict(text);
  if (!parsed) return std::unexpected(UnreadablePageCall{find_call_id(text), parsed.error()});
  auto fields = base::json::Fields::of(*parsed, "PageCall", {"id", "cmd", "args"},
                                       base::json::UnknownKeys::ignore);
  if (!fields) return std::unexpected(UnreadablePageCall{std::nullopt, fields.error()});
  auto id = fields->integer<std::uint64_t>("id");
  if (!id) return std::unexpected(UnreadablePageCall{std::nullopt, id.error()});
  auto cmd = fields->text("cmd");
  if (!cmd) return std::unexpected(UnreadablePageCall{*id, cmd.error()});
  const Json* args = fields->find("args");
  return PageCall{*id, std::move(*cmd), args != nullptr ? *args : Json::object()};
}

std::string command_not_found(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  return text;
}

}  // namespace qep::host
