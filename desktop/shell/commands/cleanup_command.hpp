#pragma once
// The one command that deletes saved Job Reviews: a single review's pair, or every review the
// retention rule lets go; then the database is compacted and the data folder measured again.
#include "commands/command.hpp"

namespace qep::commands {

// Holds the single-operation slot until it answers, so no scan writes reviews meanwhile.
[[nodiscard]] Answer cleanup_local_reviews(Call& call);

}  // namespace qep::commands
