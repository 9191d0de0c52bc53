// qep-server with a standard error it cannot write: closed, a pipe nobody reads any more, and a
// pipe with too little room for the notice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Starts qep-server with standard error on `stderr_fd` (closed when none) and SIGPIPE at its
// default action (as a shell would leave it), and answers its exit status, or 128 + the signal
// that ended it.
int run_server(std::optional<int> stderr_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stderr_fd) {
    posix_spawn_file_actions_adddup2(&actions, *stderr_fd, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {const_cast<char*>(QEP_SERVER_PATH), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, QEP_SERVER_PATH, &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ServerStderr, ClosedStandardErrorStillEndsWithStatusOne) {
  EXPECT_EQ(run_server(std::nullopt), 1);
}

TEST(ServerStderr, PipeWithoutReaderIsAFatalWriteFailure) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);  // the reader has gone
  // 101, not 128 + SIGPIPE: the broken pipe is reported as a write failure.
  EXPECT_EQ(run_server(fds[1]), 101);
  close(fds[1]);
}

TEST(ServerStderr, WriteFailureNamesStandardErrorAndTheSystemsReason) {
  // A non-blocking pipe with room for the short failure message but not for the notice, which
  // goes out in one piece or not at all.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  const int size = fcntl(fds[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(size, 0);
  constexpr int kRoom = 100;
  const std::string filler(static_cast<std::size_t>(size - kRoom), 'x');
  ASSERT_EQ(write(fds[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));

  EXPECT_EQ(run_server(fds[1]), 101);
  close(fds[1]);

  std::string written;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) written.append(buffer, n);
  close(fds[0]);
  ASSERT_GE(written.size(), filler.size());
  EXPECT_EQ(written.substr(filler.size()),
            "failed printing to stderr: Resource temporarily unavailable\n");
}

}  // namespace
