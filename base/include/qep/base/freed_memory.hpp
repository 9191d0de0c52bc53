#pragma once
// What the process does with memory it frees. A reload of the saved jobs during a run writes an
// answer of tens of megabytes every few seconds; by default glibc maps every block over 32 MB
// afresh and gives it back at free, and trims a heap's free top after each call, so every answer
// paid a page fault for each 4 KiB it wrote (most of writing it on a virtual machine). The
// programs keep freed memory in their heaps instead, and give it back once large answers have
// stopped being made and freed for a while: in a burst, most are freed long after the last one
// was made.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "qep/base/clock.hpp"

namespace qep::base {

// Gives freed memory back to the system once `quiet` has passed since the last kept(); kept()
// again before then moves the give-back on, and kept() after it makes another one due. One thread
// of its own, which waits on the clock only while a give-back is due.
class FreedMemory {
 public:
  FreedMemory(Clock& clock, Clock::Duration quiet, std::function<void()> give_back);
  ~FreedMemory();
  FreedMemory(const FreedMemory&) = delete;
  FreedMemory& operator=(const FreedMemory&) = delete;

  // A large block was just made or freed: keep what is freed for another `quiet`.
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

// The least answer whose memory is kept for the next one (a large answer, below). The list answers
// reach it from about 90 saved jobs on (58 MB at 10,000 in the bench's store), and writing one
// into pages given back costs some 4 ms a MiB in faults on a virtual machine; the page's everyday
// calls answer far less, and must not keep freed memory from being given back while the page
// merely keeps calling. The window holds an answer for the page to fetch from the same size
// (kHeldAnswerBytes in the GTK host) and says of each one it held that it was freed. The heap is
// trimmed only at a give-back, and only these signals make one due, so one size serves both: were
// this larger, answers not large when made would still put the give-back off as the window frees
// them; were it smaller, answers large when made would be freed unannounced by the window, and
// what they free would wait for the next large answer to go back.
inline constexpr std::size_t kKeptAnswerBytes = std::size_t{512} * 1024;

// The heap settings alone, at a program's start, before it allocates much and before it starts a
// thread: blocks of any size come from the process's one heap, and what is freed stays there,
// untrimmed. A bare benchmark program, which gives nothing back, takes these alone.
void keep_freed_blocks();

// At a program's start, before it allocates much and before it starts a thread: freed memory
// stays in the process's one heap (blocks of any size come from it, every thread shares it, and
// it is not trimmed as it frees), and is given back ten seconds after the last large answer was
// made or freed, whichever came last. Once per process; later calls do nothing.
void keep_freed_memory();

// A large answer was made, or its text (or what was made of it) freed: what is freed stays for
// reuse a while longer. Each does nothing before keep_freed_memory().
void large_answer_made();
void large_answer_freed();

}  // namespace qep::base
