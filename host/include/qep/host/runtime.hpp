#pragma once
// The task runtime.
//
// Tasks and blocking jobs run on the threads of TaskThreads. A body never waits for a thread: it
// goes to a thread that is idle, or to a new one, so tasks that wait on each other (or on the
// network) can never exhaust a pool. A thread that has finished its body stays a while for the
// next one, so a burst of commands does not pay for a new thread, and a fresh heap arena, each.
// spawn_blocking hands back a handle whose join() tells a returned value from a body that ended
// abnormally (it threw). Threads are detached: ending the process never waits for a task stuck in
// a long network call.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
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

// Threads for bodies that must start at once. run() hands a body to a thread that waits for one,
// or starts a new thread when none waits; so a slow body never holds back another, and the
// number of threads grows with the bodies running at the same time. A thread that has run its
// body waits up to `keep_alive` for another and then ends; at most `most_idle` threads wait at a
// time, the others end at once.
class TaskThreads {
 public:
  TaskThreads(std::chrono::steady_clock::duration keep_alive, std::size_t most_idle);
  // Stops, then waits until every thread has ended: only for a pool whose bodies all end.
  ~TaskThreads();
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;

  // Runs `body`, which must not throw. False when no thread could be started: the body is then
  // dropped unrun.
  [[nodiscard]] bool run(std::function<void()> body);
  // Ends every waiting thread and waits until they have gone. Bodies still running finish on
  // their threads, which then end; a later run() starts a thread that ends with its body.
  void stop();

  // Threads alive, and those of them that wait for a body.
  std::size_t threads() const;
  std::size_t idle() const;
  // Blocks until exactly `threads` threads are alive and `idle` of them wait for a body, or for at
  // most `limit`; whether they were.
  [[nodiscard]] bool wait_until(std::size_t threads, std::size_t idle,
                                std::chrono::steady_clock::duration limit) const;

 private:
  void serve(std::function<void()> body);

  const std::chrono::steady_clock::duration keep_alive_;
  const std::size_t most_idle_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;              // a body was handed over, or stop()
  mutable std::condition_variable changed_;   // threads_ or idle_ changed
  std::deque<std::function<void()>> handed_;  // never more than idle_
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The threads of every task and blocking job of the process. Never destroyed, so a thread that
// still runs while the process ends finds it in place; the exit hook stops it.
TaskThreads& task_threads();

namespace detail {
// Runs `body` on a thread of task_threads(); returns false when no thread could be started.
bool start_detached(std::function<void()> body);
}  // namespace detail

// Runs a task on a thread of task_threads(). An exception escaping the body is swallowed (and
// logged to standard error); a task answers its own invocation before it ends.
void spawn_task(std::function<void()> body);

// Runs a blocking body on a thread of task_threads(); join() the handle from a task. The body, and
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
