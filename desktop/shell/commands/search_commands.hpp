#pragma once
// Task commands that search the job board and collect job pages. Each takes the single-operation
// slot, then moves its whole work together with the permit into one blocking job, which frees
// the slot as soon as the work returns.
#include <functional>
#include <string_view>

#include "commands/command.hpp"
#include "qep/host/runtime.hpp"

namespace qep::commands {

inline constexpr std::string_view kSearchWorkerFailed = "QEP search worker failed. Try again.";
inline constexpr std::string_view kCollectionWorkerFailed =
    "QEP JD collection worker failed. Try again.";
inline constexpr std::string_view kFixtureRunWorkerFailed =
    "QEP collection worker failed. Restart QEP and try again.";

// Starts the blocking job that holds a command's whole work and its permit.
using StartJob = std::function<host::BlockingJob<Answer>(std::move_only_function<Answer()> work)>;

// How the program starts them: on the task runtime's threads (host::spawn_blocking).
[[nodiscard]] host::BlockingJob<Answer> start_on_task_threads(
    std::move_only_function<Answer()> work);

[[nodiscard]] Answer live_seek_query(Call& call, const StartJob& start);
[[nodiscard]] Answer live_seek_search(Call& call, const StartJob& start);
// Emits "seek-collection-progress" once per handled address.
[[nodiscard]] Answer collect_seek_jobs(Call& call, const StartJob& start);
// Plays a fixture collection scenario; emits "collection-progress" for each step.
[[nodiscard]] Answer collect_fixture_run(Call& call, const StartJob& start);

}  // namespace qep::commands
