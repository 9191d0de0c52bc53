#pragma once
// The one way the core reports progress to the page: the shell hands long operations an EventSink
// that forwards to the window's global events.
#include <nlohmann/json.hpp>
#include <string_view>

namespace qep {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Safe to call from any thread. Never throws: an event that cannot reach the page is the
  // sink's to drop, and the work that reports it goes on.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) noexcept = 0;
};

}  // namespace qep
