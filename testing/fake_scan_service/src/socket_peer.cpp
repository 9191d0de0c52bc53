/*
 * A loopback TCP server on its own thread that accepts one connection at a time, reads what the
 * client sends and ends the exchange the way the constructor chose: a fixed reply, a reset, a
 * stall, or a refused SOCKS5 CONNECT. The first line of each HTTP request, or the SOCKS5 target,
 * is appended to a list under a mutex, so request_lines can read it from the test's thread. Every
 * wait polls in short slices against the stopping flag, so stop can set the flag and join the
 * thread promptly. The destructor stops the thread before it closes the listener that the thread
 * polls.
 */
#include "qep/testing/socket_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace qep::testing {

namespace {

// Each poll waits at most this long, so a stop is noticed within about this many milliseconds even
// while a client is silent.
constexpr int kSlicesMs = 50;

// The body length that the request head names; 0 without a Content-Length.
std::size_t content_length(std::string_view head) {
  std::string lower(head);
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The leading CRLF makes the name match only at the start of a header line, never inside a value
  // or on the request line.
  const std::string_view name = "\r\ncontent-length:";
  const auto at = lower.find(name);
  if (at == std::string::npos) return 0;
  std::string_view rest = std::string_view(lower).substr(at + name.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  std::size_t length = 0;
  // A missing or non-numeric value leaves length at 0, so the body is taken as empty.
  std::from_chars(rest.data(), rest.data() + rest.size(), length);
  return length;
}

}  // namespace

struct SocketPeer::State {
  std::string reply;
  Ending ending = Ending::reply;
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<std::string> lines;

  // Waits until `fd` can be read; false when stopping.
  bool readable(int fd) const {
    while (!stopping.load()) {
      pollfd watched{fd, POLLIN, 0};
      const int ready = ::poll(&watched, 1, kSlicesMs);
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
    return false;
  }

  // The whole request, head and body; nothing when the peer left first or on stop.
  std::optional<std::string> read_request(int fd) const {
    std::string data;
    char buffer[4096];
    std::optional<std::size_t> wanted;  // head and body together, once the head is complete
    while (!wanted || data.size() < *wanted) {
      if (!readable(fd)) return std::nullopt;
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return std::nullopt;
      data.append(buffer, static_cast<std::size_t>(got));
      if (!wanted) {
        const auto end = data.find("\r\n\r\n");
        // Example: with the blank line found at end = 40 and "Content-Length: 10", wanted = 40 + 4
        // + 10 = 54 bytes. Cutting at end + 2 keeps the last header's CRLF, so it can still match.
        if (end != std::string::npos) wanted = end + 4 + content_length(data.substr(0, end + 2));
      }
    }
    return data;
  }

  // Exactly `count` bytes; nothing when the peer left first or on stop.
  std::optional<std::string> read_exactly(int fd, std::size_t count) const {
    std::string data;
    char buffer[512];
    while (data.size() < count) {
      if (!readable(fd)) return std::nullopt;
      // Never asks for more than is still missing, so bytes of the next field stay in the socket
      // for the following read.
      const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, count - data.size()), 0);
      if (got <= 0) return std::nullopt;
      data.append(buffer, static_cast<std::size_t>(got));
    }
    return data;
  }

  static void send_all(int fd, std::string_view left) {
    while (!left.empty()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
      // end the test process; on any error the rest is dropped.
      const ssize_t sent = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
      if (sent <= 0) break;
      left.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  void note(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }

  // Greeting, method "no authentication", then a CONNECT by IPv4 address or by name, refused.
  void refuse_socks5(int fd) {
    auto greeting = read_exactly(fd, 2);
    // The second greeting byte counts the offered methods; that many bytes are read and ignored.
    if (!greeting || (*greeting)[0] != 5 || !read_exactly(fd, std::uint8_t((*greeting)[1]))) {
      return;
    }
    // Version 5 and method 0, no authentication, whatever the client offered.
    send_all(fd, std::string_view("\x05\x00", 2));
    auto head = read_exactly(fd, 4);  // version, command, reserved, address type
    if (!head) return;
    std::string host;
    // Address type 1 is IPv4 and 3 is a length-prefixed name; any other type closes the connection
    // without a reply.
    if ((*head)[3] == 1) {
      auto address = read_exactly(fd, 4);
      if (!address) return;
      for (int i = 0; i < 4; ++i) {
        if (i > 0) host += '.';
        host += std::to_string(std::uint8_t((*address)[i]));
      }
    } else if ((*head)[3] == 3) {
      auto length = read_exactly(fd, 1);
      if (!length) return;
      auto name = read_exactly(fd, std::uint8_t((*length)[0]));
      if (!name) return;
      host = *name;
    } else {
      return;
    }
    auto asked_port = read_exactly(fd, 2);
    if (!asked_port) return;
    note("SOCKS5 CONNECT " + host + ":" +
         std::to_string(std::uint8_t((*asked_port)[0]) * 256 + std::uint8_t((*asked_port)[1])));
    // Reply code 5 means the connection was refused; the bound address and port that follow are
    // zero IPv4 values.
    send_all(fd, std::string_view("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
  }

  void serve_one(int fd) {
    switch (ending) {
      case Ending::socks5_refusal:
        refuse_socks5(fd);
        break;
      case Ending::stall:
        if (auto request = read_request(fd)) note(request->substr(0, request->find("\r\n")));
        // Whatever else comes is left unanswered until the client gives up.
        while (readable(fd)) {
          char buffer[512];
          if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
        }
        break;
      case Ending::reply:
      case Ending::reset:
        if (auto request = read_request(fd)) {
          note(request->substr(0, request->find("\r\n")));
          if (ending == Ending::reset) {
            // Closing with a zero linger time sends RST instead of FIN.
            linger abort{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
          } else {
            send_all(fd, reply);
          }
        }
        break;
    }
    ::close(fd);
  }

  void serve() {
    while (readable(listener)) {
      const int fd = ::accept(listener, nullptr, nullptr);
      // A failed accept is not fatal; the loop goes back to polling the listener.
      if (fd < 0) continue;
      serve_one(fd);
    }
  }
};

SocketPeer::SocketPeer(std::string reply, Ending ending) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.reply = std::move(reply);
  s.ending = ending;
  s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (s.listener < 0 ||
      ::bind(s.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s.listener, 16) != 0 ||
      ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (s.listener >= 0) ::close(s.listener);
    throw std::runtime_error("socket peer: could not listen on 127.0.0.1");
  }
  s.port = ntohs(address.sin_port);
  // The thread holds a reference to the heap State, so it must be joined before state_ is
  // destroyed.
  s.thread = std::thread([&s] { s.serve(); });
}

SocketPeer::~SocketPeer() {
  stop();
  ::close(state_->listener);
}

void SocketPeer::stop() {
  // After a first stop the thread is no longer joinable, so repeated calls and the destructor
  // return here.
  if (!state_->thread.joinable()) return;
  state_->stopping.store(true);
  state_->thread.join();
}

std::uint16_t SocketPeer::port() const {
  return static_cast<std::uint16_t>(state_->port);
}

std::string SocketPeer::url(std::string_view path) const {
  return url("http", path);
}

std::string SocketPeer::url(std::string_view scheme, std::string_view path) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

std::vector<std::string> SocketPeer::request_lines() const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy, so the caller can read the lines without holding the lock while the thread
  // adds more.
  return state_->lines;
}

}  // namespace qep::testing
