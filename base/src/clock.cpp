/*
 * Implements the real clock as one static instance over steady_clock and system_clock, the
 * ManualClock whose time moves only through advance or sleep_for, and sleep_unless_stopped, which
 * slices a wait on whichever clock it is given. ManualClock guards all its state with one mutex;
 * sleep_for copies the hook under that lock and calls it after releasing it, so a hook may call
 * back into the clock.
 */
#include "qep/base/clock.hpp"

#include <algorithm>
#include <thread>

namespace qep::base {

namespace {

class RealClock final : public Clock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() override { return std::chrono::system_clock::now(); }
  void sleep_for(Duration duration) override {
    // A zero or negative duration returns at once instead of yielding.
    if (duration > Duration::zero()) std::this_thread::sleep_for(duration);
  }
};

}  // namespace

Clock& system_clock() {
  static RealClock clock;
  return clock;
}

ManualClock::ManualClock()
    : now_(Instant{} + std::chrono::hours(24)),
      // A fixed, recent wall time so date arithmetic in tests is repeatable.
      wall_(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}) {}

Clock::Instant ManualClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

Clock::WallTime ManualClock::wall_now() {
  std::lock_guard lock(mutex_);
  return wall_;
}

void ManualClock::sleep_for(Duration duration) {
  // A negative sleep moves neither time backwards and is recorded as zero.
  duration = std::max(duration, Duration::zero());
  std::function<void(Duration)> hook;
  {
    std::lock_guard lock(mutex_);
    now_ += duration;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
    sleeps_.push_back(duration);
    hook = hook_;
  }
  if (hook) hook(duration);
}

// Unlike sleep_for, this records no sleep and runs no hook.
void ManualClock::advance(Duration duration) {
  std::lock_guard lock(mutex_);
  now_ += duration;
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
}

void ManualClock::set_wall(WallTime wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
}

void ManualClock::on_sleep(std::function<void(Duration)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<Clock::Duration> ManualClock::sleeps() {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

Clock::Duration ManualClock::total_slept() {
  std::lock_guard lock(mutex_);
  Duration total{};
  for (auto d : sleeps_) total += d;
  return total;
}

bool sleep_unless_stopped(Clock& clock, Clock::Duration duration, const std::atomic<bool>* stop,
                          Clock::Duration slice) {
  const auto start = clock.now();
  // Saturate instead of overflowing for "practically forever" durations.
  const auto deadline =
      duration >= Clock::Instant::max() - start ? Clock::Instant::max() : start + duration;
  // A slice of zero would never advance a manual clock.
  if (slice <= Clock::Duration::zero()) slice = std::chrono::milliseconds(100);
  // Stop is checked before the deadline, so a stop that the hook sets during the final slice still
  // gives false. With 250 ms in 100 ms slices, the sleeps are 100, 100 and 50.
  for (;;) {
    if (stop != nullptr && stop->load()) return false;
    const auto now = clock.now();
    if (now >= deadline) return true;
    clock.sleep_for(std::min(slice, deadline - now));
  }
}

}  // namespace qep::base
