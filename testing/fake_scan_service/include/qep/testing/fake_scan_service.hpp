#pragma once
// A fake scan service for tests: a real HTTP/1.1 server on 127.0.0.1 (ephemeral port) whose
// answers are scripted per method and path, and which records every request it receives.
//
// Answers for a (method, path) pair come from a queue first (each answer used once, in order),
// then from that pair's default answer; a request with neither gets 404 with an empty body.
// The path is matched without the query.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qep::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ScriptedAnswer {
  int status = 200;
  HeaderList headers;  // extra headers, sent as given
  std::string body;
  std::string content_type = "application/json";
  // Wait this long before answering (headers included).
  std::chrono::milliseconds delay{0};
  // Send the headers and this many bytes of the body, then stall until the client gives up or
  // the service stops. The announced Content-Length is still the full body's.
  std::optional<std::size_t> stall_after;
  // Wait until release_held() (or until the service stops) before answering.
  bool held = false;

  static ScriptedAnswer json(int status, std::string body);
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path with query, as sent
  std::string path;    // without the query
  HeaderList headers;  // as received
  std::string body;

  // First header with this name (names compare case-insensitively).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
};

class FakeScanService {
 public:
  enum class Transport {
    http,
    // HTTPS with a certificate for 127.0.0.1 that the service signs itself when it starts, so
    // that no root certificate anywhere vouches for it.
    tls_self_signed,
  };

  // Starts listening; throws std::runtime_error when no port can be bound (or, with TLS, when
  // the certificate cannot be made).
  explicit FakeScanService(Transport transport = Transport::http);
  ~FakeScanService();
  FakeScanService(const FakeScanService&) = delete;
  FakeScanService& operator=(const FakeScanService&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" (or "https://...") followed by `path` (which should start with
  // "/").
  std::string url(std::string_view path = "/") const;
  // The PEM file of the self-signed certificate; empty without TLS.
  const std::string& certificate_path() const;

  void enqueue(std::string_view method, std::string_view path, ScriptedAnswer answer);
  void set_default(std::string_view method, std::string_view path, ScriptedAnswer answer);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Requests for this method and path being answered now, and the most there were at once.
  std::size_t in_flight(std::string_view method, std::string_view path) const;
  std::size_t most_in_flight(std::string_view method, std::string_view path) const;
  // Lets every held answer go, now and from now on (until reset()).
  void release_held();
  // Forgets scripts, recorded requests and counts, and holds held answers again.
  void reset();

  // Stops the server; stalled or delayed answers are released. Called by the destructor.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qep::testing
