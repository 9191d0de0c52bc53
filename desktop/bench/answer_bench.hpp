#pragma once
// The two list answers at scale, saved_jobs over 10,000 saved jobs and saved_job_reviews over
// 1,000 reviews, next to bare SQLite writing the same bytes: first each command body up to the
// reply text against the bare functions in this process, then end to end, request line in and
// answer line out, qep-harness against qep-bare-lines.
#include <filesystem>

namespace qep::bench {

// Fills `folder` with the saved jobs and reviews, checks once that both sides write the same
// bytes, then times them in alternating rounds (a machine whose load drifts slows both alike)
// and prints one JSON line per measure: {"measure": ..., "ours": ..., "baseline": ...,
// "ratio": ...}, medians in milliseconds of wall and of CPU time and the median of the rounds'
// ratios. False (with a message on standard error) when the fixture cannot be made or the
// answers differ.
bool run_answer_measures(const std::filesystem::path& folder);

}  // namespace qep::bench
