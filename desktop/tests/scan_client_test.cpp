// The scan client's addresses, requests, answer classification and the account and service
// endpoints, against a fake service on 127.0.0.1. Past 600 lines because every endpoint's
// request and every kind of answer it can get are checked here, against the one fake service.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "scan_client_support.hpp"

namespace qep::job_reviews::test {
namespace {

using namespace std::chrono_literals;

// ---- building a client ----

TEST(ScanClientCreate, AcceptsHttpsAndLoopbackHttpWithTheBasePathEndingInSlash) {
  // Each address is paired with the href the client keeps: in every case here the host is
  // lowercased and the path ends in one slash, so "/api" and "/api/" give the same base.
  struct Case {
    const char* address;
    const char* href;
  };
  for (const Case& c : {
           Case{"https://scan.example.com", "https://scan.example.com/"},
           Case{"https://scan.example.com/api", "https://scan.example.com/api/"},
           Case{"https://scan.example.com/api/", "https://scan.example.com/api/"},
           Case{"http://localhost:8080/", "http://localhost:8080/"},
           Case{"http://LOCALHOST/x", "http://localhost/x/"},
           Case{"http://127.0.0.2:9/", "http://127.0.0.2:9/"},
           Case{"http://[::1]:7000", "http://[::1]:7000/"},
       }) {
    auto client = ScanApiClient::create(c.address);
    ASSERT_TRUE(client.has_value()) << c.address << ": " << client.error();
    EXPECT_EQ(client->base_address().href(), c.href) << c.address;
    // Every accepted address gets the same limit of 3 attempts.
    EXPECT_EQ(client->attempt_limit(), 3u);
  }
}

TEST(ScanClientCreate, RefusesOtherFormsWithTheirTexts) {
  const std::string invalid = "QEP_API_URL must be an absolute HTTPS or loopback HTTP URL.";
  const std::string insecure =
      "QEP_API_URL requires HTTPS; HTTP is limited to loopback development.";
  // Pins the client's constants to the literal texts, so a changed text fails here before the
  // cases below compare against it.
  ASSERT_EQ(invalid, kApiUrlInvalid);
  ASSERT_EQ(insecure, kApiUrlInsecure);
  struct Case {
    const char* address;
    const std::string& text;
  };
  for (const Case& c : {
           Case{"", invalid},
           Case{"scan.example.com/api", invalid},
           Case{"/v1/", invalid},
           Case{"https://", invalid},
           Case{"http://192.168.1.5/", insecure},
           Case{"http://128.0.0.1/", insecure},
           Case{"http://localhost.example.com/", insecure},
           Case{"ftp://localhost/", insecure},
           Case{"file:///tmp/x", insecure},
           Case{"https://user@scan.example.com/", insecure},
           Case{"https://:secret@scan.example.com/", insecure},
           Case{"https://user:@scan.example.com/", insecure},
           Case{"https://scan.example.com/?", insecure},
           Case{"https://scan.example.com/#", insecure},
           Case{"https://scan.example.com/?a=1", insecure},
           Case{"http://localhost/#top", insecure},
       }) {
    auto client = ScanApiClient::create(c.address);
    ASSERT_FALSE(client.has_value()) << c.address;
    EXPECT_EQ(client.error(), c.text) << c.address;
  }
}

TEST(ScanClientCreate, FromEnvironmentReadsTheVariableOnEveryCall) {
  // The value is copied into a string before any setenv call, since setenv may overwrite the
  // storage that getenv pointed to.
  const char* saved = std::getenv("QEP_API_URL");
  std::string previous = saved ? saved : "";

  unsetenv("QEP_API_URL");
  // With the variable unset, the client falls back to the default HTTPS address.
  auto fallback = ScanApiClient::from_environment();
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(fallback->base_address().href(), kDefaultApiUrl);
  EXPECT_EQ(fallback->base_address().scheme, "https");

  // An unreadable value is treated like an unset one and also yields the default address.
  setenv("QEP_API_URL", "\xff\xfe", 1);
  auto not_unicode = ScanApiClient::from_environment();
  ASSERT_TRUE(not_unicode.has_value());
  EXPECT_EQ(not_unicode->base_address().href(), kDefaultApiUrl);

  // Empty is not treated as unset: it is parsed and refused with the invalid text.
  setenv("QEP_API_URL", "", 1);
  auto empty = ScanApiClient::from_environment();
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), kApiUrlInvalid);

  // A loopback address read from the variable gets the same trailing slash that create gives.
  setenv("QEP_API_URL", "http://127.0.0.1:1/base", 1);
  auto local = ScanApiClient::from_environment();
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->base_address().href(), "http://127.0.0.1:1/base/");

  // Restores the variable as it was found, so later tests in the process see the same environment.
  if (saved) {
    setenv("QEP_API_URL", previous.c_str(), 1);
  } else {
    unsetenv("QEP_API_URL");
  }
}

// ---- the endpoint table ----

TEST_F(ScanClientTest, EveryEndpointSitsUnderTheBasePathWithItsMethodAndHeaders) {
  // Runs once without and once with a trailing slash on the base path; both runs must give the
  // same targets, so no endpoint gets a double slash or loses the base.
  for (std::string_view base : {"/api", "/api/"}) {
    // Clears the first run's recorded requests so that the index checks below see only this run.
    service.reset();
    ScanApiClient client = make_client(base);
    // scan takes a stop flag; it stays false here.
    std::atomic<bool> stop{false};
    const CoverLetterInput letter{sample_input(), sample_review()};

    // Only the scan gets a well-formed answer. Every result is discarded, because this test reads
    // only the requests the service recorded.
    service.set_default("POST", "/api/v1/scans",
                        ScriptedAnswer::json(200, text_of(sample_result())));
    (void)client.scan(kCredential, kKey, sample_input(), stop);
    (void)client.recover(kCredential, kKey);
    (void)client.quota(kCredential);
    (void)client.capacity(kCredential);
    (void)client.analysis(kCredential);
    (void)client.letter_request(kCredential, kKey, letter);
    (void)client.letter_request(kCredential, kKey, std::nullopt);
    (void)client.letter_policy(kCredential);
    (void)client.usage(kCredential, std::nullopt);
    // Health reports the URL it checked, which is the base path plus healthz.
    Reachability health = client.health();
    EXPECT_EQ(health.url, service.url("/api/healthz"));

    const std::string key(kKey);
    // Same order as the calls above, one request per call, so index i pairs each call with its
    // method and target.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"POST", "/api/v1/scans"},
        {"GET", "/api/v1/scans/" + key},
        {"GET", "/api/v1/quota"},
        {"GET", "/api/v1/capacity"},
        {"GET", "/api/v1/analysis"},
        {"POST", "/api/v1/cover-letters"},
        {"GET", "/api/v1/cover-letters/" + key},
        {"GET", "/api/v1/cover-letters/policy"},
        {"GET", "/api/v1/usage"},
        {"GET", "/api/healthz"},
    };
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), expected.size()) << "base " << base;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const auto& request = requests[i];
      EXPECT_EQ(request.method, expected[i].first);
      EXPECT_EQ(request.target, expected[i].second);
      // Health is the only call made without a credential.
      if (request.path == "/api/healthz") {
        EXPECT_FALSE(request.has_header("Authorization"));
      } else {
        EXPECT_EQ(request.header("Authorization"), "Bearer secret-token") << request.target;
      }
      // Only the two POSTs carry the idempotency key and a JSON content type.
      if (request.method == "POST") {
        EXPECT_EQ(request.header("Idempotency-Key"), key);
        EXPECT_EQ(request.header("Content-Type"), "application/json");
      } else {
        EXPECT_FALSE(request.has_header("Idempotency-Key")) << request.target;
      }
    }
    // Index 0 is the scan and index 5 is the letter POST; each body is its input's own JSON text.
    EXPECT_EQ(requests[0].body, *sample_input().to_json_text());
    EXPECT_EQ(requests[5].body, *letter.to_json_text());
  }
}

TEST_F(ScanClientTest, ACredentialWithALineBreakIsNeverSent) {
  ScanApiClient client = make_client();
  // CR LF, LF alone and CR alone are each refused; the first would otherwise add a header of its
  // own.
  for (std::string_view credential : {"abc\r\nX-Injected: 1", "abc\ndef", "abc\rdef"}) {
    auto quota = client.quota(credential);
    ASSERT_FALSE(quota.has_value());
    // The refusal is a retryable api_unavailable, the same code a failed connection gives. The
    // count check below shows that nothing reached the service.
    expect_error(quota.error(), kApiUnavailable, true);
    auto letter =
        client.letter_request(credential, kKey, CoverLetterInput{sample_input(), sample_review()});
    ASSERT_FALSE(letter.has_value());
    expect_error(letter.error(), kApiUnavailable, true);
  }
  EXPECT_EQ(service.request_count(), 0u);
}

// ---- reading answers ----

TEST_F(ScanClientTest, AnswersAreClassifiedByBodyThenStatusThenErrorRecord) {
  ScanApiClient client = make_client();
  // The redirect points back at the fake service, so a followed redirect would appear as a request
  // to /elsewhere.
  ScriptedAnswer redirect = html(302);
  redirect.headers = {{"Location", service.url("/elsewhere")}};
  // A valid conflict record except for one key beyond code and retryable.
  ScriptedAnswer extra_key =
      ScriptedAnswer::json(409, R"({"code":"idempotency_conflict","retryable":false,"x":1})");

  struct Case {
    const char* what;
    ScriptedAnswer answer;
    std::string_view code;
    bool retryable;
  };
  // Bodies that are not error records fall back to the status: 503 gives a retryable
  // api_unavailable, 404 and 302 a final one, and 401 gives unauthorized whether it is empty or
  // HTML. A two-key record gives its own code and flag at an error status, even at 401. Codes the
  // client keeps for itself, unknown codes, a record under 2xx, non-JSON under 2xx and a body one
  // byte over the cap all give a final invalid_api_response. The last case shows that the size is
  // checked before the 503 status.
  const std::vector<Case> cases = {
      {"503 html", html(503), kApiUnavailable, true},
      {"404 html", html(404), kApiUnavailable, false},
      {"401 empty", ScriptedAnswer::json(401, ""), kUnauthorized, false},
      {"401 html", html(401), kUnauthorized, false},
      {"302 not followed", redirect, kApiUnavailable, false},
      {"409 record", error_record(409, "idempotency_conflict", false), "idempotency_conflict",
       false},
      {"record with a third key", extra_key, kApiUnavailable, false},
      {"retryable service code", error_record(429, "rate_limit", true), "rate_limit", true},
      {"401 with a record", error_record(401, "abuse_paused", false), "abuse_paused", false},
      {"client code from service", error_record(503, "api_unavailable", true), kInvalidApiResponse,
       false},
      {"stopped from service", error_record(400, "stopped", false), kInvalidApiResponse, false},
      {"unknown code", error_record(500, "made_up", true), kInvalidApiResponse, false},
      {"2xx error record", error_record(200, "busy", true), kInvalidApiResponse, false},
      {"2xx not json", html(200), kInvalidApiResponse, false},
      {"131073 bytes at 503", ScriptedAnswer::json(503, std::string(131073, ' ')),
       kInvalidApiResponse, false},
  };
  for (const Case& c : cases) {
    // Each case queues one answer and makes one call.
    service.enqueue("GET", "/api/v1/analysis", c.answer);
    auto result = client.analysis(kCredential);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().code, c.code) << c.what;
    EXPECT_EQ(result.error().retryable, c.retryable) << c.what;
  }
  // Proves the 302 was not followed: no request reached /elsewhere.
  for (const auto& request : service.requests()) EXPECT_NE(request.path, "/elsewhere");
}

// The service's vocabulary, written out here so that a misspelt entry in the client shows.
TEST(ScanClientAnswers, EveryServiceCodeComesBackWithTheServicesFlag) {
  const std::vector<std::string> codes = {
      "busy",
      "capacity",
      "rate_limit",
      "reconciled",
      "unauthorized",
      "abuse_paused",
      "invalid_input",
      "invalid_output",
      "policy_blocked",
      "body_too_large",
      "provider_timeout",
      "recovery_expired",
      "provider_refusal",
      "concurrency_limit",
      "safety_unavailable",
      "operation_not_found",
      "provider_rate_limit",
      "storage_unavailable",
      "insufficient_balance",
      "idempotency_conflict",
      "provider_unavailable",
      "recovery_compensated",
      "provider_configuration",
      "reconciliation_required",
  };
  // The sizes match and every listed code is accepted below, so the client's table holds exactly
  // these codes, provided neither list has duplicates.
  ASSERT_EQ(codes.size(), kServiceErrorCodes.size());
  for (const std::string& code : codes) {
    for (bool retryable : {false, true}) {
      HttpAnswer answer;
      // 422 is just an error status here; the record, not the status, decides the result.
      answer.status = 422;
      answer.body = std::string(R"({"code":")") + code + R"(","retryable":)" +
                    (retryable ? "true" : "false") + "}";
      // answer_error is called directly on a built answer, without the fake service.
      auto error = answer_error(answer);
      ASSERT_TRUE(error.has_value()) << code;
      EXPECT_EQ(*error, ScanError::make(code, retryable));
    }
  }
}

TEST_F(ScanClientTest, BodyCapIs131072Bytes) {
  ScanApiClient client = make_client();
  // A JSON string of exactly 131072 bytes with its quotes.
  const std::string fits = "\"" + std::string(131070, 'a') + "\"";
  // At exactly the cap, the body is read and returned as the raw usage text.
  service.enqueue("GET", "/api/v1/usage", ScriptedAnswer::json(200, fits));
  auto read = client.usage(kCredential, std::nullopt);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, fits);

  // One trailing space makes it 131073 bytes, one over the cap, and the read fails as a final
  // invalid_api_response.
  service.enqueue("GET", "/api/v1/usage", ScriptedAnswer::json(200, fits + " "));
  auto over = client.usage(kCredential, std::nullopt);
  ASSERT_FALSE(over.has_value());
  expect_error(over.error(), kInvalidApiResponse, false);
}

// Real seconds: the status endpoints give up after 5 s, while the endpoints that wait for work
// of the service outlast them. Both groups run at once, so the whole test takes about 5.5 s.
TEST_F(ScanClientTest, StatusEndpointsGiveUpAfterFiveSecondsTheOthersWaitLonger) {
  ScanApiClient status_client = make_client();
  // The same stalled answer is queued on all four status paths, so each status call must end on
  // its own 5 s limit with a retryable api_unavailable.
  ScriptedAnswer stalled = ScriptedAnswer::json(200, R"({"remaining":12,"reserved":0}      )");
  stalled.stall_after = 5;
  for (const char* path :
       {"/api/v1/quota", "/api/v1/capacity", "/api/v1/analysis", "/api/v1/cover-letters/policy"}) {
    service.enqueue("GET", path, stalled);
  }
  // Health gets an answer held back far beyond 5 s, so it must time out with its own message.
  ScriptedAnswer silent = html(200);
  silent.delay = 60s;  // released when the service stops
  service.enqueue("GET", "/api/healthz", silent);

  // The endpoints that wait for work use a second service. Its answers come 5.5 s late, half a
  // second past the status limit.
  FakeScanService slow;
  auto slow_client = ScanApiClient::create(slow.url("/api"));
  ASSERT_TRUE(slow_client.has_value());
  const std::string key(kKey);
  const std::string letter =
      R"({"text":"Dear team","model":"m","configuredModel":"m","promptVersion":"cover-letter-v1"})";
  auto late = [](std::string body) {
    ScriptedAnswer answer = ScriptedAnswer::json(200, std::move(body));
    answer.delay = 5500ms;
    return answer;
  };
  slow.enqueue("POST", "/api/v1/scans", late(text_of(sample_result())));
  slow.enqueue("GET", "/api/v1/scans/" + key, late(text_of(sample_result())));
  slow.enqueue("POST", "/api/v1/cover-letters", late(letter));
  slow.enqueue("GET", "/api/v1/cover-letters/" + key, late(letter));
  slow.enqueue("GET", "/api/v1/usage", late("[]"));

  struct Outcome {
    std::string what;
    std::chrono::steady_clock::duration took;
  };
  // Starts each call on its own thread at once and measures its duration on that thread, so all
  // the calls run side by side and their waits overlap.
  auto timed = [](auto call) {
    return std::async(std::launch::async, [call] {
      const auto started = std::chrono::steady_clock::now();
      std::string what = call();
      return Outcome{std::move(what), std::chrono::steady_clock::now() - started};
    });
  };
  // Reduces a result to "ok", or to its code with " retryable" added when the error is retryable,
  // so one string comparison checks both.
  auto what = [](const auto& result) {
    if (result) return std::string("ok");
    return result.error().code + (result.error().retryable ? " retryable" : "");
  };
  // The scan's stop flag is never raised, so only the service's delay decides how long that call
  // takes.
  std::atomic<bool> stop{false};
  const CoverLetterInput input{sample_input(), sample_review()};
  std::vector<std::pair<const char*, std::future<Outcome>>> status;
  status.emplace_back("quota", timed([&] { return what(status_client.quota(kCredential)); }));
  status.emplace_back("capacity", timed([&] { return what(status_client.capacity(kCredential)); }));
  status.emplace_back("analysis", timed([&] { return what(status_client.analysis(kCredential)); }));
  status.emplace_back("policy",
                      timed([&] { return what(status_client.letter_policy(kCredential)); }));
  // Health returns a Reachability rather than a result, so its message is kept in place of a code.
  auto health = timed([&] { return status_client.health().message; });
  std::vector<std::pair<const char*, std::future<Outcome>>> waiting;
  waiting.emplace_back("scan", timed([&] {
                         return what(slow_client->scan(kCredential, kKey, sample_input(), stop));
                       }));
  waiting.emplace_back("recover",
                       timed([&] { return what(slow_client->recover(kCredential, kKey)); }));
  waiting.emplace_back(
      "letter", timed([&] { return what(slow_client->letter_request(kCredential, kKey, input)); }));
  waiting.emplace_back("letter recovery", timed([&] {
                         return what(slow_client->letter_request(kCredential, kKey, std::nullopt));
                       }));
  waiting.emplace_back("usage",
                       timed([&] { return what(slow_client->usage(kCredential, std::nullopt)); }));

  auto expect_five_seconds = [](const char* name, const Outcome& outcome) {
    // A lower bound near 5 s shows that the call waited for its limit instead of failing early.
    EXPECT_GE(outcome.took, 4900ms) << name;
    // Far from the 70 s of the other endpoints, and from what a loaded machine adds to 5 s.
    EXPECT_LT(outcome.took, 30s) << name;
  };
  // Reading the status futures first waits for that group; the waiting group started at the same
  // time and is checked afterwards.
  for (auto& [name, future] : status) {
    Outcome outcome = future.get();
    EXPECT_EQ(outcome.what, "api_unavailable retryable") << name;
    expect_five_seconds(name, outcome);
  }
  // Health's timeout shows in its message, not as an error code.
  Outcome reached = health.get();
  EXPECT_EQ(reached.what, "Connection timed out after 5 seconds");
  expect_five_seconds("health", reached);
  // Each waiting call still gets its answer after 5.5 s, which shows that its limit is longer than
  // the status endpoints' 5 s.
  for (auto& [name, future] : waiting) EXPECT_EQ(future.get().what, "ok") << name;
}

// ---- credits, capacity, settings, letters, usage, health ----

TEST_F(ScanClientTest, QuotaReadsRemainingAndOptionalReserved) {
  ScanApiClient client = make_client();
  struct Case {
    const char* body;
    std::optional<CreditBalance> balance;
  };
  // reserved is optional and defaults to 0, extra keys such as plan are ignored, and remaining may
  // reach the largest 32-bit value. Each of these is refused: a missing remaining, a negative or
  // fractional number, 4294967296 (one past 32 bits), a repeated key and a null reserved.
  for (const Case& c : {
           Case{R"({"remaining":12})", CreditBalance{12, 0}},
           Case{R"({"remaining":7,"reserved":2,"plan":"pro"})", CreditBalance{7, 2}},
           Case{R"({"remaining":4294967295})", CreditBalance{4294967295u, 0}},
           Case{R"({"reserved":1})", std::nullopt},
           Case{R"({"remaining":-1})", std::nullopt},
           Case{R"({"remaining":1.5})", std::nullopt},
           Case{R"({"remaining":4294967296})", std::nullopt},
           Case{R"({"remaining":1,"remaining":2})", std::nullopt},
           Case{R"({"remaining":1,"reserved":null})", std::nullopt},
       }) {
    // Each refused body must give a final invalid_api_response, not a retryable error.
    service.enqueue("GET", "/api/v1/quota", ScriptedAnswer::json(200, c.body));
    auto quota = client.quota(kCredential);
    if (c.balance) {
      ASSERT_TRUE(quota.has_value()) << c.body;
      EXPECT_EQ(*quota, *c.balance) << c.body;
    } else {
      ASSERT_FALSE(quota.has_value()) << c.body;
      expect_error(quota.error(), kInvalidApiResponse, false);
    }
  }
  // to_json writes reserved even when it is 0.
  EXPECT_EQ(base::json::write_compact(CreditBalance{7, 0}.to_json()),
            R"({"remaining":7,"reserved":0})");
}

TEST_F(ScanClientTest, PipelineApiTurnsErrorsIntoItsTexts) {
  ScanApiClient client = make_client();
  // The pipeline adapter wraps the client and turns each failure into a text made of a prefix and
  // the error code.
  ClientPipelineApi api(client);
  service.enqueue("GET", "/api/v1/quota",
                  ScriptedAnswer::json(200, R"({"remaining":9,"reserved":3})"));
  // balance yields only remaining: 9 here, leaving out the reserved 3.
  EXPECT_EQ(api.balance(kCredential), 9u);
  service.enqueue("GET", "/api/v1/quota", html(401));
  // An HTML 401 becomes unauthorized, and the adapter puts that code after its prefix.
  EXPECT_EQ(api.balance(kCredential).error(), "Credit balance unavailable: unauthorized");
  service.enqueue("GET", "/api/v1/capacity", html(502));
  EXPECT_EQ(api.capacity(kCredential).error(), "API capacity unavailable: api_unavailable");
  service.enqueue("GET", "/api/v1/capacity", ScriptedAnswer::json(200, R"({"concurrency":4})"));
  auto capacity = api.capacity(kCredential);
  ASSERT_TRUE(capacity.has_value());
  EXPECT_EQ(capacity->concurrency, 4u);
}

TEST_F(ScanClientTest, CapacityReadsDefaultsAndChecksItsRules) {
  ScanApiClient client = make_client();
  // Expected values built from Capacity's defaults: one with only a balance, one with a 600 s
  // retry delay and reconciliation required.
  Capacity with_balance;
  with_balance.balance = CreditBalance{4, 0};
  Capacity reconciling;
  reconciling.retry_after_seconds = 600;
  reconciling.reconciliation_required = true;
  struct Case {
    const char* body;
    std::optional<Capacity> capacity;
  };
  for (const Case& c : {
           // An empty object and a null balance give the fixed capacity, unknown keys are ignored,
           // and a nested balance defaults reserved to 0. Refused: concurrency of 17 or 0, more
           // available slots than concurrency, 0 starts per minute or more starts remaining than
           // per minute, a retry delay past 600 s, a null or negative count, and a body that is
           // not an object.
           Case{"{}", Capacity::fixed()},
           Case{R"({"balance":null,"extra":[1]})", Capacity::fixed()},
           Case{R"({"balance":{"remaining":4}})", with_balance},
           Case{R"({"retryAfterSeconds":600,"reconciliationRequired":true})", reconciling},
           Case{R"({"concurrency":17,"availableSlots":1})", std::nullopt},
           Case{R"({"concurrency":0,"availableSlots":0})", std::nullopt},
           Case{R"({"concurrency":2,"availableSlots":3})", std::nullopt},
           Case{R"({"startsPerMinute":0,"startsRemaining":0})", std::nullopt},
           Case{R"({"startsPerMinute":5,"startsRemaining":6})", std::nullopt},
           Case{R"({"retryAfterSeconds":601})", std::nullopt},
           Case{R"({"concurrency":null})", std::nullopt},
           Case{R"({"availableSlots":-1})", std::nullopt},
           Case{R"([])", std::nullopt},
       }) {
    service.enqueue("GET", "/api/v1/capacity", ScriptedAnswer::json(200, c.body));
    auto capacity = client.capacity(kCredential);
    if (c.capacity) {
      ASSERT_TRUE(capacity.has_value()) << c.body;
      EXPECT_EQ(*capacity, *c.capacity) << c.body;
    } else {
      ASSERT_FALSE(capacity.has_value()) << c.body;
      expect_error(capacity.error(), kInvalidApiResponse, false);
    }
  }
}

TEST_F(ScanClientTest, Capacity404IsTheFixedCapacityWhateverItsBody) {
  ScanApiClient client = make_client();
  // A 404 gives the fixed capacity even with a record asking for a retry, or with a 200000-byte
  // body far past the 131072-byte cap.
  service.enqueue("GET", "/api/v1/capacity", error_record(404, "busy", true));
  service.enqueue("GET", "/api/v1/capacity", ScriptedAnswer::json(404, std::string(200000, 'x')));
  for (int i = 0; i < 2; ++i) {
    auto capacity = client.capacity(kCredential);
    ASSERT_TRUE(capacity.has_value());
    EXPECT_EQ(*capacity, Capacity::fixed());
  }
}

TEST_F(ScanClientTest, AnalysisNeedsExactlyItsTwoKeys) {
  ScanApiClient client = make_client();
  // Exactly the two keys give the settings; a third key refuses the whole answer.
  service.enqueue("GET", "/api/v1/analysis",
                  ScriptedAnswer::json(200, R"({"model":"m","promptVersion":"p"})"));
  auto settings = client.analysis(kCredential);
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(*settings, (AnalysisMetadata{"m", "p"}));
  service.enqueue("GET", "/api/v1/analysis",
                  ScriptedAnswer::json(200, R"({"model":"m","promptVersion":"p","x":1})"));
  expect_error(client.analysis(kCredential).error(), kInvalidApiResponse, false);
}

TEST_F(ScanClientTest, LetterRequestChecksTheLetter) {
  ScanApiClient client = make_client();
  // The two letters differ only in promptVersion: cover-letter-v1 is accepted and cover-letter-v2
  // is refused.
  const std::string good =
      R"({"text":"Dear team","model":"m","configuredModel":"m","promptVersion":"cover-letter-v1"})";
  const std::string old_prompt =
      R"({"text":"Dear team","model":"m","configuredModel":"m","promptVersion":"cover-letter-v2"})";
  // Two answers for the same key, used in order by the two recovery calls below.
  service.enqueue("GET", "/api/v1/cover-letters/" + std::string(kKey),
                  ScriptedAnswer::json(200, good));
  service.enqueue("GET", "/api/v1/cover-letters/" + std::string(kKey),
                  ScriptedAnswer::json(200, old_prompt));
  auto letter = client.letter_request(kCredential, kKey, std::nullopt);
  ASSERT_TRUE(letter.has_value());
  EXPECT_EQ(letter->text, "Dear team");
  auto refused = client.letter_request(kCredential, kKey, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  // A letter from a refused prompt version is reported as invalid_output, a service code, rather
  // than invalid_api_response.
  expect_error(refused.error(), "invalid_output", false);
}

TEST_F(ScanClientTest, LetterPolicyAcceptsNullOrCostOneOrNine) {
  ScanApiClient client = make_client();
  struct Case {
    const char* body;
    bool accepted;
    std::optional<CoverLetterPolicy> policy;
  };
  for (const Case& c : {
           // A JSON null means no policy and succeeds with an empty optional. A cost of 1 or 9 is
           // accepted, with extra keys ignored; a cost of 2 or 0, a blank model or a missing cost
           // is refused.
           Case{"null", true, std::nullopt},
           Case{R"({"model":"m","creditCost":1})", true, CoverLetterPolicy{"m", 1}},
           Case{R"({"model":"m","creditCost":9,"note":"x"})", true, CoverLetterPolicy{"m", 9}},
           Case{R"({"model":"m","creditCost":2})", false, std::nullopt},
           Case{R"({"model":"m","creditCost":0})", false, std::nullopt},
           Case{R"({"model":"   ","creditCost":1})", false, std::nullopt},
           Case{R"({"model":"m"})", false, std::nullopt},
       }) {
    service.enqueue("GET", "/api/v1/cover-letters/policy", ScriptedAnswer::json(200, c.body));
    auto policy = client.letter_policy(kCredential);
    if (c.accepted) {
      ASSERT_TRUE(policy.has_value()) << c.body;
      EXPECT_EQ(*policy, c.policy) << c.body;
    } else {
      ASSERT_FALSE(policy.has_value()) << c.body;
      expect_error(policy.error(), kInvalidApiResponse, false);
    }
  }
}

TEST_F(ScanClientTest, UsageCursorMustBeAUuidAndGoesOutUnchanged) {
  ScanApiClient client = make_client();
  // Every usage request gets an empty list, so only the request targets tell the cursors apart.
  service.set_default("GET", "/api/v1/usage", ScriptedAnswer::json(200, "[]"));

  // A cursor that is not a UUID is refused as invalid_input before any request is made.
  auto refused = client.usage(kCredential, "abc");
  ASSERT_FALSE(refused.has_value());
  expect_error(refused.error(), kInvalidInput, false);
  EXPECT_EQ(service.request_count(), 0u);

  const std::string hyphenated = "0B6C3F4E-2A1D-4C5E-9F70-1A2B3C4D5E6F";
  const std::string braced = "{0b6c3f4e-2a1d-4c5e-9f70-1a2b3c4d5e6f}";
  const std::string urn = "urn:uuid:0b6c3f4e-2a1d-4c5e-9f70-1a2b3c4d5e6f";
  const std::string simple = "0b6c3f4e2a1d4c5e9f701a2b3c4d5e6f";
  // Four spellings of one UUID (upper case, braced, URN and without hyphens) are all accepted and
  // sent as written, not normalised.
  for (const std::string& cursor : {hyphenated, braced, urn, simple}) {
    auto page = client.usage(kCredential, cursor);
    ASSERT_TRUE(page.has_value()) << cursor;
    EXPECT_EQ(*page, "[]");
  }
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 4u);
  // Braces and colons are percent-encoded ({ as %7B, : as %3A); hex digits and hyphens go out as
  // they are.
  EXPECT_EQ(requests[0].target, "/api/v1/usage?cursor=" + hyphenated);
  EXPECT_EQ(requests[1].target, "/api/v1/usage?cursor=%7B0b6c3f4e-2a1d-4c5e-9f70-1a2b3c4d5e6f%7D");
  EXPECT_EQ(requests[2].target,
            "/api/v1/usage?cursor=urn%3Auuid%3A0b6c3f4e-2a1d-4c5e-9f70-1a2b3c4d5e6f");
  EXPECT_EQ(requests[3].target, "/api/v1/usage?cursor=" + simple);
}

TEST_F(ScanClientTest, HealthReportsTheStatusWithoutCredential) {
  ScanApiClient client = make_client();
  struct Case {
    int status;
    bool reachable;
    const char* message;
  };
  // 2xx counts as reachable and 301 or 503 as not; in each case the message is "HTTP " followed by
  // the status.
  for (const Case& c : {Case{204, true, "HTTP 204"}, Case{200, true, "HTTP 200"},
                        Case{301, false, "HTTP 301"}, Case{503, false, "HTTP 503"}}) {
    ScriptedAnswer answer = html(c.status);
    // The 204 answer is sent without the HTML body.
    if (c.status == 204) answer.body.clear();
    service.enqueue("GET", "/api/healthz", answer);
    Reachability health = client.health();
    EXPECT_EQ(health.reachable, c.reachable) << c.status;
    EXPECT_EQ(health.message, c.message);
    EXPECT_EQ(health.url, service.url("/api/healthz"));
  }
  // No health request carried an Authorization header, whatever the status.
  for (const auto& request : service.requests()) EXPECT_FALSE(request.has_header("Authorization"));
}

TEST(ScanClientHealth, ClosedPortCannotConnect) {
  // The service is created and destroyed inside the block; the test relies on its former port
  // refusing connections.
  std::string url;
  {
    FakeScanService gone;
    url = gone.url("/");
  }
  auto client = ScanApiClient::create(url);
  ASSERT_TRUE(client.has_value());
  Reachability health = client->health();
  EXPECT_FALSE(health.reachable);
  EXPECT_EQ(health.message, "Could not connect to the API endpoint");
  // The URL already ends in a slash, so healthz is appended directly.
  EXPECT_EQ(health.url, url + "healthz");
  // A refused connection on an endpoint that needs a credential gives a retryable api_unavailable.
  expect_error(client->quota(kCredential).error(), kApiUnavailable, true);
}

TEST_F(ScanClientTest, OneClientServesSeveralThreadsAtOnce) {
  ScanApiClient client = make_client();
  // Each answer waits 100 ms, so the six calls are open on the one client at the same time.
  ScriptedAnswer slow = ScriptedAnswer::json(200, R"({"remaining":3})");
  slow.delay = 100ms;
  service.set_default("GET", "/api/v1/quota", slow);
  std::vector<std::jthread> workers;
  std::atomic<int> good{0};
  // Six threads share one client by reference and count the calls that read remaining as 3.
  for (int i = 0; i < 6; ++i) {
    workers.emplace_back([&] {
      if (auto quota = client.quota(kCredential); quota && quota->remaining == 3) ++good;
    });
  }
  // Destroying the jthreads joins them, so every worker has finished before good is read.
  workers.clear();
  EXPECT_EQ(good.load(), 6);
}

}  // namespace
}  // namespace qep::job_reviews::test
