/*
 * Runs a program as a child process that answers one line per request line, and reads how much CPU
 * time that child has used. start makes two close-on-exec pipes and spawns the child with the read
 * end of one as its standard input and the write end of the other as its standard output. ask
 * writes a request line, then reads until a line break; bytes read past it are kept for the next
 * call. The destructor closes both pipes and then reaps the child.
 */
#include "line_program.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace qep::bench {

namespace {
constexpr std::size_t kPipeBytes = std::size_t{1} << 20;
}  // namespace

std::optional<LineProgram> LineProgram::start(const std::vector<std::string>& argv,
                                              const std::filesystem::path& cwd) {
  // Close-on-exec keeps the bench's ends out of the child; the child's ends survive because dup2
  // onto 0 and 1 gives copies without that flag.
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must be a path; the child inherits this
  // environment and standard error.
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent's copies of the child's ends are closed so that a read sees end of file once the
  // child exits, instead of waiting on its own open write end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return std::nullopt;
  }
  return LineProgram(pid, in[1], out[0]);
}

LineProgram::LineProgram(pid_t pid, int to_child, int from_child)
    : pid_(pid), to_child_(to_child), from_child_(from_child) {
  // Without the child's clock, cpu_ms reads this process's own CPU time instead.
  if (::clock_getcpuclockid(pid_, &cpu_clock_) != 0) cpu_clock_ = CLOCK_PROCESS_CPUTIME_ID;
  // Large answers pass in fewer, larger pieces; where the pipe cannot grow it stays as it is.
  (void)::fcntl(from_child_, F_SETPIPE_SZ, static_cast<int>(kPipeBytes));
}

// The moved-from object is left with -1 everywhere, so its destructor closes and waits for
// nothing.
LineProgram::LineProgram(LineProgram&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      to_child_(std::exchange(other.to_child_, -1)),
      from_child_(std::exchange(other.from_child_, -1)),
      cpu_clock_(other.cpu_clock_),
      pending_(std::move(other.pending_)),
      chunk_(std::move(other.chunk_)),
      last_size_(other.last_size_) {}

LineProgram::~LineProgram() {
  if (to_child_ >= 0) ::close(to_child_);
  if (from_child_ >= 0) ::close(from_child_);
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::optional<std::string> LineProgram::ask(std::string_view request) {
  std::string line(request);
  line.push_back('\n');
  // Writes can be partial or interrupted; a write of zero or an error other than EINTR ends the
  // request.
  for (std::size_t sent = 0; sent < line.size();) {
    const ssize_t n = ::write(to_child_, line.data() + sent, line.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    sent += static_cast<std::size_t>(n);
  }
  // The answer begins with whatever an earlier read brought past the last line break.
  std::string answer = std::move(pending_);
  pending_.clear();
  answer.reserve(last_size_);  // the same request is asked again and again
  std::size_t searched = 0;
  for (;;) {
    if (const auto end = answer.find('\n', searched); end != std::string::npos) {
      // For example, a read of "12\n3" gives the answer "12", keeps "3" in pending_, and sets
      // last_size_ to 3.
      pending_ = answer.substr(end + 1);
      answer.resize(end);
      last_size_ = end + 1;
      return answer;
    }
    // Only the newly read bytes are searched on the next pass.
    searched = answer.size();
    const ssize_t n = ::read(from_child_, chunk_.data(), chunk_.size());
    if (n < 0 && errno == EINTR) continue;
    // End of file means the child closed its output; the partial answer is dropped.
    if (n <= 0) return std::nullopt;
    answer.append(chunk_.data(), static_cast<std::size_t>(n));
  }
}

double LineProgram::cpu_ms() const {
  timespec now{};
  ::clock_gettime(cpu_clock_, &now);
  // For example, 2 s and 500,000,000 ns give 2500 ms.
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace qep::bench
