// Scan submission: attempts, waits, the stop flag, retry-after values, recovery and the recorded
// retry delays. Waits run on a ManualClock; the requests go to a fake service on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qep/base/http_date.hpp"
#include "qep/testing/socket_peer.hpp"
#include "scan_client_support.hpp"
#include "test_support.hpp"

namespace qep::job_reviews::test {
namespace {

using namespace std::chrono_literals;

// Adds a manual clock to the shared client fixture. It also keeps a map of how long the client
// waited after each request. The stop flag passed to each scan lives here too.
class ScanRetryTest : public ScanClientTest {
 protected:
  void SetUp() override {
    // The wall clock starts at the real current time, so date-form Retry-After values resolve
    // against a known moment.
    clock.set_wall(std::chrono::system_clock::now());
    // Note which attempt each slice of waiting followed.
    clock.on_sleep([this](base::Clock::Duration slept) {
      // Each sleep is added under the number of requests sent so far. waited_after[1] is therefore
      // the total wait between the first and second attempts.
      waited_after[service.request_count()] += slept;
      if (on_sleep) on_sleep();
    });
  }

  ScanApiClient client_on_clock() {
    // The client's waits then run on the manual clock.
    ScanApiClient client = make_client();
    client.set_clock(clock);
    return client;
  }

  base::ManualClock clock;
  // Tests read keys with [], which inserts zero. Absence must be checked with count().
  std::map<std::size_t, base::Clock::Duration> waited_after;  // request count -> time waited
  std::function<void()> on_sleep;
  std::atomic<bool> stop{false};
};

// The header is appended to a copy, so the same base answer can be reused.
ScriptedAnswer with_retry_after(ScriptedAnswer answer, std::string value) {
  answer.headers.emplace_back("Retry-After", std::move(value));
  return answer;
}

TEST_F(ScanRetryTest, ThreeUnavailableAnswersGiveThreeIdenticalPostsAndGrowingWaits) {
  ScanApiClient client = client_on_clock();
  // Every POST fails with an HTML 503, so the client uses all its attempts.
  service.set_default("POST", "/api/v1/scans", html(503));

  auto result = client.scan(kCredential, kKey, sample_input(), stop);
  ASSERT_FALSE(result.has_value());
  expect_error(result.error(), kApiUnavailable, true);

  auto posts = service.requests();
  // Three posts are sent, all with the same idempotency key and body. A retry repeats the same
  // operation, not a new one.
  ASSERT_EQ(posts.size(), 3u);
  for (const auto& post : posts) {
    EXPECT_EQ(post.header("Idempotency-Key"), std::string(kKey));
    EXPECT_EQ(post.body, posts[0].body);
  }
  EXPECT_EQ(posts[0].body, *sample_input().to_json_text());
  EXPECT_EQ(waited_after[1], 500ms);
  // The back-off grows by half a second per attempt, and no wait follows the last one.
  EXPECT_EQ(waited_after[2], 1000ms);
  EXPECT_EQ(waited_after.count(3), 0u);
  // When the last attempt has no Retry-After, the recorded delay is the back-off for the attempt
  // count. For three attempts that is back_off(3) = 1500 ms.
  EXPECT_EQ(client.recorded_delay(kKey), Delay(1500ms));
}

TEST_F(ScanRetryTest, RetryAfterSetsTheWaitAndSuccessStillRecordsADelay) {
  ScanApiClient client = client_on_clock();
  // The first answer's Retry-After of 5 s replaces the 500 ms back-off.
  service.enqueue("POST", "/api/v1/scans", with_retry_after(error_record(503, "busy", true), "5"));
  service.enqueue("POST", "/api/v1/scans", ScriptedAnswer::json(200, text_of(sample_result())));

  auto result = client.scan(kCredential, kKey, sample_input(), stop);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, sample_result());
  EXPECT_EQ(service.request_count(), 2u);
  EXPECT_EQ(waited_after[1], 5s);
  // The second attempt succeeded without a retry-after: its own back-off is recorded.
  EXPECT_EQ(client.recorded_delay(kKey), Delay(1000ms));

  // Only the service is reset. The client keeps its recorded delays by key, so kKey's entry above
  // is untouched.
  service.reset();
  service.enqueue("POST", "/api/v1/scans", ScriptedAnswer::json(200, text_of(sample_result())));
  ASSERT_TRUE(client.scan(kCredential, "other-key", sample_input(), stop).has_value());
  // A first-try success records back_off(1) = 500 ms.
  EXPECT_EQ(client.recorded_delay("other-key"), Delay(500ms));
}

TEST_F(ScanRetryTest, DateRetryAfterWaitsUntilTheFirstSliceAtOrAfterIt) {
  ScanApiClient client = client_on_clock();
  // Cut to whole seconds so that the HTTP date, which has one-second precision, lands exactly 30 s
  // ahead.
  const auto wall = std::chrono::time_point_cast<std::chrono::seconds>(clock.wall_now());
  clock.set_wall(wall);
  service.enqueue("POST", "/api/v1/scans",
                  with_retry_after(html(503), base::format_http_date(wall + 30s)));
  service.enqueue("POST", "/api/v1/scans", ScriptedAnswer::json(200, text_of(sample_result())));
  ASSERT_TRUE(client.scan(kCredential, kKey, sample_input(), stop).has_value());
  // The wait ends exactly at the date, with no extra slice beyond it.
  EXPECT_EQ(waited_after[1], 30s);
}

TEST_F(ScanRetryTest, StopDuringALongWaitEndsWithinOneSlice) {
  ScanApiClient client = client_on_clock();
  // Every answer asks for 600 s, which is the largest accepted value.
  service.set_default("POST", "/api/v1/scans",
                      with_retry_after(error_record(503, "busy", true), "600"));
  on_sleep = [this] {
    // Raises the flag once a second has been slept. The client must notice it within its next
    // slice.
    if (clock.total_slept() >= 1s) stop = true;
  };

  auto result = client.scan(kCredential, kKey, sample_input(), stop);
  ASSERT_FALSE(result.has_value());
  expect_error(result.error(), kStopped, false);
  EXPECT_EQ(service.request_count(), 1u);
  // At most 100 ms past the stop, so each slice of waiting is no longer than that.
  EXPECT_LE(clock.total_slept(), 1100ms);
  // The 600 s asked for is recorded even though the wait was cut short.
  EXPECT_EQ(client.recorded_delay(kKey), Delay(600s));
}

TEST_F(ScanRetryTest, NothingIsSentWhenStoppedBeforehandOrTheBodyIsTooLarge) {
  ScanApiClient client = client_on_clock();
  service.set_default("POST", "/api/v1/scans", ScriptedAnswer::json(200, text_of(sample_result())));

  stop = true;
  // A raised flag before the first attempt sends nothing.
  expect_error(client.scan(kCredential, kKey, sample_input(), stop).error(), kStopped, false);
  EXPECT_EQ(service.request_count(), 0u);

  // Grow the CV until the body is exactly at the limit, then one byte over it.
  ScanInput input = sample_input();
  // With the CV empty, the body's size is pure overhead. Each 'a' added later adds one byte.
  input.cv.clear();
  const std::size_t overhead = input.to_json_text()->size();
  input.cv.assign(kScanBodyLimit - overhead + 1, 'a');
  ASSERT_EQ(input.to_json_text()->size(), kScanBodyLimit + 1);
  // Too large wins over the stop flag and sends nothing.
  expect_error(client.scan(kCredential, kKey, input, stop).error(), kInvalidInput, false);
  // The oversized body is refused with or without the flag, so size is checked before the flag.
  stop = false;
  expect_error(client.scan(kCredential, kKey, input, stop).error(), kInvalidInput, false);
  EXPECT_EQ(service.request_count(), 0u);
  // No attempt was made, so no delay is recorded for the key.
  EXPECT_FALSE(client.recorded_delay(kKey).has_value());

  input.cv.pop_back();
  // A body exactly at the limit is accepted and sent.
  ASSERT_EQ(input.to_json_text()->size(), kScanBodyLimit);
  EXPECT_TRUE(client.scan(kCredential, kKey, input, stop).has_value());
  EXPECT_EQ(service.request_count(), 1u);

  // Text that cannot be written as JSON is refused the same way.
  input.cv = "\xff";
  // A lone 0xFF byte is not valid UTF-8, so the body cannot be serialised and is refused before
  // sending.
  expect_error(client.scan(kCredential, kKey, input, stop).error(), kInvalidInput, false);
  EXPECT_EQ(service.request_count(), 1u);
}

TEST_F(ScanRetryTest, FinalErrorsAndBadResultsEndAfterOneAttempt) {
  ScanApiClient client = client_on_clock();
  ScanResult contradicting = sample_result();
  // The result is otherwise valid, but its level no longer agrees with its score.
  contradicting.match_level = "potential_match";
  struct Case {
    const char* what;
    ScriptedAnswer answer;
    std::string_view code;
  };
  for (const Case& c : {
           Case{"not retryable", error_record(409, "idempotency_conflict", false),
                "idempotency_conflict"},
           Case{"404 html", html(404), kApiUnavailable},
           Case{"level contradicts score", ScriptedAnswer::json(200, text_of(contradicting)),
                kInvalidApiResponse},
       }) {
    service.reset();
    // Cleared so each case's check for no wait sees only its own run.
    waited_after.clear();
    service.enqueue("POST", "/api/v1/scans", c.answer);
    auto result = client.scan(kCredential, kKey, sample_input(), stop);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().code, c.code) << c.what;
    EXPECT_FALSE(result.error().retryable) << c.what;
    EXPECT_EQ(service.request_count(), 1u) << c.what;
    EXPECT_TRUE(waited_after.empty()) << c.what;
    // Each single attempt records back_off(1), the same as a first-try success.
    EXPECT_EQ(client.recorded_delay(kKey), Delay(500ms)) << c.what;
  }
}

TEST_F(ScanRetryTest, ACredentialWithALineBreakCountsAsNotSent) {
  ScanApiClient client = client_on_clock();
  // A credential holding a line break is refused before any byte is sent. It is still reported as
  // a retryable unavailable error.
  auto result = client.scan("abc\r\nX-Other: 1", kKey, sample_input(), stop);
  ASSERT_FALSE(result.has_value());
  expect_error(result.error(), kApiUnavailable, true);
  EXPECT_EQ(service.request_count(), 0u);
  // All three attempts were tried, with their 500 ms and 1000 ms waits, though none reached the
  // service.
  EXPECT_EQ(clock.total_slept(), 1500ms);
}

TEST_F(ScanRetryTest, TellsWhetherAnyAttemptMayHaveReachedTheService) {
  // The service is stopped right after its address is taken, so nothing listens there.
  testing::FakeScanService gone;
  const std::string gone_url = gone.url("/api");
  gone.stop();
  testing::FakeScanService untrusted(testing::FakeScanService::Transport::tls_self_signed);
  untrusted.set_default("POST", "/api/v1/scans",
                        ScriptedAnswer::json(200, text_of(sample_result())));
  // Answers every connection with a 403 to the tunnel request.
  testing::SocketPeer refusing_proxy("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  testing::SocketPeer refusing_socks(testing::SocketPeer::Ending::socks5_refusal);
  testing::SocketPeer stalling(testing::SocketPeer::Ending::stall);
  testing::SocketPeer cutting("");
  testing::SocketPeer resetting(testing::SocketPeer::Ending::reset);
  // A held answer is never sent in time, so the short time-out of its case strikes after the
  // request has been read.
  ScriptedAnswer held = ScriptedAnswer::json(200, text_of(sample_result()));
  held.held = true;

  struct Case {
    const char* name;
    std::optional<ScriptedAnswer> answer;  // none: the default 404 of an unscripted path
    std::string_view credential = kCredential;
    bool stopped = false;
    std::optional<std::string> base = std::nullopt;  // the client's address, if not the fake's
    bool reached = true;
    std::optional<std::string> proxy = std::nullopt;  // the proxy the transport is told of
    std::chrono::milliseconds timeout = kRequestTimeout;
  };
  const std::vector<Case> cases = {
      {"answered", ScriptedAnswer::json(200, text_of(sample_result()))},
      {"refused for good", error_record(401, "unauthorized", false)},
      {"unavailable three times", html(503)},
      {"stopped beforehand", std::nullopt, kCredential, true, std::nullopt, false},
      {"credential refused", std::nullopt, "abc\r\nX-Other: 1", false, std::nullopt, false},
      {"no connection", std::nullopt, kCredential, false, gone_url, false},
      {"certificate refused in the handshake", std::nullopt, kCredential, false,
       untrusted.url("/api"), false},
      {"tunnel refused by the proxy", std::nullopt, kCredential, false, untrusted.url("/api"),
       false, refusing_proxy.url("")},
      {"connection refused by a SOCKS5 proxy", std::nullopt, kCredential, false,
       untrusted.url("/api"), false, refusing_socks.url("socks5", "")},
      // The stall lasts until the client leaves, so the short time-out always strikes.
      {"handshake stalled until the time-out", std::nullopt, kCredential, false,
       stalling.url("https", "/api"), false, std::nullopt, 300ms},
      // The service may have read these requests: they must never count as unsent.
      {"timed out waiting for the answer", held, kCredential, false, std::nullopt, true,
       std::nullopt, 500ms},
      {"connection cut after the request was read", std::nullopt, kCredential, false,
       cutting.url("/api"), true},
      {"connection reset after the request was read", std::nullopt, kCredential, false,
       resetting.url("/api"), true},
  };
  // Each case builds a fresh client on the fixture's clock with the case's time-out. This keeps
  // the case's base address and proxy from affecting the next one.
  for (const Case& c : cases) {
    service.reset();
    if (c.answer) service.set_default("POST", "/api/v1/scans", *c.answer);
    stop = c.stopped;
    auto made = ScanApiClient::create(c.base.value_or(service.url("/api")));
    ASSERT_TRUE(made.has_value());
    made->set_clock(clock);
    made->set_request_timeout(c.timeout);
    std::optional<testing::ScopedEnv> proxy;
    // When set, the proxy is given through https_proxy. no_proxy and NO_PROXY are cleared so that
    // a local target still goes through it.
    if (c.proxy) proxy.emplace("https_proxy", c.proxy);
    testing::ScopedEnv no_proxy("no_proxy", std::nullopt);
    testing::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
    // Starts at the opposite of the expected value. Passing therefore shows that scan wrote the
    // flag.
    bool reached = !c.reached;
    (void)made->scan(c.credential, kKey, sample_input(), stop, reached);
    EXPECT_EQ(reached, c.reached) << c.name;
    // Lets go of the held answer from the time-out case so the service is free for the next case.
    service.release_held();
  }
  EXPECT_EQ(untrusted.request_count(), 0u);
  // Three tunnel requests are recorded, one for each attempt. The client retried the refusal, yet
  // the request never reached the service.
  EXPECT_EQ(refusing_proxy.request_lines().size(), 3u);
  EXPECT_EQ(refusing_socks.request_lines().size(), 3u);
  // The stalling peer saw no request line, since the handshake never finished.
  EXPECT_EQ(stalling.request_lines().size(), 0u);
  // Three requests were read by each cutting peer. These are the attempts that count as reached.
  EXPECT_EQ(cutting.request_lines().size(), 3u);
  EXPECT_EQ(resetting.request_lines().size(), 3u);
}

TEST_F(ScanRetryTest, RecoverMakesOneAttemptAndFollowsTheAnswerRules) {
  ScanApiClient client = client_on_clock();
  const std::string path = "/api/v1/scans/" + std::string(kKey);
  // Four answers are queued, one for each recover call below, in order.
  service.enqueue("GET", path, ScriptedAnswer::json(200, text_of(sample_result())));
  service.enqueue("GET", path, error_record(404, "operation_not_found", false));
  service.enqueue("GET", path, html(404));
  service.enqueue("GET", path, html(503));

  EXPECT_EQ(client.recover(kCredential, kKey), sample_result());
  // A 404 with a code keeps that code and is final.
  expect_error(client.recover(kCredential, kKey).error(), "operation_not_found", false);
  // An HTML 404 is reported as unavailable, but not retryable.
  expect_error(client.recover(kCredential, kKey).error(), kApiUnavailable, false);
  // An HTML 503 is reported as unavailable and retryable, yet recover itself still made only one
  // attempt.
  expect_error(client.recover(kCredential, kKey).error(), kApiUnavailable, true);
  EXPECT_EQ(service.request_count(), 4u);
  // Recovery never waits and records no delay.
  EXPECT_EQ(clock.total_slept(), 0ms);
  EXPECT_FALSE(client.recorded_delay(kKey).has_value());
}

// ---- retry-after values ----

TEST(RetryAfter, NumbersAndDatesClampToOneToSixHundredSeconds) {
  // Sun, 06 Nov 1994 08:49:00 GMT
  const auto now = std::chrono::system_clock::time_point(784111740s);
  // The delay is measured from `now`, 08:49:00 on that day.
  struct Case {
    std::string value;
    std::optional<Delay> delay;
  };
  // Numbers are whole seconds with an optional single plus sign and leading zeros. Anything up to
  // the largest 64-bit unsigned value is accepted, and larger values are rejected. Results are
  // clamped to 1 to 600 s. The three HTTP date forms are accepted only with their zone. A date at
  // or before now gives 1 s, and a date beyond ten minutes gives 600 s.
  const std::vector<Case> cases = {
      {"0", Delay(1s)},
      {"1", Delay(1s)},
      {"+7", Delay(7s)},
      {"600", Delay(600s)},
      {"601", Delay(600s)},
      {"900", Delay(600s)},
      {"007", Delay(7s)},
      {"18446744073709551615", Delay(600s)},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"1 0", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"abc", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT", Delay(37s)},
      {"Sunday, 06-Nov-94 08:49:37 GMT", Delay(37s)},
      {"Sun Nov  6 08:49:37 1994", Delay(37s)},
      {"Sun, 06 Nov 1994 08:49:00 GMT", Delay(1s)},
      {"Sun, 06 Nov 1994 08:40:00 GMT", Delay(1s)},
      {"Sat, 01 Jan 1994 00:00:00 GMT", Delay(1s)},
      {"Sun, 06 Nov 1994 08:59:00 GMT", Delay(600s)},
      {"Sun, 06 Nov 1994 10:49:00 GMT", Delay(600s)},
      {"Sun, 06 Nov 1994 08:59:01 GMT", Delay(600s)},
      {"Sun, 06 Nov 1994 08:58:59 GMT", Delay(599s)},
      {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
  };
  for (const Case& c : cases) {
    // Quotes around the value make empty and space-holding cases visible in a failure.
    EXPECT_EQ(retry_after_duration(c.value, now), c.delay) << '"' << c.value << '"';
  }
  // A date half a second ahead is less than a second: one second.
  EXPECT_EQ(retry_after_duration("Sun, 06 Nov 1994 08:49:01 GMT", now + 500ms), Delay(1s));
  // Fractions of a second stay when the date is more than a second ahead.
  EXPECT_EQ(retry_after_duration("Sun, 06 Nov 1994 08:49:10 GMT", now + 500ms), Delay(9500ms));
}

TEST(RetryAfter, BackOffIsHalfASecondPerAttempt) {
  // back_off(n) = n × 500 ms, which is the wait after attempt n when no Retry-After is given.
  EXPECT_EQ(back_off(1), Delay(500ms));
  EXPECT_EQ(back_off(2), Delay(1000ms));
  EXPECT_EQ(back_off(3), Delay(1500ms));
}

// ---- retry delays of pending operations ----

TEST_F(ScanRetryTest, ThePipelineReadsTheDelayRecordedUnderAnOperationKey) {
  // Each key gets one attempt, and each attempt carries a different Retry-After. This lets the
  // pipeline view show which value was recorded under which key.
  ScanApiClient client = client_on_clock();
  service.enqueue("POST", "/api/v1/scans", with_retry_after(html(503), "42"));
  service.enqueue("POST", "/api/v1/scans", with_retry_after(html(503), "17"));
  // One attempt each: the first wait sets the stop flag.
  on_sleep = [this] { stop = true; };
  (void)client.scan(kCredential, "sent-key", sample_input(), stop);
  // The stop is lowered for the second scan, but the hook stays. Its first wait raises the stop
  // again, so that scan also makes a single attempt.
  stop = false;
  (void)client.scan(kCredential, "done-key", sample_input(), stop);

  ClientPipelineApi pipeline_view(client);
  // The delay comes from the Retry-After of the key's last attempt, not from a back-off.
  EXPECT_EQ(pipeline_view.retry_delay("sent-key"), Delay(42s));
  EXPECT_EQ(pipeline_view.retry_delay("done-key"), Delay(17s));
  // A key that was never used has no delay.
  EXPECT_FALSE(pipeline_view.retry_delay("never-sent").has_value());
}

}  // namespace
}  // namespace qep::job_reviews::test
