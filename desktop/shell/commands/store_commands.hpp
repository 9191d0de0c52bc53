#pragma once
// Main-thread commands over the local store: saved jobs, profiles, consent, pending scans, saved
// reviews and letters of one job, the favourite flag, storage usage, and the fixture scenarios of
// the browser helper. Each opens its own connection and lets it close before answering; none
// takes the single-operation slot.
#include "commands/command.hpp"

namespace qep::commands {

[[nodiscard]] Answer saved_jobs(Call& call);
[[nodiscard]] Answer fixture_search(Call& call);
[[nodiscard]] Answer fixture_detail(Call& call);
[[nodiscard]] Answer save_fixture_job(Call& call);
[[nodiscard]] Answer browser_readiness(Call& call);
[[nodiscard]] Answer job_scan_profiles(Call& call);
[[nodiscard]] Answer save_job_scan_profile(Call& call);
[[nodiscard]] Answer select_job_scan_profile(Call& call);
[[nodiscard]] Answer archive_job_scan_profile(Call& call);
[[nodiscard]] Answer job_review_history(Call& call);
[[nodiscard]] Answer saved_cover_letters(Call& call);
[[nodiscard]] Answer pending_job_scans(Call& call);
[[nodiscard]] Answer ai_transfer_consent(Call& call);
[[nodiscard]] Answer give_ai_transfer_consent(Call& call);
[[nodiscard]] Answer protect_job_reviews(Call& call);
[[nodiscard]] Answer local_storage_usage(Call& call);

}  // namespace qep::commands
