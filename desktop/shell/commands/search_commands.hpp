#pragma once
// Task commands that search the job board and collect job pages. Each takes the single-operation
// slot, then moves its whole work together with the permit into one blocking job, which frees
// the slot as soon as the work returns.
#include <functional>
#include <string_view>

#include "commands/command.hpp"

namespace qep::commands {

inline constexpr std::string_view kSearchWorkerFailed = "QEP search worker failed. Try again.";
inline constexpr std::string_view kCollectionWorkerFailed =
    "QEP JD collection worker failed. Try again.";
inline constexpr std::string_view kFixtureRunWorkerFailed =
    "QEP collection worker failed. Restart QEP and try again.";

// Tests only: when set, runs first in every blocking job of these commands, and whatever it
// throws ends that job abnormally. Never set in the program.
void set_blocking_job_probe(std::function<void()> probe);

[[nodiscard]] Answer live_seek_query(Call& call);
[[nodiscard]] Answer live_seek_search(Call& call);
// Emits "seek-collection-progress" once per handled address.
[[nodiscard]] Answer collect_seek_jobs(Call& call);
// Plays a fixture collection scenario; emits "collection-progress" for each step.
[[nodiscard]] Answer collect_fixture_run(Call& call);

}  // namespace qep::commands
