/*
 * Tests Pacer, which spaces, serialises and retries live search helper runs, on a ManualClock so
 * that waits are recorded rather than slept. Each run hands Pacer an Attempt. Pacer waits until
 * two seconds after the previous start, holds a lock through the attempt, then reads its JSON
 * answer. On an integer status 429 it waits per retryAfter or a backoff and tries again, giving up
 * at the third such answer. A flag registered through register_stop ends a wait within one check
 * interval, and the fixture clears the registration after each test.
 */
#include "source_throttle.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "helper_runtime.hpp"
#include "qep/base/http_date.hpp"
#include "qep/base/result.hpp"

namespace qep::source_throttle {
namespace {

using namespace std::chrono_literals;
using Instant = base::Clock::Instant;

// diagnostics_members is spliced in right after "stage", so it must begin with a comma.
std::string answer_with(const std::string& diagnostics_members) {
  return R"({"protocolVersion":1,"operation":"liveSeekSearch","result":{"kind":"emptyResults"},)"
         R"("diagnostics":{"requestedUrl":"https://au.seek.com/jobs","stage":"s")" +
         diagnostics_members + "}}";
}

const std::string kPlainAnswer = answer_with(R"(,"status":200)");

// An empty argument leaves out retryAfter. Otherwise the raw JSON text is used, so "30" is a
// number and "\"30\"" is a string.
std::string rate_limited(const std::string& retry_after_json = "") {
  return answer_with(R"(,"status":429)" +
                     (retry_after_json.empty() ? "" : R"(,"retryAfter":)" + retry_after_json));
}

// An attempt that records when it started and answers from a script.
struct Script {
  base::ManualClock& clock;
  std::vector<Result<std::string>> answers;
  std::vector<Instant> starts;

  Attempt attempt() {
    return [this]() -> Result<std::string> {
      starts.push_back(clock.now());
      // Once the script runs out, its last answer repeats. For example, answers {429, 200} on the
      // third start give index min(3,2)-1 = 1.
      const auto index = std::min(starts.size(), answers.size()) - 1;
      return answers[index];
    };
  }
};

class SourceThrottle : public ::testing::Test {
 protected:
  void TearDown() override { register_stop(nullptr); }
  base::ManualClock clock;
};

// The second run is asked for 500ms after the first, so Pacer must wait 1.5s more. It does so in
// sleeps of at most 100ms, and the starts land exactly 2s apart.
TEST_F(SourceThrottle, LiveRunsStartAtLeastTwoSecondsApart) {
  Pacer pacer(clock);
  Script script{clock, {kPlainAnswer}, {}};
  EXPECT_EQ(pacer.run(script.attempt()), kPlainAnswer);
  EXPECT_TRUE(clock.sleeps().empty()) << "the first run does not wait";
  clock.advance(500ms);
  EXPECT_EQ(pacer.run(script.attempt()), kPlainAnswer);
  ASSERT_EQ(script.starts.size(), 2u);
  EXPECT_EQ(script.starts[1] - script.starts[0], 2s);
  for (auto slept : clock.sleeps()) EXPECT_LE(slept, 100ms);

  clock.advance(10s);  // long after the spacing: no wait
  const auto sleeps_before = clock.sleeps().size();
  EXPECT_EQ(pacer.run(script.attempt()), kPlainAnswer);
  EXPECT_EQ(clock.sleeps().size(), sleeps_before);
}

TEST_F(SourceThrottle, StopDuringTheWaitEndsItWithinACheckInterval) {
  Pacer pacer(clock);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  register_stop(flag);
  Script script{clock, {kPlainAnswer}, {}};
  ASSERT_TRUE(pacer.run(script.attempt()).has_value());

  // The flag is set from the sleep hook once 730ms of the 2s wait have passed. Pacer must notice
  // it at its next check, no more than 100ms later, and never start the helper.
  const Instant stop_at = clock.now() + 730ms;
  std::optional<Instant> set_at;
  clock.on_sleep([&](auto) {
    if (!set_at && clock.now() >= stop_at) {
      flag->store(true);
      set_at = clock.now();
    }
  });
  EXPECT_EQ(pacer.run(script.attempt()), std::unexpected(std::string(kStoppedDuringWait)));
  ASSERT_TRUE(set_at.has_value());
  EXPECT_LE(clock.now() - *set_at, 100ms);
  EXPECT_EQ(script.starts.size(), 1u) << "no helper run after the stop";
  clock.on_sleep(nullptr);

  // Set before the call with nothing to wait for: stopped right before the helper would start.
  clock.advance(5s);
  // The flag is still set from above, and after 5s no wait is due. The stop is caught just before
  // the attempt, with a different error text.
  EXPECT_EQ(pacer.run(script.attempt()), std::unexpected(std::string(kStoppedBeforeWork)));
}

// The second thread starts only after the first is inside its attempt.
TEST_F(SourceThrottle, OneLiveRunAtATime) {
  Pacer pacer(clock);
  std::promise<void> release;
  const auto released = release.get_future().share();
  std::atomic<bool> first_running{false};
  std::atomic<bool> overlapped{false};
  std::jthread first([&] {
    EXPECT_TRUE(pacer.run([&]() -> Result<std::string> {
      first_running = true;
      released.wait();
      first_running = false;
      return kPlainAnswer;
    }));
  });
  while (!first_running) std::this_thread::yield();
  std::jthread second([&] {
    EXPECT_TRUE(pacer.run([&]() -> Result<std::string> {
      if (first_running) overlapped = true;
      return kPlainAnswer;
    }));
  });
  // The second call's spacing wait passes at once on the manual clock; only the lock held for
  // the whole first run keeps it out.
  std::this_thread::sleep_for(50ms);
  release.set_value();
  first.join();
  second.join();
  EXPECT_FALSE(overlapped);
}

// Once the operation drops its last owner of the flag, stopped() reads false, so the registration
// does not keep a stale flag alive. A later register_stop replaces the earlier one.
TEST_F(SourceThrottle, StopReferenceDoesNotOutliveTheOperation) {
  EXPECT_FALSE(stopped());
  auto flag = std::make_shared<std::atomic<bool>>(true);
  register_stop(flag);
  EXPECT_TRUE(stopped());
  flag.reset();  // the operation ended and dropped its flag
  EXPECT_FALSE(stopped());
  auto next = std::make_shared<std::atomic<bool>>(false);
  register_stop(next);
  EXPECT_FALSE(stopped());
  next->store(true);
  EXPECT_TRUE(stopped());
}

// Only a string of digits, optionally prefixed with '+', or an HTTP date counts. Everything else,
// including a JSON number, falls back to 15s. Waits below 2s rise to 2s, so "0" and a past date
// both give 2s. "121" or an hour ahead exceeds the 120s cap and fails without a second attempt.
TEST_F(SourceThrottle, RetryAfterFollowsTheClamps) {
  const auto in_an_hour = base::format_http_date(clock.wall_now() + 1h);
  const auto an_hour_ago = base::format_http_date(clock.wall_now() - 1h);
  const auto in_90_seconds = base::format_http_date(clock.wall_now() + 90s);
  struct Case {
    std::string retry_after;                    // JSON value, or empty for none
    std::optional<base::Clock::Duration> wait;  // nullopt: the long-wait failure
  };
  const std::vector<Case> cases{
      {"", 15s},
      {"null", 15s},
      {"30", 15s},  // a JSON number, not text
      {R"("0")", 2s},
      {R"("1")", 2s},
      {R"("2")", 2s},
      {R"("120")", 120s},
      {R"("121")", std::nullopt},
      {R"("+30")", 30s},
      {R"("-5")", 15s},
      {R"(" 30")", 15s},
      {R"("30s")", 15s},
      {R"("99999999999999999999")", 15s},  // past 64 bits: neither number nor date
      {"\"" + in_90_seconds + "\"", 90s},
      {"\"" + in_an_hour + "\"", std::nullopt},
      {"\"" + an_hour_ago + "\"", 2s},
  };
  for (const auto& c : cases) {
    // Each case gets its own clock and Pacer, so spacing left over from an earlier case cannot add
    // to the measured wait.
    base::ManualClock case_clock;
    Pacer pacer(case_clock);
    Script script{case_clock, {rate_limited(c.retry_after), kPlainAnswer}, {}};
    const auto result = pacer.run(script.attempt());
    if (!c.wait) {
      EXPECT_EQ(result, std::unexpected(std::string(kLongerWaitRequired))) << c.retry_after;
      EXPECT_EQ(script.starts.size(), 1u) << c.retry_after;
      continue;
    }
    EXPECT_EQ(result, kPlainAnswer) << c.retry_after;
    ASSERT_EQ(script.starts.size(), 2u) << c.retry_after;
    EXPECT_EQ(script.starts[1] - script.starts[0], *c.wait) << c.retry_after;
  }
}

// With no retryAfter, the backoff is 15s and then 30s. The third 429 answer ends the run without a
// fourth attempt.
TEST_F(SourceThrottle, RateLimitBacksOffAndGivesUpAfterTheThirdAnswer) {
  Pacer pacer(clock);
  Script script{clock, {rate_limited()}, {}};
  EXPECT_EQ(pacer.run(script.attempt()), std::unexpected(std::string(kBoundedRetriesExhausted)));
  ASSERT_EQ(script.starts.size(), 3u);
  EXPECT_EQ(script.starts[1] - script.starts[0], 15s);
  EXPECT_EQ(script.starts[2] - script.starts[1], 30s);

  // The clock was moved 60 seconds past the third run for whoever comes next.
  Script next{clock, {kPlainAnswer}, {}};
  EXPECT_EQ(pacer.run(next.attempt()), kPlainAnswer);
  EXPECT_EQ(next.starts[0] - script.starts[2], 60s);
}

// A float or string 429, a null diagnostics member, an array or a duplicated member are all
// returned unchanged as answers, not retried.
TEST_F(SourceThrottle, OnlyTheIntegerStatus429IsARateLimit) {
  Pacer pacer(clock);
  // A member named twice is still JSON: the answer reader refuses it later, not the pacing.
  for (const auto& answer : {answer_with(R"(,"status":429.0)"), answer_with(R"(,"status":"429")"),
                             std::string(R"({"diagnostics":null})"), std::string("[1,2]"),
                             answer_with(R"(,"stage":"again","status":200)")}) {
    // Advancing 5s before each run keeps the 2s spacing from adding waits between cases.
    clock.advance(5s);
    Script script{clock, {answer}, {}};
    EXPECT_EQ(pacer.run(script.attempt()), answer);
  }
  clock.advance(5s);
  Script garbage{clock, {std::string("not json")}, {}};
  EXPECT_EQ(pacer.run(garbage.attempt()), std::unexpected(std::string(kProtocolInvalid)));

  clock.advance(5s);
  // An error from the attempt itself is passed through with its own text.
  Script failing{clock, {std::unexpected(std::string(helper_runtime::kTimedOut))}, {}};
  EXPECT_EQ(pacer.run(failing.attempt()), std::unexpected(std::string(helper_runtime::kTimedOut)));
}

// Runs the fake browser helper with node, from QEP_SOURCE_DIR or the current directory. Its
// retryAfter of 30 replaces the default 15s first backoff, and its third rate-limited answer
// exhausts the retries.
TEST_F(SourceThrottle, PacesRealHelperRuns) {
  const char* source = std::getenv("QEP_SOURCE_DIR");
  const helper_runtime::Launch launch{
      .node = {.program = "node", .search_path = true, .environment = {}},
      .script = std::filesystem::path(source ? source : ".") /
                "testing/fake-helper/browser-helper/index.mjs",
      .time_limit = helper_runtime::kTimeLimit};
  Pacer pacer(clock);
  std::vector<Instant> starts;
  const auto result = pacer.run([&] {
    starts.push_back(clock.now());
    return helper_runtime::execute(launch, "live-search",
                                   "https://au.seek.com/jobs?keywords=rate-limited",
                                   helper_runtime::kSearchOutputCap);
  });
  EXPECT_EQ(result, std::unexpected(std::string(kBoundedRetriesExhausted)));
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[1] - starts[0], 30s);  // the helper's "retryAfter": "30"
  EXPECT_EQ(starts[2] - starts[1], 30s);
}

}  // namespace
}  // namespace qep::source_throttle
