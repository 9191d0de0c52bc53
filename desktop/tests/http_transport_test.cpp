// The HTTP exchange under the scan client: what counts as an answer, what survives a failed
// body read, and what is refused before anything is sent.
#include "job_reviews/http_transport.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job_reviews/ca_bundle.hpp"
#include "job_reviews/scan_client.hpp"
#include "qep/testing/fake_scan_service.hpp"
#include "qep/testing/socket_peer.hpp"
#include "test_support.hpp"

namespace qep::job_reviews {
namespace {

using namespace std::chrono_literals;
using testing::FakeScanService;
using testing::ScriptedAnswer;
using testing::SocketPeer;

// Exchanges that end on their own get a time-out that no busy machine reaches; the fake's delays
// and stalls last until it stops, so a short time-out still strikes where a test wants one.
constexpr auto kPatient = 60000ms;

HttpRequest get(const std::string& url, std::chrono::milliseconds timeout = kPatient) {
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.timeout = timeout;
  return request;
}

TEST(HttpTransport, StatusAndHeadersSurviveABodyThatFailsOrIsTooLarge) {
  FakeScanService service;
  ScriptedAnswer stalled = ScriptedAnswer::json(503, std::string(100, 'x'));
  stalled.headers = {{"Retry-After", "7"}};
  stalled.stall_after = 10;
  service.enqueue("GET", "/stall", stalled);
  ScriptedAnswer large = ScriptedAnswer::json(200, std::string(kAnswerBodyLimit + 1, 'x'));
  large.headers = {{"Retry-After", "8"}};
  service.enqueue("GET", "/large", large);

  // Long enough for the headers to arrive on a loaded machine; the body never does.
  auto cut = send_request(get(service.url("/stall"), 5000ms));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->status, 503);
  EXPECT_EQ(cut->body_state, BodyState::read_failed);
  EXPECT_EQ(cut->header("retry-after"), "7");

  auto over = send_request(get(service.url("/large")));
  ASSERT_TRUE(over.has_value());
  EXPECT_EQ(over->status, 200);
  EXPECT_EQ(over->body_state, BodyState::too_large);
  EXPECT_LE(over->body.size(), kAnswerBodyLimit);
  EXPECT_EQ(over->header("RETRY-AFTER"), "8");
}

TEST(HttpTransport, BodyCanBeSkippedByStatus) {
  FakeScanService service;
  ScriptedAnswer stalled = ScriptedAnswer::json(404, std::string(100, 'x'));
  stalled.stall_after = 0;
  service.enqueue("GET", "/skip", stalled);
  HttpRequest request = get(service.url("/skip"));
  request.read_body_for = [](long status) { return status != 404; };
  const auto started = std::chrono::steady_clock::now();
  auto answer = send_request(request);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(answer->body_state, BodyState::not_read);
  // Ends at the headers, not at the time-out of the stalled body.
  EXPECT_LT(std::chrono::steady_clock::now() - started, kPatient / 2);
}

TEST(HttpTransport, FailuresBeforeAnAnswerAreNamed) {
  FakeScanService service;
  ScriptedAnswer slow = ScriptedAnswer::json(200, "{}");
  slow.delay = kPatient;
  service.enqueue("GET", "/slow", slow);
  auto late = send_request(get(service.url("/slow"), 200ms));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().failure, SendFailure::timed_out);
  EXPECT_FALSE(before_request(late.error()));

  // TLS spoken to a plain HTTP server: the handshake never ends, so no request was written.
  auto tls = send_request(get("https://127.0.0.1:" + std::to_string(service.port()) + "/"));
  ASSERT_FALSE(tls.has_value());
  EXPECT_EQ(tls.error().failure, SendFailure::other);
  EXPECT_TRUE(before_request(tls.error()));

  std::string closed;
  {
    FakeScanService gone;
    closed = gone.url("/");
  }
  auto refused = send_request(get(closed));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().failure, SendFailure::connect_failed);
  EXPECT_TRUE(before_request(refused.error()));
}

// Judged by whether the connection was ever ready for the request, not by the error: a reset
// after the request was read gives libcurl the same code (56) as a refused tunnel.
TEST(HttpTransport, OnlyAFailureBeforeTheConnectionWasReadyComesBeforeTheRequest) {
  FakeScanService untrusted(FakeScanService::Transport::tls_self_signed);
  untrusted.set_default("GET", "/", ScriptedAnswer::json(200, "{}"));
  SocketPeer refusing_proxy("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  SocketPeer refusing_socks(SocketPeer::Ending::socks5_refusal);
  SocketPeer stalling_server(SocketPeer::Ending::stall);
  SocketPeer stalling_proxy(SocketPeer::Ending::stall);
  SocketPeer cutting("");
  SocketPeer resetting(SocketPeer::Ending::reset);
  // The stalls last until the client leaves, so a short time-out always strikes.
  constexpr auto kStall = 300ms;
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string> proxy;
    std::chrono::milliseconds timeout;
    SendFailure failure;
    bool before;
  };
  const std::vector<Case> cases = {
      {"certificate refused in the handshake", untrusted.url("/"), std::nullopt, kPatient,
       SendFailure::other, true},
      {"tunnel refused by the proxy", untrusted.url("/"), refusing_proxy.url(""), kPatient,
       SendFailure::other, true},
      {"connection refused by a SOCKS5 proxy", untrusted.url("/"), refusing_socks.url("socks5", ""),
       kPatient, SendFailure::other, true},
      {"handshake stalled until the time-out", stalling_server.url("https", "/"), std::nullopt,
       kStall, SendFailure::timed_out, true},
      {"tunnel stalled until the time-out", untrusted.url("/"), stalling_proxy.url(""), kStall,
       SendFailure::timed_out, true},
      {"connection cut after the request was read", cutting.url("/"), std::nullopt, kPatient,
       SendFailure::other, false},
      {"connection reset after the request was read", resetting.url("/"), std::nullopt, kPatient,
       SendFailure::other, false},
  };
  for (const Case& c : cases) {
    std::optional<testing::ScopedEnv> proxy;
    if (c.proxy) proxy.emplace("https_proxy", c.proxy);
    testing::ScopedEnv no_proxy("no_proxy", std::nullopt);
    testing::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
    auto outcome = send_request(get(c.url, c.timeout));
    ASSERT_FALSE(outcome.has_value()) << c.name;
    EXPECT_EQ(outcome.error().failure, c.failure) << c.name;
    EXPECT_EQ(before_request(outcome.error()), c.before) << c.name;
  }
  // The service never saw a request; the proxies were asked for the tunnel and no more; the
  // cut and the reset came after the request had been read whole.
  const std::string tunnel = "127.0.0.1:" + std::to_string(untrusted.port());
  EXPECT_EQ(untrusted.request_count(), 0u);
  EXPECT_EQ(refusing_proxy.request_lines(),
            std::vector<std::string>{"CONNECT " + tunnel + " HTTP/1.1"});
  EXPECT_EQ(refusing_socks.request_lines(), std::vector<std::string>{"SOCKS5 CONNECT " + tunnel});
  EXPECT_EQ(stalling_server.request_lines(), std::vector<std::string>{});
  EXPECT_EQ(stalling_proxy.request_lines(),
            std::vector<std::string>{"CONNECT " + tunnel + " HTTP/1.1"});
  EXPECT_EQ(cutting.request_lines(), std::vector<std::string>{"GET / HTTP/1.1"});
  EXPECT_EQ(resetting.request_lines(), std::vector<std::string>{"GET / HTTP/1.1"});
}

TEST(HttpTransport, HeaderValuesWithLineBreaksOrNulAreNeverSent) {
  FakeScanService service;
  service.set_default("GET", "/", ScriptedAnswer::json(200, "{}"));
  for (std::string_view value : {std::string_view("a\r\nb"), std::string_view("a\nb"),
                                 std::string_view("a\rb"), std::string_view("a\0b", 3)}) {
    HttpRequest request = get(service.url("/"));
    request.headers = {{"Authorization", "Bearer " + std::string(value)}};
    auto outcome = send_request(request);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().failure, SendFailure::not_sent);
    EXPECT_TRUE(before_request(outcome.error()));
  }
  EXPECT_EQ(service.request_count(), 0u);

  HttpRequest fine = get(service.url("/"));
  fine.headers = {{"Authorization", "Bearer a\tb"}};
  ASSERT_TRUE(send_request(fine).has_value());
  EXPECT_EQ(service.request_count(), 1u);
}

TEST(HttpTransport, PostSendsTheBodyAsGivenWithoutExpectContinue) {
  FakeScanService service;
  service.set_default("POST", "/p", ScriptedAnswer::json(201, "{}"));
  HttpRequest request;
  request.method = "POST";
  request.url = service.url("/p");
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::string(300000, 'b');
  auto answer = send_request(request);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 201);
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, *request.body);
  EXPECT_FALSE(requests[0].has_header("Expect"));
}

TEST(HttpTransport, RootCertificatesAreBuiltIn) {
  ASSERT_GT(kCaBundleSize, 1000u);
  std::string_view bundle(reinterpret_cast<const char*>(kCaBundle), kCaBundleSize);
  EXPECT_TRUE(bundle.starts_with("-----BEGIN CERTIFICATE-----"));
  EXPECT_NE(bundle.find("-----END CERTIFICATE-----"), std::string_view::npos);
}

// Status of a GET sent by a client that trusts the service's own certificate.
long status_when_trusted(const FakeScanService& service, const std::string& url) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), &curl_easy_cleanup);
  if (!h) return 0;
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_CAINFO, service.certificate_path().c_str());
  curl_easy_setopt(
      h.get(), CURLOPT_WRITEFUNCTION,
      +[](char*, size_t size, size_t count, void*) { return size * count; });
  long status = 0;
  if (curl_easy_perform(h.get()) == CURLE_OK) {
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  }
  return status;
}

TEST(HttpTransport, RefusesACertificateTheBuiltInRootsDidNotSign) {
  FakeScanService service(FakeScanService::Transport::tls_self_signed);
  service.set_default("GET", "/healthz", ScriptedAnswer::json(200, "{}"));
  // The server itself is sound: trusting its certificate gets an answer.
  ASSERT_EQ(status_when_trusted(service, service.url("/healthz")), 200);
  service.reset();
  service.set_default("GET", "/healthz", ScriptedAnswer::json(200, "{}"));

  // Only the built-in roots count, whatever the environment names as a bundle.
  for (const bool named_in_environment : {false, true}) {
    SCOPED_TRACE(named_in_environment);
    std::optional<std::string> bundle;
    if (named_in_environment) bundle = service.certificate_path();
    testing::ScopedEnv ssl("SSL_CERT_FILE", bundle);
    testing::ScopedEnv curl("CURL_CA_BUNDLE", bundle);

    auto answer = send_request(get(service.url("/healthz")));
    ASSERT_FALSE(answer.has_value()) << answer->status;
    EXPECT_EQ(answer.error().failure, SendFailure::other);
    EXPECT_TRUE(before_request(answer.error()));
    auto client = ScanApiClient::create(service.url("/"));
    ASSERT_TRUE(client.has_value()) << client.error();
    const Reachability health = client->health();
    EXPECT_FALSE(health.reachable);
    EXPECT_EQ(health.message, kHealthFailed);
  }
  EXPECT_EQ(service.request_count(), 0u);
}

}  // namespace
}  // namespace qep::job_reviews
