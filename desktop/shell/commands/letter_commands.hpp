#pragma once
// Task commands of the cover-letter section of a saved job. Generating and recovering hold the
// single-operation slot until they answer; reading the service's letter terms takes no slot and
// no database.
#include <string_view>

#include "commands/command.hpp"

namespace qep::commands {

inline constexpr std::string_view kLetterPolicyUnavailable =
    "Could not load Cover Letter model and credit cost. Try again.";

// Every cover letter of the job, newest first, after a new one was written for the selected
// profile (which must still be the one the page names by `evidenceId` and `language`).
[[nodiscard]] Answer generate_cover_letter(Call& call);

// Every cover letter of the job, after the result of its pending request (if any) was fetched.
[[nodiscard]] Answer recover_cover_letter(Call& call);

// The service's letter model and credit cost ({"model","creditCost"}), or null when it offers
// no letters.
[[nodiscard]] Answer cover_letter_policy(Call& call);

}  // namespace qep::commands
