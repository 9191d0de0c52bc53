#pragma once
// The task runtime.
//
// Every task and blocking job runs on a thread of its own, started for it and ended with it: a
// body never waits for a thread, so tasks that wait on each other (or on the network) can never
// exhaust a pool. (Threads kept waiting for the next body measured at parity with a thread per
// body, in time and CPU, on the list answers end to end: qep-store-bench's lines.) spawn_blocking
// hands back a handle whose join() tells a returned value from a body that ended abnormally (it
// threw). Threads are detached: ending the process never waits for a task stuck in a long
// network call.
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "qep/base/guarded.hpp"

namespace qep::host {

// Why a blocking job delivered no value.
struct AbnormalEnd {
  std::string what;  // the escaped exception's description, for logs only
};

template <class T>
class BlockingJob {
 public:
  explicit BlockingJob(std::future<T> future) : future_(std::move(future)) {}
  BlockingJob(BlockingJob&&) noexcept = default;
  BlockingJob& operator=(BlockingJob&&) noexcept = default;

  // Waits for the job. The value it returned, or AbnormalEnd when it threw or never ran.
  [[nodiscard]] std::expected<T, AbnormalEnd> join() {
    try {
      if constexpr (std::is_void_v<T>) {
        future_.get();
        return {};
      } else {
        return future_.get();
      }
    } catch (...) {
      // A broken promise (the job never ran) or whatever the body threw.
      return std::unexpected(AbnormalEnd{base::current_exception_text()});
    }
  }

 private:
  std::future<T> future_;
};

namespace detail {
// Runs `body` on a thread of its own; returns false when no thread could be started.
bool start_detached(std::function<void()> body);
}  // namespace detail

// Runs a task on a thread of its own. An exception escaping the body is swallowed (and
// logged to standard error); a task answers its own invocation before it ends.
void spawn_task(std::function<void()> body);

// Runs a blocking body on a thread of its own; join() the handle from a task. The body, and
// whatever it captured (a slot permit, say), is destroyed before its result is handed over, so
// the joiner never answers while the body's captures still hold anything.
template <class F>
auto spawn_blocking(F&& body) -> BlockingJob<std::invoke_result_t<std::decay_t<F>>> {
  using Fn = std::decay_t<F>;
  using T = std::invoke_result_t<Fn>;
  struct Job {
    std::optional<Fn> body;
    std::promise<T> promise;
  };
  auto job = std::make_shared<Job>();
  job->body.emplace(std::forward<F>(body));
  BlockingJob<T> handle(job->promise.get_future());
  // A thread that cannot start drops the job: join() then reports a broken promise.
  detail::start_detached([job] {
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
      try {
        (*job->body)();
      } catch (...) {
        failure = std::current_exception();
      }
      job->body.reset();
      if (failure) {
        job->promise.set_exception(failure);
      } else {
        job->promise.set_value();
      }
    } else {
      std::optional<T> value;
      try {
        value.emplace((*job->body)());
      } catch (...) {
        failure = std::current_exception();
      }
      job->body.reset();
      if (failure) {
        job->promise.set_exception(failure);
      } else {
        job->promise.set_value(std::move(*value));
      }
    }
  });
  return handle;
}

}  // namespace qep::host
