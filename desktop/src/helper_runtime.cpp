/*
 * Runs one child process with standard input and error on /dev/null and standard output on a pipe.
 * A reader thread collects the output up to a cap while the calling thread polls for the child's
 * exit under a time limit. When the run ends, the child's process group is killed, the child is
 * reaped, and the reader is stopped and joined. Tracked children are listed by group id in a
 * mutex-guarded vector that shutdown() signals. The helper entry points map a run onto the
 * helper's error texts and check the output's size and UTF-8; "live-" operations go through the
 * process pacer first.
 */
#include "helper_runtime.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <stop_token>
#include <thread>

#include "qep/base/text.hpp"
#include "source_throttle.hpp"

// The calling process's environment, which child_environment copies for the child.
extern char** environ;

namespace qep::helper_runtime {

namespace {

// Sleep between two exit checks, so a time-out is noticed up to about this much late.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// Owns one descriptor, where -1 means none; move-only because it declares its moves, and it closes
// the descriptor on reset or destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    // Guards self-move, which would otherwise close the descriptor it keeps.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// ACTIVE: process groups of the helpers that run now.
std::mutex g_active_mutex;
std::vector<pid_t> g_active;

// One running child, owned by the run that started it. Dropping it kills the child's whole
// process group, reaps the child and unlists it. The group is killed and the id unlisted before
// the child is reaped, so neither its id nor its group id can have been reused by then.
class HelperProcess {
 public:
  // The pid is also the group id because the child is spawned with pgroup 0, which is what
  // shutdown() relies on when it signals -pid.
  HelperProcess(pid_t pid, bool tracked) : pid_(pid), tracked_(tracked) {
    if (tracked_) {
      std::lock_guard lock(g_active_mutex);
      g_active.push_back(pid_);
    }
  }
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;
  ~HelperProcess() {
    {
      // An untracked child never takes the mutex; the default unique_lock owns nothing.
      std::unique_lock<std::mutex> lock;
      if (tracked_) lock = std::unique_lock(g_active_mutex);
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      if (tracked_) std::erase(g_active, pid_);
    }
    int status = 0;
    // Retries only on EINTR; any other failure ends the wait.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
  bool tracked_;
};

// Copies the inherited environment minus the names an override replaces, then appends the
// overrides in order. Example: PATH=/bin and HOME=/h with override {PATH, /x} gives HOME=/h,
// PATH=/x. An entry without '=' counts as one name; duplicate overrides are all appended.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const auto name = text.substr(0, text.find('='));
    const bool replaced =
        std::ranges::any_of(overrides, [&](const auto& o) { return o.first == name; });
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

// Builds a null-terminated argv/envp array pointing into texts, so texts must outlive it and must
// not be resized meanwhile.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

struct ReadResult {
  std::string bytes;
  bool failed = false;
};

// Reads the pipe until its end, or until the cap is passed. Once the run has ended (stop
// requested) it takes what is still buffered and gives up, so that a process that escaped the
// group cannot hold the run open.
void read_pipe(std::stop_token stop, UniqueFd fd, std::size_t max_bytes, bool drain,
               ReadResult& result) {
  std::array<char, 16384> buffer;
  // Without draining, one extra byte is kept so the caller can tell an over-cap answer from one of
  // exactly the cap (cap 100 keeps 101). A cap of size_t max is left as is, because adding 1 would
  // wrap to 0.
  const std::size_t keep =
      drain || max_bytes == std::numeric_limits<std::size_t>::max() ? max_bytes : max_bytes + 1;
  for (;;) {
    pollfd entry{.fd = fd.get(), .events = POLLIN, .revents = 0};
    // Once stop is requested, poll does not wait: only data already in the pipe is taken.
    const int ready = ::poll(&entry, 1, stop.stop_requested() ? 0 : 20);
    if (ready < 0) {
      if (errno == EINTR) continue;
      result.failed = true;
      return;
    }
    if (ready == 0) {
      if (stop.stop_requested()) return;
      continue;
    }
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      result.failed = true;
      return;
    }
    // End of file: every write end is closed.
    if (n == 0) return;
    // Bytes still allowed; min() keeps this from going below zero. When draining, the bytes past
    // the cap are read and dropped.
    const std::size_t room = keep - std::min(keep, result.bytes.size());
    result.bytes.append(buffer.data(), std::min<std::size_t>(room, static_cast<std::size_t>(n)));
    // Past the cap the pipe is closed (when fd goes out of scope): the child sees a broken pipe.
    if (!drain && result.bytes.size() > max_bytes) return;
  }
}

// Owns the spawn file actions and attributes; ok_ is true only when both were initialised, so the
// destructor destroys only what was set up.
class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    if (ok_ && posix_spawnattr_init(&attributes_) != 0) {
      posix_spawn_file_actions_destroy(&actions_);
      ok_ = false;
    }
  }
  ~SpawnSetup() {
    if (ok_) {
      posix_spawn_file_actions_destroy(&actions_);
      posix_spawnattr_destroy(&attributes_);
    }
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool prepare(int stdout_fd) {
    if (!ok_) return false;
    if (posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) != 0) return false;
    // dup2 puts the pipe's write end on descriptor 1 without close-on-exec, so the child keeps it
    // even though the pipe was made with O_CLOEXEC.
    if (posix_spawn_file_actions_adddup2(&actions_, stdout_fd, 1) != 0) return false;
    if (posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0) != 0) return false;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors opened elsewhere without close-on-exec stay with us.
    if (posix_spawn_file_actions_addclosefrom_np(&actions_, 3) != 0) return false;
#endif
    // An empty mask unblocks every signal in the child. The listed signals are reset to their
    // default actions, so, for example, SIGPIPE ends a child that writes after the reader closed
    // the pipe.
    sigset_t mask;
    sigemptyset(&mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig :
         {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD, SIGALRM}) {
      sigaddset(&defaults, sig);
    }
    // pgroup 0: the child leads a new group whose id is its own pid.
    return posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                      POSIX_SPAWN_SETSIGDEF) == 0 &&
           posix_spawnattr_setpgroup(&attributes_, 0) == 0 &&
           posix_spawnattr_setsigmask(&attributes_, &mask) == 0 &&
           posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0;
  }

  posix_spawn_file_actions_t* actions() {
    return &actions_;
  }
  posix_spawnattr_t* attributes() {
    return &attributes_;
  }

 private:
  bool ok_ = false;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// A NUL byte would end the text early on its way into the child: what the child got would not
// be what was asked for.
bool holds_nul(const ChildCommand& command) {
  const auto has_nul = [](std::string_view text) { return text.find('\0') != text.npos; };
  return has_nul(command.program) || std::ranges::any_of(command.arguments, has_nul) ||
         std::ranges::any_of(command.environment, [&](const auto& entry) {
           return has_nul(entry.first) || has_nul(entry.second);
         });
}

}  // namespace

std::expected<ChildRun, StartError> run_child(const ChildCommand& command,
                                              const ChildOptions& options) {
  // Rejected before any descriptor is opened.
  if (holds_nul(command)) return std::unexpected(StartError::other);
  int fds[2];
  // Close-on-exec keeps both ends out of any other spawned process, so only the child's descriptor
  // 1 can hold the write end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(StartError::other);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);

  SpawnSetup setup;
  if (!setup.prepare(write_end.get())) return std::unexpected(StartError::other);

  std::vector<std::string> argv_texts;
  argv_texts.push_back(command.program);
  argv_texts.insert(argv_texts.end(), command.arguments.begin(), command.arguments.end());
  auto argv = pointers(argv_texts);
  auto env_texts = child_environment(command.environment);
  auto envp = pointers(env_texts);

  pid_t pid = -1;
  const int spawn_error = command.search_path
                              ? ::posix_spawnp(&pid, command.program.c_str(), setup.actions(),
                                               setup.attributes(), argv.data(), envp.data())
                              : ::posix_spawn(&pid, command.program.c_str(), setup.actions(),
                                              setup.attributes(), argv.data(), envp.data());
  write_end.reset();  // the child holds the only write end now
  if (spawn_error != 0) {
    // ENOENT and ENOTDIR mean the program was not found; every other spawn error is reported as
    // other.
    return std::unexpected(spawn_error == ENOENT || spawn_error == ENOTDIR ? StartError::not_found
                                                                           : StartError::other);
  }
  // From here on, every return path kills and reaps the child when this optional is destroyed.
  std::optional<HelperProcess> child(std::in_place, pid, options.track_as_helper);

  ChildRun run;
  ReadResult read;
  std::jthread reader;
  try {
    reader = std::jthread(read_pipe, std::move(read_end), options.max_bytes, options.drain_past_cap,
                          std::ref(read));
  } catch (const std::system_error&) {
    // Without a reader nothing can be read: the run ends as an unreadable answer.
    child.reset();
    run.read_failed = true;
    return run;
  }

  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Zeroed so that si_pid stays 0 while the child has not exited yet, since WNOHANG fills
    // nothing then.
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped, so its group can still be killed safely below.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      run.end = ChildEnd::poll_failed;
      break;
    }
    if (info.si_pid == pid) {
      if (info.si_code == CLD_EXITED) {
        run.end = ChildEnd::exited;
        run.exit_status = info.si_status;
      } else {
        run.end = ChildEnd::signalled;
      }
      break;
    }
    // Checked after the exit check, so a child found exited on the same pass counts as exited
    // rather than timed out.
    if (std::chrono::steady_clock::now() - start >= options.time_limit) {
      run.end = ChildEnd::timed_out;
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }

  child.reset();  // kills the group, which closes the pipe's last write ends
  // Stopping after the kill lets the reader take what is still buffered and then return; join must
  // come before read is used.
  reader.request_stop();
  reader.join();
  run.output = std::move(read.bytes);
  run.read_failed = read.failed;
  return run;
}

std::optional<Launch> packaged_launch() {
  auto node = packaged_runtime::node_command();
  if (!node) return std::nullopt;
  return Launch{.node = std::move(*node), .script = packaged_runtime::helper_path()};
}

Result<std::string> execute(const Launch& launch, std::string_view operation,
                            std::string_view argument, std::size_t max_bytes) {
  // The child's argv is the program, the script path, the operation and the argument.
  ChildCommand command{
      .program = launch.node.program,
      .search_path = launch.node.search_path,
      .arguments = {launch.script.string(), std::string(operation), std::string(argument)},
      .environment = launch.node.environment};
  auto run = run_child(command, ChildOptions{.max_bytes = max_bytes,
                                             .drain_past_cap = false,
                                             .time_limit = launch.time_limit,
                                             .track_as_helper = true});
  // Checks run in a fixed order: start failure, unreadable output, how the child ended, then size
  // and UTF-8.
  if (!run) return std::unexpected(std::string(kStartFailed));
  if (run->read_failed) return std::unexpected(std::string(kInvalidResponse));
  switch (run->end) {
    case ChildEnd::timed_out:
      return std::unexpected(std::string(kTimedOut));
    case ChildEnd::signalled:
    case ChildEnd::poll_failed:
      return std::unexpected(std::string(kStoppedUnexpectedly));
    case ChildEnd::exited:
      if (run->exit_status != 0) return std::unexpected(std::string(kStoppedUnexpectedly));
      break;
  }
  // Possible because the reader keeps up to max_bytes + 1 bytes when not draining.
  if (run->output.size() > max_bytes) return std::unexpected(std::string(kOversizedResponse));
  if (!base::is_valid_utf8(run->output)) return std::unexpected(std::string(kInvalidResponse));
  return std::move(run->output);
}

Result<std::string> execute(std::string_view operation, std::string_view argument,
                            std::size_t max_bytes) {
  auto launch = packaged_launch();
  if (!launch) return std::unexpected(std::string(kStartFailed));
  return execute(*launch, operation, argument, max_bytes);
}

bool is_paced(std::string_view operation) {
  // Case-sensitive: "Live-x" is not paced.
  return operation.starts_with("live-");
}

Result<std::string> run(std::string_view operation, std::string_view argument,
                        std::size_t max_bytes) {
  if (!is_paced(operation)) return execute(operation, argument, max_bytes);
  // Only paced operations go through the process-wide pacer; all others start at once.
  return source_throttle::process_pacer().run(
      [&] { return execute(operation, argument, max_bytes); });
}

const Runner& default_runner() {
  // A function-local static, built once even with concurrent first calls.
  static const Runner runner = [](std::string_view operation, std::string_view argument,
                                  std::size_t max_bytes) {
    return run(operation, argument, max_bytes);
  };
  return runner;
}

void shutdown() {
  std::lock_guard lock(g_active_mutex);
  // A negative pid signals the whole group. Entries stay listed until each HelperProcess
  // destructor removes its own.
  for (pid_t pid : g_active) ::kill(-pid, SIGKILL);
}

void kill_running_helpers() {
  shutdown();
}

std::vector<pid_t> running_helpers() {
  // Returns a copy taken under the lock, so later starts and ends do not change it.
  std::lock_guard lock(g_active_mutex);
  return g_active;
}

}  // namespace qep::helper_runtime
