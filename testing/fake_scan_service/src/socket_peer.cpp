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

constexpr int kSlicesMs = 50;

// The body length that the request head names; 0 without a Content-Length.
std::size_t content_length(std::string_view head) {
  std::string lower(head);
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string_view name = "\r\ncontent-length:";
  const auto at = lower.find(name);
  if (at == std::string::npos) return 0;
  std::string_view rest = std::string_view(lower).substr(at + name.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  std::size_t length = 0;
  std::from_chars(rest.data(), rest.data() + rest.size(), length);
  return length;
}

}  // namespace

struct SocketPeer::State {
  std::string reply;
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
        if (end != std::string::npos) wanted = end + 4 + content_length(data.substr(0, end + 2));
      }
    }
    return data;
  }

  void serve() {
    while (readable(listener)) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      if (auto request = read_request(fd)) {
        {
          std::lock_guard lock(mutex);
          lines.push_back(request->substr(0, request->find("\r\n")));
        }
        std::string_view left = reply;
        while (!left.empty()) {
          const ssize_t sent = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
          if (sent <= 0) break;
          left.remove_prefix(static_cast<std::size_t>(sent));
        }
      }
      ::close(fd);
    }
  }
};

SocketPeer::SocketPeer(std::string reply) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.reply = std::move(reply);
  s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
  s.thread = std::thread([&s] { s.serve(); });
}

SocketPeer::~SocketPeer() {
  stop();
  ::close(state_->listener);
}

void SocketPeer::stop() {
  if (!state_->thread.joinable()) return;
  state_->stopping.store(true);
  state_->thread.join();
}

std::uint16_t SocketPeer::port() const {
  return static_cast<std::uint16_t>(state_->port);
}

std::string SocketPeer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

std::vector<std::string> SocketPeer::request_lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

}  // namespace qep::testing
