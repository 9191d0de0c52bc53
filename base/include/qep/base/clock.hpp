#pragma once
// An injectable clock. Everything that waits, paces or times out takes a Clock so that tests can
// run minutes of pacing and retry logic without waiting for them.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace qep::base {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using Instant = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual Instant now() = 0;
  virtual WallTime wall_now() = 0;
  virtual void sleep_for(Duration duration) = 0;
};

// The real clocks.
Clock& system_clock();

// A clock that only moves when told to, or when somebody sleeps on it: sleep_for advances both
// the monotonic and the wall time by the duration at once and records it. A hook may run on every
// sleep (after the advance), e.g. to set a stop flag at a given virtual time.
class ManualClock final : public Clock {
 public:
  ManualClock();
  Instant now() override;
  WallTime wall_now() override;
  void sleep_for(Duration duration) override;

  void advance(Duration duration);
  void set_wall(WallTime wall);
  void on_sleep(std::function<void(Duration slept)> hook);
  std::vector<Duration> sleeps();  // every sleep so far, in order
  Duration total_slept();

 private:
  std::mutex mutex_;
  Instant now_;
  WallTime wall_;
  std::vector<Duration> sleeps_;
  std::function<void(Duration)> hook_;
};

// Sleeps `duration` in slices of at most `slice`, checking `stop` before each slice.
// Returns true when the whole duration passed, false as soon as `stop` was seen set.
bool sleep_unless_stopped(Clock& clock, Clock::Duration duration, const std::atomic<bool>* stop,
                          Clock::Duration slice = std::chrono::milliseconds(100));

}  // namespace qep::base
