#include "qep/base/freed_memory.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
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
