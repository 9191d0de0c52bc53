#include "qep/base/freed_memory.hpp"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

namespace qep::base {

FreedMemory::FreedMemory(Clock& clock, Clock::Duration quiet, std::function<void()> give_back)
    : clock_(clock),
      quiet_(quiet),
      give_back_(std::move(give_back)),
      thread_([this](const std::stop_token& stop) { run(stop); }) {}

FreedMemory::~FreedMemory() {
  stopping_ = true;
  thread_.request_stop();
}

void FreedMemory::kept() {
  {
    std::lock_guard lock(mutex_);
    last_ = clock_.now();
  }
  wake_.notify_one();
}

void FreedMemory::run(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    Clock::Instant due;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [&] { return last_.has_value(); })) return;
      due = *last_ + quiet_;
      if (clock_.now() >= due) {
        last_.reset();
        lock.unlock();
        give_back_();
        continue;
      }
    }
    // Waits in slices, so that a later kept() or the end of the process is seen soon.
    const auto left = due - clock_.now();
    sleep_unless_stopped(clock_, std::min<Clock::Duration>(left, std::chrono::seconds(1)),
                         &stopping_);
  }
}

namespace {

// A run's reloads come a few seconds apart; ten quiet seconds mean the run (or the user's
// reading of a list) is over.
constexpr auto kQuiet = std::chrono::seconds(10);

std::atomic<FreedMemory*> g_freed{nullptr};

}  // namespace

void keep_freed_blocks() {
  // Any block from the heaps, however large (glibc's own ceiling is 32 MB, and a block mapped on
  // its own is unmapped at free); and no trimming at free. One heap for every thread: malloc_trim
  // gives back the free top of the main heap only, so a large answer's lines made on a worker
  // thread would otherwise stay in that thread's heap for good.
  mallopt(M_MMAP_THRESHOLD, INT_MAX);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  mallopt(M_ARENA_MAX, 1);
}

void keep_freed_memory() {
  static std::once_flag once;
  std::call_once(once, [] {
    keep_freed_blocks();
    // Never destroyed: tasks may still finish answers while the process exits.
    g_freed = new FreedMemory(system_clock(), kQuiet, [] { malloc_trim(0); });
  });
}

void large_answer_made() {
  if (auto* freed = g_freed.load()) freed->kept();
}

void large_answer_freed() {
  if (auto* freed = g_freed.load()) freed->kept();
}

}  // namespace qep::base
