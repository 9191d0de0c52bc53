/*
 * Tests ManualClock, which moves only when advanced or slept on and records each sleep, and
 * sleep_unless_stopped, which waits in slices and checks a stop flag between them. The on_sleep
 * hook runs after the clock has moved, so tests use it to raise the stop flag at a chosen
 * simulated time. The last test runs sleep_unless_stopped against the real system clock with short
 * waits.
 */
#include "qep/base/clock.hpp"

#include <gtest/gtest.h>

namespace qep::base {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ManualClock, MovesOnlyWhenToldOrSleptOn) {
  ManualClock clock;
  const auto start = clock.now();
  const auto wall = clock.wall_now();
  EXPECT_EQ(clock.now(), start);

  clock.sleep_for(seconds(2));
  clock.sleep_for(milliseconds(-5));  // a negative sleep does not go back
  clock.advance(seconds(3));
  EXPECT_EQ(clock.now() - start, seconds(5));
  EXPECT_EQ(clock.wall_now() - wall, seconds(5));
  // The negative sleep is recorded as a zero-length sleep and adds nothing to total_slept.
  EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration>{seconds(2), Clock::Duration::zero()}));
  EXPECT_EQ(clock.total_slept(), seconds(2));

  const auto new_wall = Clock::WallTime{} + hours(1000);
  clock.set_wall(new_wall);
  EXPECT_EQ(clock.wall_now(), new_wall);
  EXPECT_EQ(clock.now() - start, seconds(5));  // the monotonic time is untouched
}

TEST(ManualClock, HookSeesTheAdvancedTime) {
  ManualClock clock;
  const auto start = clock.now();
  std::vector<Clock::Duration> seen_at;
  clock.on_sleep([&](Clock::Duration slept) {
    EXPECT_EQ(slept, milliseconds(100));
    seen_at.push_back(clock.now() - start);  // the hook may use the clock
  });
  clock.sleep_for(milliseconds(100));
  clock.sleep_for(milliseconds(100));
  EXPECT_EQ(seen_at, (std::vector<Clock::Duration>{milliseconds(100), milliseconds(200)}));
}

TEST(SleepUnlessStopped, SleepsTheWholeDurationInSlices) {
  struct Case {
    Clock::Duration duration;
    std::vector<Clock::Duration> sleeps;
  };
  // Non-positive durations sleep not at all; longer ones are split into slices of at most 100 ms
  // by default with the remainder last, so 250 ms gives 100, 100 and 50.
  const Case cases[] = {
      {Clock::Duration::zero(), {}},
      {milliseconds(-3), {}},
      {milliseconds(100), {milliseconds(100)}},
      {milliseconds(250), {milliseconds(100), milliseconds(100), milliseconds(50)}},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    std::atomic<bool> stop{false};
    EXPECT_TRUE(sleep_unless_stopped(clock, c.duration, &stop));
    EXPECT_EQ(clock.sleeps(), c.sleeps);
  }
  ManualClock clock;
  EXPECT_TRUE(sleep_unless_stopped(clock, seconds(600), nullptr));
  // 600 s in 100 ms slices is 6000 sleeps; a null stop pointer means the wait can only run to the
  // end.
  EXPECT_EQ(clock.sleeps().size(), 6000u);
  EXPECT_EQ(clock.total_slept(), seconds(600));
}

TEST(SleepUnlessStopped, StopsWithinOneSlice) {
  ManualClock clock;
  const auto start = clock.now();
  std::atomic<bool> stop{false};
  // The stop arrives during the slice that ends at 3.05 s of a 600-second wait.
  clock.on_sleep([&](Clock::Duration) {
    if (clock.now() - start >= milliseconds(3050)) stop = true;
  });
  // With the clock 50 ms ahead, slices end at 150, 250, … ms; the thirtieth ends at 3050 ms and
  // raises the flag, so exactly 3 s is slept before the wait returns false.
  clock.advance(milliseconds(50));
  EXPECT_FALSE(sleep_unless_stopped(clock, seconds(600), &stop));
  EXPECT_EQ(clock.now() - start, milliseconds(3050));
  EXPECT_EQ(clock.total_slept(), seconds(3));

  ManualClock idle;
  // The flag is still set from the previous wait and is checked before the first slice, so nothing
  // is slept.
  EXPECT_FALSE(sleep_unless_stopped(idle, seconds(600), &stop));  // already stopped
  EXPECT_TRUE(idle.sleeps().empty());
}

TEST(SleepUnlessStopped, EndlessWaitAndOddSlicesAreSafe) {
  ManualClock clock;
  std::atomic<bool> stop{false};
  int slices = 0;
  clock.on_sleep([&](Clock::Duration) { stop = ++slices == 3; });
  // An endless duration still advances slice by slice; the hook ends it after the third slice.
  EXPECT_FALSE(sleep_unless_stopped(clock, Clock::Duration::max(), &stop));
  EXPECT_EQ(slices, 3);

  ManualClock zero_slice;
  // With a zero slice length the call still returns true and sleeps the full second.
  EXPECT_TRUE(sleep_unless_stopped(zero_slice, seconds(1), nullptr, Clock::Duration::zero()));
  EXPECT_EQ(zero_slice.total_slept(), seconds(1));
}

TEST(SystemClock, MonotonicAndSleeps) {
  Clock& clock = system_clock();
  const auto a = clock.now();
  std::atomic<bool> stop{false};
  EXPECT_TRUE(sleep_unless_stopped(clock, milliseconds(2), &stop, milliseconds(1)));
  // On the real clock the monotonic time advances by at least the requested 2 ms.
  EXPECT_GE(clock.now() - a, milliseconds(2));
  stop = true;
  // With the flag already set, the hour's wait returns false at once; otherwise this test would
  // take an hour.
  EXPECT_FALSE(sleep_unless_stopped(clock, hours(1), &stop));
}

}  // namespace
}  // namespace qep::base
