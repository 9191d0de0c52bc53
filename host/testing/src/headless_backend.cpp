#include "qep/host/testing/headless_backend.hpp"

#include <utility>
#include <variant>

#include "qep/base/freed_memory.hpp"

namespace qep::host::testing {

HeadlessBackend::HeadlessBackend(std::function<void(const PageMessage&)> sink)
    : sink_(std::move(sink)) {}

int HeadlessBackend::run(BackendHost& host) {
  {
    std::lock_guard lock(mutex_);
    host_ = &host;
  }
  wake_.notify_all();
  host.start();
  if (on_running_) on_running_(host);
  for (;;) {
    std::function<void()> next;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !queue_.empty() || exit_requested_; });
      if (queue_.empty()) break;  // exit requested and everything posted before it has run
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    next();
  }
  host.notify(RunEvent::exit_requested);
  std::lock_guard lock(mutex_);
  return exit_status_;
}

void HeadlessBackend::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  wake_.notify_all();
}

void HeadlessBackend::deliver(PageMessage message) {
  const auto* answer = std::get_if<AnswerMessage>(&message);
  const bool large = answer != nullptr && answer->value_json.size() >= base::kKeptAnswerBytes;
  if (sink_) sink_(message);
  if (!large) return;
  // The sink has passed the answer on: its text goes now, and freed memory is given back a while
  // after the last large one (freed_memory.hpp).
  { const PageMessage gone = std::move(message); }
  base::large_answer_freed();
}

void HeadlessBackend::request_exit(int status) {
  // Queued behind what is already posted, so earlier work and messages still run.
  post([this, status] {
    std::lock_guard lock(mutex_);
    exit_requested_ = true;
    exit_status_ = status;
  });
}

BackendHost& HeadlessBackend::host() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return host_ != nullptr; });
  return *host_;
}

void HeadlessBackend::invoke(InvocationRequest request) {
  host().invoke(std::move(request));
}

}  // namespace qep::host::testing
