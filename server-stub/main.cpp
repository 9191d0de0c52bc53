// qep-server: the in-memory development API is gone; this program only says so and fails.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kNotice =
    "The in-memory development API has been retired. Configure DATABASE_URL and run: "
    "cmake --build build --target qep-api-server && build/bin/qep-api-server"
    ". PostgreSQL is required in development and production.\n";

}  // namespace

int main() {
  // A standard error whose reader has gone is a write failure like any other, not a reason to
  // die by signal.
  ::signal(SIGPIPE, SIG_IGN);
  std::string_view rest = kNotice;
  while (!rest.empty()) {
    ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // A closed standard error is not worth a fatal error: the status says enough.
      if (errno == EBADF) break;
      int err = errno;
      std::string message = std::string("failed printing to stderr: ") + std::strerror(err) + "\n";
      (void)!::write(STDERR_FILENO, message.data(), message.size());
      return 101;
    }
    rest.remove_prefix(static_cast<size_t>(written));
  }
  return 1;
}
