#pragma once
// Runs the browser helper as a child process for one operation and returns what it printed.
//
// Every run starts the helper in a new process group, reads its standard output on one
// short-lived thread with a size cap, and kills the whole group when the run ends, for whatever
// reason. Running groups are listed process-wide so that the exit hook can kill them.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packaged_runtime.hpp"
#include "qep/base/result.hpp"

namespace qep::helper_runtime {

inline constexpr std::string_view kStartFailed =
    "QEP could not start the local browser helper. Check Node.js readiness and try again.";
inline constexpr std::string_view kStoppedUnexpectedly =
    "The local browser helper stopped unexpectedly. Check browser readiness and try again.";
inline constexpr std::string_view kTimedOut =
    "The local browser helper timed out after 30 seconds. Retry the collection.";
inline constexpr std::string_view kInvalidResponse =
    "The local browser helper returned an invalid protocol response.";
inline constexpr std::string_view kOversizedResponse =
    "The local browser helper returned an oversized protocol response.";

// Output caps per operation kind.
inline constexpr std::size_t kSearchOutputCap = 65'536;
inline constexpr std::size_t kDetailOutputCap = 327'680;

inline constexpr std::chrono::seconds kTimeLimit{30};

// ---- one child process (shared with the readiness probes) ----

struct ChildCommand {
  std::string program;
  bool search_path = false;
  std::vector<std::string> arguments;                            // after the program name
  std::vector<std::pair<std::string, std::string>> environment;  // on top of the inherited one
};

struct ChildOptions {
  std::size_t max_bytes = 0;
  // false: stop reading after max_bytes + 1 bytes and close the pipe (the helper's cap).
  // true: keep only max_bytes but drain the pipe to its end.
  bool drain_past_cap = false;
  std::chrono::steady_clock::duration time_limit = kTimeLimit;
  // Listed among the running helpers so that the exit hook kills it.
  bool track_as_helper = true;
};

enum class StartError { not_found, other };
enum class ChildEnd { exited, signalled, timed_out, poll_failed };

struct ChildRun {
  ChildEnd end = ChildEnd::exited;
  int exit_status = 0;  // for ChildEnd::exited
  std::string output;   // at most max_bytes + 1 bytes (max_bytes when draining)
  bool read_failed = false;
};

// Starts the command in a new process group with standard input and error on /dev/null and
// standard output on a pipe, waits for it under the time limit, then kills its group and reaps
// it. Blocks for the whole run. A command with a NUL byte in any of its texts is not started
// (StartError::other).
[[nodiscard]] std::expected<ChildRun, StartError> run_child(const ChildCommand& command,
                                                            const ChildOptions& options);

// ---- the helper ----

// What starts the helper: the Node.js command, the script and the time limit of one run.
struct Launch {
  packaged_runtime::NodeCommand node;
  std::filesystem::path script;
  std::chrono::steady_clock::duration time_limit = kTimeLimit;
};

// The launch of the packaged runtime (or the development tree); nullopt when the Node.js
// command cannot be built.
[[nodiscard]] std::optional<Launch> packaged_launch();

// One helper process from start to end.
[[nodiscard]] Result<std::string> execute(const Launch& launch, std::string_view operation,
                                          std::string_view argument, std::size_t max_bytes);
[[nodiscard]] Result<std::string> execute(std::string_view operation, std::string_view argument,
                                          std::size_t max_bytes);

// True for operations that reach the live job board ("live-" in lower case).
bool is_paced(std::string_view operation);

// One helper operation; live operations pass the job-board pacing first.
[[nodiscard]] Result<std::string> run(std::string_view operation, std::string_view argument,
                                      std::size_t max_bytes);

// The signature of run(), for callers that let tests supply another runner.
using Runner = std::function<Result<std::string>(std::string_view operation,
                                                 std::string_view argument, std::size_t max_bytes)>;
const Runner& default_runner();

// Kills the process group of every helper that still runs. The list itself is left alone: each
// run removes its own entry.
void shutdown();
// The exit hook's name for shutdown().
void kill_running_helpers();

// The process ids of the helpers running now, in start order.
std::vector<pid_t> running_helpers();

}  // namespace qep::helper_runtime
