#pragma once
// A bare TCP server on 127.0.0.1 (ephemeral port) for the endings an HTTP server library will
// not make on purpose. It reads each request whole (its head, then a body of the length that
// Content-Length names), notes its first line, writes a fixed reply and closes the connection.
// An empty reply cuts the connection right after the request was read; as a proxy, the reply
// "HTTP/1.1 403 Forbidden" refuses every tunnel asked for with CONNECT.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qep::testing {

class SocketPeer {
 public:
  // Starts listening; throws std::runtime_error when no port can be bound.
  explicit SocketPeer(std::string reply);
  ~SocketPeer();
  SocketPeer(const SocketPeer&) = delete;
  SocketPeer& operator=(const SocketPeer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "/") const;
  // The first line of every request read whole, in order of arrival.
  std::vector<std::string> request_lines() const;

  // Stops listening and drops a connection being read. Called by the destructor.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qep::testing
