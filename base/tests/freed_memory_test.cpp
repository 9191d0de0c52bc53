#include "qep/base/freed_memory.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

namespace qep::base {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

TEST(FreedMemory, GivesBackOnceTheQuietTimeHasPassedSinceTheLastUse) {
  ManualClock clock;
  const auto start = clock.now();
  std::promise<Clock::Duration> given;
  int gives = 0;
  FreedMemory* watched = nullptr;
  // Another use half way through the quiet time moves the give-back on.
  bool used_again = false;
  clock.on_sleep([&](Clock::Duration) {
    if (!used_again && clock.now() - start >= seconds(5)) {
      used_again = true;
      watched->kept();
    }
  });
  FreedMemory freed(clock, seconds(10), [&] {
    if (++gives == 1) given.set_value(clock.now() - start);
  });
  watched = &freed;
  freed.kept();
  const auto at = given.get_future().get();
  EXPECT_TRUE(used_again);
  EXPECT_GE(at, seconds(15));
  EXPECT_LT(at, seconds(17));
}

TEST(FreedMemory, GivesBackAgainOnceTheAnswersAliveAtTheFirstGiveBackAreFreed) {
  // A burst: every answer is made at once and read slowly, so that most are still alive at the
  // first give-back and are freed one a second after it. What they free must go back too.
  constexpr int kAnswers = 30;
  ManualClock clock;
  const auto start = clock.now();
  std::mutex mutex;
  std::vector<Clock::Duration> gives;
  std::promise<void> first_given;
  std::promise<void> second_given;
  FreedMemory* watched = nullptr;
  // Set by this thread for the first free, then only by the give-back thread's sleeps.
  int freed = 0;
  Clock::Instant last_freed{};
  clock.on_sleep([&](Clock::Duration) {
    if (freed == 0 || freed == kAnswers || clock.now() - last_freed < seconds(1)) return;
    last_freed = clock.now();
    ++freed;
    watched->kept();
  });
  FreedMemory memory(clock, seconds(10), [&] {
    std::lock_guard lock(mutex);
    gives.push_back(clock.now() - start);
    if (gives.size() == 1) first_given.set_value();
    if (gives.size() == 2) second_given.set_value();
  });
  watched = &memory;
  for (int made = 0; made < kAnswers; ++made) memory.kept();
  first_given.get_future().get();
  last_freed = clock.now();
  freed = 1;
  memory.kept();
  second_given.get_future().get();

  std::lock_guard lock(mutex);
  EXPECT_EQ(freed, kAnswers);
  ASSERT_EQ(gives.size(), 2U);
  EXPECT_GE(gives[0], seconds(10));
  // Ten seconds after the last free, not after the last answer made.
  EXPECT_GE(gives[1], last_freed - start + seconds(10));
  EXPECT_LT(gives[1], last_freed - start + seconds(11));
  EXPECT_GE(gives[1], seconds(10 + kAnswers - 1 + 10));
}

TEST(FreedMemory, EndsAtOnceWhileAGiveBackIsStillDue) {
  // The real clock and an hour to wait: the destructor must not wait for it.
  int gives = 0;
  {
    FreedMemory freed(system_clock(), hours(1), [&] { ++gives; });
    freed.kept();
  }
  EXPECT_EQ(gives, 0);
}

}  // namespace
}  // namespace qep::base
