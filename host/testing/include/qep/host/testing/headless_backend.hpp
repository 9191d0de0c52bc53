#pragma once
// A backend without a window: the same builder, hooks, dispatcher and message queue, with the
// loop on the thread that calls run() and every delivered message handed to a sink.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "qep/host/backend.hpp"

namespace qep::host::testing {

class HeadlessBackend final : public Backend {
 public:
  // `sink` receives every message for the page, on the main thread, in delivery order.
  explicit HeadlessBackend(std::function<void(const PageMessage&)> sink);

  // Called on the main thread right after the setup hook returned (the loop is ready). A harness
  // starts feeding calls from here.
  void on_running(std::function<void(BackendHost&)> hook) { on_running_ = std::move(hook); }

  int run(BackendHost& host) override;
  void post(std::function<void()> fn) override;
  void deliver(PageMessage message) override;
  void request_exit(int status) override;

  // Any thread: one call "from the page". Waits until run() has been entered, so calls made
  // while the setup hook runs reach the host (which holds them until the hook returns).
  void invoke(InvocationRequest request);
  // Any thread: the host, once run() has been entered.
  BackendHost& host();

 private:
  std::function<void(const PageMessage&)> sink_;
  std::function<void(BackendHost&)> on_running_;
  BackendHost* host_ = nullptr;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool exit_requested_ = false;
  int exit_status_ = 0;
};

}  // namespace qep::host::testing
