#include "qep/host/runtime.hpp"

#include <iostream>
#include <system_error>
#include <thread>
#include <utility>

#include "qep/base/guarded.hpp"

namespace qep::host {
namespace {

using namespace std::chrono_literals;

// Only for standard error.
constexpr std::string_view kTaskEndedAbnormally = "A task ended abnormally.";

// The page asks for its lists again after every change and polls the service's health every 30
// seconds: a thread kept for a minute serves the next command of an active user. A burst of
// commands leaves at most this many threads waiting.
constexpr auto kKeepAlive = 60s;
constexpr std::size_t kMostIdle = 8;

}  // namespace

TaskThreads::TaskThreads(std::chrono::steady_clock::duration keep_alive, std::size_t most_idle)
    : keep_alive_(keep_alive), most_idle_(most_idle) {}

TaskThreads::~TaskThreads() {
  stop();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return threads_ == 0; });
}

bool TaskThreads::run(std::function<void()> body) {
  {
    std::lock_guard lock(mutex_);
    // Every handed body has a waiting thread of its own, so none waits for a thread to come free.
    if (!stopping_ && idle_ > handed_.size()) {
      handed_.push_back(std::move(body));
      // All of them: the one that takes the body need not be the one a single wake would reach.
      wake_.notify_all();
      return true;
    }
    ++threads_;
  }
  try {
    std::thread([this, body = std::move(body)]() mutable { serve(std::move(body)); }).detach();
    return true;
  } catch (const std::system_error& e) {
    std::cerr << "could not start a task thread: " << e.what() << '\n';
    std::lock_guard lock(mutex_);
    --threads_;
    changed_.notify_all();
    return false;
  }
}

void TaskThreads::serve(std::function<void()> body) {
  for (;;) {
    body();
    body = nullptr;  // its captures go before the thread waits
    std::unique_lock lock(mutex_);
    bool handed = false;
    if (!stopping_ && idle_ < most_idle_) {
      ++idle_;
      changed_.notify_all();
      handed = wake_.wait_for(lock, keep_alive_, [this] {
        return !handed_.empty() || stopping_;
      }) && !handed_.empty();
      --idle_;
      changed_.notify_all();
    }
    if (!handed) {
      --threads_;
      changed_.notify_all();
      return;
    }
    body = std::move(handed_.front());
    handed_.pop_front();
  }
}

void TaskThreads::stop() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  // Waiting threads take what was handed to them before they leave.
  changed_.wait(lock, [this] { return idle_ == 0; });
}

std::size_t TaskThreads::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

std::size_t TaskThreads::idle() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

bool TaskThreads::wait_until(std::size_t threads, std::size_t idle,
                             std::chrono::steady_clock::duration limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return threads_ == threads && idle_ == idle; });
}

TaskThreads& task_threads() {
  static TaskThreads* const threads = new TaskThreads(kKeepAlive, kMostIdle);
  return *threads;
}

namespace detail {
bool start_detached(std::function<void()> body) {
  return task_threads().run(std::move(body));
}
}  // namespace detail

void spawn_task(std::function<void()> body) {
  (void)detail::start_detached([body = std::move(body)] {
    // Deliberately ignored beyond the report: nobody waits for a task's end.
    (void)base::guarded(kTaskEndedAbnormally, body);
  });
}

}  // namespace qep::host
