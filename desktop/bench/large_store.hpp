#pragma once
// A store at the scale users reach: saved jobs with ads of about 4.5 KB, and reviews (about 3 KB
// each) of the first jobs for the one selected profile, most of them still valid, some stale,
// some from before the description hash and language were recorded. Used by the benchmarks and
// by the window's large-store checks.
#include <cstdint>
#include <filesystem>

#include "qep/base/result.hpp"

namespace qep::bench {

// Fills `folder` (a new data folder) with `jobs` saved jobs and `reviews` reviews of the first
// jobs; answers the selected profile's evidence id.
[[nodiscard]] Result<std::int64_t> fill_large_store(const std::filesystem::path& folder, int jobs,
                                                    int reviews);

}  // namespace qep::bench
