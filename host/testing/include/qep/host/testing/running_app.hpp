#pragma once
// An application on the headless backend with its loop on a thread of its own, for tests: calls
// go in as the page would send them, and everything that reaches the page is kept in arrival
// order.
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "qep/host/app.hpp"
#include "qep/host/testing/headless_backend.hpp"

namespace qep::host::testing {

class RunningApp {
 public:
  // Builds the application and returns once its loop is ready.
  RunningApp(Builder builder, Context context)
      : app_(*builder.try_build(std::move(context))),
        backend_([this](const PageMessage& message) { record(message); }) {
    backend_.on_running([this](BackendHost& host) {
      host_ = &host;
      started_.set_value();
    });
    loop_ = std::thread([this] { status_ = app_.run(backend_, {}); });
    started_.get_future().wait();
  }
  ~RunningApp() {
    if (loop_.joinable()) finish();
  }
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  // One call under `callback`; its answer shows in lines().
  void call(std::string name, Json args, std::uint64_t callback, Origin origin = {"main", true}) {
    backend_.invoke(
        InvocationRequest{std::move(name), Payload{std::move(args)}, std::move(origin), callback});
  }
  // One call under the next id of its own; the future holds "ok <json>" or "err <json>".
  std::future<std::string> start(std::string name, Payload payload,
                                 Origin origin = {"main", true}) {
    std::uint64_t id;
    std::future<std::string> answer;
    {
      std::lock_guard lock(mutex_);
      id = ++last_;
      answer = waiting_[id].get_future();
    }
    backend_.invoke(InvocationRequest{std::move(name), std::move(payload), std::move(origin), id});
    return answer;
  }

  // A new load of `window`'s page commits, as after a reload; returns its number once the
  // page-load hook has run on the main thread.
  std::uint64_t commit_page(std::string window = "main") {
    std::promise<std::uint64_t> committed;
    auto load = committed.get_future();
    backend_.post([&] { committed.set_value(host_->page_committed(window)); });
    return load.get();
  }

  // A new load of `window`'s page is asked for, as the window's Reload asks for it; returns once
  // the page-load hook has run on the main thread. The load now shown stays until commit_page().
  void ask_new_load(std::string window = "main") {
    std::promise<void> told;
    auto done = told.get_future();
    backend_.post([&] {
      host_->page_going(window);
      told.set_value();
    });
    done.get();
  }

  // Waits for every answer, ends the loop and returns lines().
  std::vector<std::string> finish() {
    host_->wait_for_answers();
    backend_.request_exit(0);
    loop_.join();
    return lines();
  }

  // What reached the page, in arrival order.
  std::vector<PageMessage> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // The same, one text line per message: "event <name> <payload>" or "<callback> ok <json>" and
  // "<callback> err <json>".
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& message : received()) {
      if (const auto* event = std::get_if<EventMessage>(&message)) {
        out.push_back("event " + event->name + " " + event->payload_json);
      } else {
        const auto& answer = std::get<AnswerMessage>(message);
        out.push_back(std::to_string(answer.callback) + " " + answer_text(answer));
      }
    }
    return out;
  }
  // "ok <json>" or "err <json>".
  static std::string answer_text(const AnswerMessage& answer) {
    return (answer.ok ? "ok " : "err ") + answer.value_json;
  }

  AppHandle handle() const { return app_.handle(); }
  // The loop's exit status; only after finish().
  int status() const { return status_; }

 private:
  void record(const PageMessage& message) {
    std::lock_guard lock(mutex_);
    received_.push_back(message);
    if (const auto* answer = std::get_if<AnswerMessage>(&message)) {
      auto waiting = waiting_.find(answer->callback);
      if (waiting != waiting_.end()) {
        waiting->second.set_value(answer_text(*answer));
        waiting_.erase(waiting);
      }
    }
  }

  App app_;
  HeadlessBackend backend_;
  BackendHost* host_ = nullptr;
  std::promise<void> started_;
  std::thread loop_;
  int status_ = -1;
  mutable std::mutex mutex_;
  std::uint64_t last_ = 0;
  std::map<std::uint64_t, std::promise<std::string>> waiting_;
  std::vector<PageMessage> received_;
};

}  // namespace qep::host::testing
