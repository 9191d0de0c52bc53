#pragma once
// A bare TCP server on 127.0.0.1 (ephemeral port) for the endings an HTTP server library will
// not make on purpose. It reads each request whole (its head, then a body of the length that
// Content-Length names), notes its first line, writes a fixed reply and closes the connection.
// An empty reply cuts the connection right after the request was read; as a proxy, the reply
// "HTTP/1.1 403 Forbidden" refuses every tunnel asked for with CONNECT. The other endings:
// - reset: reads the request whole, then resets the connection (a TCP RST, not a clean close);
// - stall: answers nothing and holds each connection until the client leaves, whether or not a
//   request ever comes whole (a TLS client waits in vain for the server's side of the handshake);
// - socks5_refusal: a SOCKS5 proxy that takes the greeting, then refuses the connection asked
//   for (reply 05, "connection refused"); it notes "SOCKS5 CONNECT <host>:<port>".
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qep::testing {

class SocketPeer {
 public:
  enum class Ending { reply, reset, stall, socks5_refusal };

  // Starts listening; throws std::runtime_error when no port can be bound.
  explicit SocketPeer(std::string reply, Ending ending = Ending::reply);
  explicit SocketPeer(Ending ending) : SocketPeer("", ending) {}
  ~SocketPeer();
  SocketPeer(const SocketPeer&) = delete;
  SocketPeer& operator=(const SocketPeer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "/") const;
  // `scheme` "://127.0.0.1:<port>" followed by `path`, say a proxy "socks5h" or a service "https".
  std::string url(std::string_view scheme, std::string_view path) const;
  // The first line of every request read whole, in order of arrival (a SOCKS5 request too).
  std::vector<std::string> request_lines() const;

  // Stops listening and drops a connection being read. Called by the destructor.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qep::testing
