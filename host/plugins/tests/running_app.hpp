/*
 * Drives an App from the test thread. The constructor starts the run loop on its own thread and
 * waits for the backend's running callback, so host_ is set before any call or finish. finish
 * waits until every call is answered, then asks the loop to exit and joins it. record runs on the
 * page side and appends under mutex_.
 */
#pragma once
// Runs an application on the headless backend in a loop thread and records what reaches the
// page, one text line per message.
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "qep/host/app.hpp"
#include "qep/host/testing/headless_backend.hpp"

namespace qep::host::test {

class RunningApp {
 public:
  RunningApp(Builder builder, Context context)
      : app_(*builder.try_build(std::move(context))),
        backend_([this](const PageMessage& message) { record(message); }) {
    backend_.on_running([this](BackendHost& host) {
      host_ = &host;
      started_.set_value();
    });
    loop_ = std::thread([this] { app_.run(backend_, {}); });
    started_.get_future().wait();
  }
  // Stops the loop for a test that never called finish; destroying a joinable thread would
  // terminate the program.
  ~RunningApp() {
    if (loop_.joinable()) finish();
  }

  void call(std::string name, Json args, std::uint64_t callback, Origin origin = {"main", true}) {
    backend_.invoke(
        InvocationRequest{std::move(name), Payload{std::move(args)}, std::move(origin), callback});
  }
  std::vector<std::string> finish() {
    host_->wait_for_answers();
    backend_.request_exit(0);
    loop_.join();
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // Gives the lines the test compares: 'event <name> <payload>' or '<callback> ok|err <value>'.
  void record(const PageMessage& message) {
    std::lock_guard lock(mutex_);
    if (const auto* event = std::get_if<EventMessage>(&message)) {
      lines_.push_back("event " + event->name + " " + event->payload_json);
    } else {
      const auto& answer = std::get<AnswerMessage>(message);
      lines_.push_back(std::to_string(answer.callback) + (answer.ok ? " ok " : " err ") +
                       answer.value_json);
    }
  }

  App app_;
  testing::HeadlessBackend backend_;
  BackendHost* host_ = nullptr;
  std::promise<void> started_;
  std::thread loop_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace qep::host::test
