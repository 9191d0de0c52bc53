#pragma once
// What the process does with memory it frees. A reload of the saved jobs during a run writes an
// answer of tens of megabytes every few seconds; by default glibc maps every block over 32 MB
// afresh and gives it back at free, and trims a heap's free top after each call, so every answer
// paid a page fault for each 4 KiB it wrote (most of writing it on a virtual machine). The
// programs keep freed memory in their heaps instead, and give it back once the large answers
// have stopped for a while.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "qep/base/clock.hpp"

namespace qep::base {

// Gives freed memory back to the system once `quiet` has passed since the last kept(); kept()
// again before then moves the give-back on. One thread of its own, which waits on the clock only
// while a give-back is due.
class FreedMemory {
 public:
  FreedMemory(Clock& clock, Clock::Duration quiet, std::function<void()> give_back);
  ~FreedMemory();
  FreedMemory(const FreedMemory&) = delete;
  FreedMemory& operator=(const FreedMemory&) = delete;

  // A large block was just used: keep what is freed for another `quiet`.
  void kept();

 private:
  void run(const std::stop_token& stop);

  Clock& clock_;
  Clock::Duration quiet_;
  std::function<void()> give_back_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::optional<Clock::Instant> last_;  // set while a give-back is due
  std::atomic<bool> stopping_{false};
  std::jthread thread_;
};

// At a program's start, before it allocates much and before it starts a thread: freed memory
// stays in the process's one heap (blocks of any size come from it, every thread shares it, and
// it is not trimmed as it frees), and is given back once no large answer has been made for ten
// seconds. Once per process; later calls do nothing.
void keep_freed_memory();

// A large answer was made: what it frees stays for reuse a while longer. Does nothing before
// keep_freed_memory().
void large_answer_made();

}  // namespace qep::base
