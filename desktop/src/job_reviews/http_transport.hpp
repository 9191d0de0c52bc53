#pragma once
// One HTTP/1.1 exchange with the scan service over libcurl: a fresh easy handle per request,
// redirects never followed, a total time-out per request, TLS checked against the built-in root
// certificates, and the answer body read up to a byte cap. Safe to call from several threads.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qep::job_reviews {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t kAnswerBodyLimit = 131072;

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{70000};
  // Whether the body of an answer with this status is read at all. Default: always.
  std::function<bool(long status)> read_body_for;
};

// How far the answer body was read.
enum class BodyState {
  complete,     // read to its end, within the cap
  not_read,     // skipped as the request asked
  read_failed,  // the connection failed or timed out before the end
  too_large,    // reading stopped at the chunk that passed the cap
};

struct HttpAnswer {
  long status = 0;
  HeaderList headers;  // of the final answer, names as sent
  BodyState body_state = BodyState::complete;
  std::string body;

  // First header with this name (compared case-insensitively).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// Why no answer arrived.
enum class SendFailure {
  not_sent,        // refused before anything left (e.g. a header value with a line break)
  timed_out,       // the total time-out struck before the answer's headers were complete
  connect_failed,  // no connection could be made
  other,           // TLS, a proxy, a cut connection and every other failure
};

struct SendError {
  SendFailure failure = SendFailure::other;
  // Whether libcurl got as far as making the request on a connection ready for it (after the
  // TCP connection, any proxy's tunnel or SOCKS handshake and the TLS handshake). Until then not
  // one byte of the request is written; from then on some may have been, whatever libcurl's
  // byte counts say (see send_request).
  bool request_begun = false;
};

// Whether the failure came before any byte of the request was written. A time-out or a cut
// connection after the request was begun may have come after the server read it.
[[nodiscard]] bool before_request(const SendError& error);

using HttpOutcome = std::expected<HttpAnswer, SendError>;

// Makes libcurl ready once per process; false when it cannot be initialised.
bool http_transport_ready();

// True when a header value could be sent as one header line (no CR, LF or NUL).
bool is_sendable_header_value(std::string_view value);

// A request carrying the bearer credential in its Authorization header. Nothing when the
// credential cannot stand in one header line: such a credential is never put into a request.
[[nodiscard]] std::optional<HttpRequest> bearer_request(std::string method, std::string url,
                                                        std::string_view credential);

// Sends one request and waits for its answer. A request with a header value that is not
// sendable fails with SendFailure::not_sent before any handle is made.
[[nodiscard]] HttpOutcome send_request(const HttpRequest& request);

}  // namespace qep::job_reviews
