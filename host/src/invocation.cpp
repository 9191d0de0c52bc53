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

std::expected<Json, std::string> parse_payload(std::string_view json_text) {
  auto parsed = base::json::parse_strict(json_text);
  if (!parsed) return std::unexpected(parsed.error());
  return std::move(*parsed);
}

std::string command_not_found(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  return text;
}

}  // namespace qep::host
