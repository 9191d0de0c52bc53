#pragma once
// The two commands that collect jobs and scan them in one run: collect-and-scan over the
// addresses the page chose, and the automatic scan of a keyword query. Both hold the
// single-operation slot until their run has returned.
#include <cstdint>
#include <string_view>

#include "commands/command.hpp"

namespace qep::commands {

inline constexpr std::string_view kInvalidSpendingConfirmation =
    "Invalid Scan spending confirmation.";
// The most credits one collect-and-scan run may be allowed to spend.
inline constexpr std::uint64_t kMaxSpendingConfirmation = 50;

// Answers the pipeline's final progress record; events "seek-collection-progress" and
// "scan-pipeline-progress" go out while it runs.
[[nodiscard]] Answer collect_and_scan(Call& call);

// Answers the automatic scan's final counters; "job-scan-progress" goes out while it runs.
[[nodiscard]] Answer start_job_scan(Call& call);

}  // namespace qep::commands
