#pragma once
// The one way the core reports progress to the page: the shell hands long operations an EventSink
// that forwards to the window's global events. Tests hand in a recorder.
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qep {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Safe to call from any thread.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

// Keeps every event, for tests.
class RecordingEventSink final : public EventSink {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
  }
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

}  // namespace qep
