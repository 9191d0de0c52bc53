/*
 * Stores each event name and payload in arrival order under one mutex, so a test can read back
 * what emitters sent from any thread.
 */
#pragma once
// An event sink that keeps every event, for tests.
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "event_sink.hpp"

namespace qep::testing {

class RecordingEventSink final : public EventSink {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) noexcept override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
  }
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so a test can inspect it while other threads keep
    // emitting.
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

}  // namespace qep::testing
