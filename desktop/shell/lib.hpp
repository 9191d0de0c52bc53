#pragma once
// The shell: program entry path, application builder wiring, start-up and exit hooks, and the
// command table. qep-desktop and the test harness both enter through run_entry().
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "qep/base/result.hpp"
#include "qep/host/app.hpp"
#include "qep/host/backend.hpp"

namespace qep::desktop {

inline constexpr std::string_view kMaintenanceDeferred = "Local database maintenance deferred: ";
inline constexpr std::string_view kCleanupDeferred =
    "Local database cleanup deferred; compatibility reads remain available.";

enum class Runs {
  main,  // runs to completion on the main thread inside the dispatcher
  task,  // runs on a task of its own, which reads the arguments, runs the body and answers
};

using Body = std::function<commands::Answer(commands::Call& call)>;

struct Command {
  std::string_view name;
  Runs runs;
  std::vector<commands::ArgSpec> args;  // read in this order before the body starts
  Body body;                            // empty: not served yet
};

// The command table: fixed when the program is built.
const std::vector<Command>& command_table();

// Serves one invocation against `table`: false when no name matches exactly (or the match has
// no body yet).
bool dispatch(const std::vector<Command>& table, host::AppHandle& app,
              host::Invocation& invocation);

struct EntryOptions {
  host::PathOverrides paths;
  // Test builds only: commands served when the table does not know the name.
  std::vector<Command> extra_commands;
};

// The start-up hook: concurrency check, helper root, start-up maintenance.
[[nodiscard]] Result<void> setup(host::AppHandle& app);

// The page-load hook: what the replaced page load started and could stop there (its searches and
// collections, collect-and-scan included) is stopped as "Stop collection" stops it, as soon as the
// new load is asked for; the commit, which runs it again, only backs that up. A request already
// sent finishes and its result is saved; nothing new is sent, and what the old page, still on
// screen until the commit, starts meanwhile starts stopped. Whatever slot-taking work of the
// replaced load is still running, stopped here or not, tells the pages once when it has ended
// (commands::kReplacedLoadWorkEnded), since the new page may have read the store before that.
void on_page_load(host::AppHandle& app, const host::PageLoad& load);

// The exit hook: on the exit event, kills every browser helper that still runs and lets the task
// threads that wait for work go.
void on_run_event(host::AppHandle& app, host::RunEvent event);

// The whole life of the process: loads ".env" (status 1 with its text on failure), builds the
// application (status 101 on failure), runs the loop on the backend that `make_backend` creates
// and ends the process with the loop's status.
[[noreturn]] void run_entry(const std::function<std::unique_ptr<host::Backend>()>& make_backend,
                            EntryOptions options);

}  // namespace qep::desktop
