#pragma once
// Main-thread commands over the local store: saved jobs, profiles, consent, pending scans, saved
// reviews and letters of one job, the favourite flag, storage usage, and the fixture scenarios of
// the browser helper. Each opens its own connection and lets it close before answering; none
// takes the single-operation slot.
#include "commands/command.hpp"

namespace qep::commands {

Answer saved_jobs(Call& call);
Answer fixture_search(Call& call);
Answer fixture_detail(Call& call);
Answer save_fixture_job(Call& call);
Answer browser_readiness(Call& call);
Answer job_scan_profiles(Call& call);
Answer save_job_scan_profile(Call& call);
Answer select_job_scan_profile(Call& call);
Answer archive_job_scan_profile(Call& call);
Answer job_review_history(Call& call);
Answer saved_cover_letters(Call& call);
Answer pending_job_scans(Call& call);
Answer ai_transfer_consent(Call& call);
Answer give_ai_transfer_consent(Call& call);
Answer protect_job_reviews(Call& call);
Answer local_storage_usage(Call& call);

}  // namespace qep::commands
