#pragma once
// A program that answers one line per request line, run as a child process: the bench writes a
// request to its standard input and reads the answer line from its standard output, and reads
// the CPU time the child has used from the child's own clock.
#include <sys/types.h>
#include <time.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qep::bench {

class LineProgram {
 public:
  // Starts `argv` (argv[0] a path) in `cwd`, standard error shared with the bench. Nothing when
  // it cannot be started.
  [[nodiscard]] static std::optional<LineProgram> start(const std::vector<std::string>& argv,
                                                        const std::filesystem::path& cwd);
  LineProgram(LineProgram&& other) noexcept;
  LineProgram& operator=(LineProgram&&) = delete;
  // Ends its input and waits for it to exit.
  ~LineProgram();

  // Sends `request` and a line break; the answer line without its line break, or nothing when
  // the program ended or could not be written to.
  [[nodiscard]] std::optional<std::string> ask(std::string_view request);
  // The CPU time, user and system, of all its threads so far, in milliseconds.
  double cpu_ms() const;

 private:
  LineProgram(pid_t pid, int to_child, int from_child);

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  clockid_t cpu_clock_{};
  std::string pending_;  // read past the last answer's line break
  std::vector<char> chunk_ = std::vector<char>(std::size_t{1} << 20);
  std::size_t last_size_ = 0;
};

}  // namespace qep::bench
