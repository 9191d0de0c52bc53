#include "commands/letter_commands.hpp"

#include <filesystem>
#include <utility>

#include "collection_slot.hpp"
#include "commands/collection.hpp"
#include "cover_letters.hpp"
#include "job_reviews/scan_client.hpp"
#include "job_scan_profiles.hpp"
#include "qep/base/result.hpp"

namespace qep::commands {

namespace {

using job_reviews::ScanApiClient;
using job_scan_profiles::CandidateSnapshot;
using job_scan_profiles::JobScanProfiles;

std::unexpected<std::string> failure(std::string text) {
  return std::unexpected(std::move(text));
}

// The selected profile, provided it is still the one the page names. The connection closes
// before the service is asked anything.
[[nodiscard]] Result<CandidateSnapshot> capture_profile(const std::filesystem::path& folder,
                                                        const Args& args) {
  job_scan_profiles::ExpectedContext expected;
  expected.evidence_id = args.integer("evidenceId");
  // The dispatcher only lets the two language words through.
  expected.language = *contract::review_language_from_string(args.word("language"));
  auto profiles = JobScanProfiles::open_in(folder);
  if (!profiles) return failure(std::move(profiles.error()));
  return profiles->capture_expected(expected);
}

[[nodiscard]] Answer letters_answer(Result<std::vector<cover_letters::Letter>> letters) {
  if (!letters) return failure(std::move(letters.error()));
  return cover_letters::to_json(*letters);
}

}  // namespace

Answer generate_cover_letter(Call& call) {
  // Held until this body returns, so the slot is free again by the time the page has its answer.
  auto permit = page_started_slot(call).acquire();
  if (!permit) return failure(std::move(permit.error()));
  auto folder = app_data_path(call.app);
  if (!folder) return failure(std::move(folder.error()));
  auto snapshot = capture_profile(*folder, call.args);
  if (!snapshot) return failure(std::move(snapshot.error()));
  auto client = ScanApiClient::from_environment();
  if (!client) return failure(std::move(client.error()));
  return letters_answer(cover_letters::generate(*folder, call.args.text("credential"),
                                                call.args.integer("jobId"), *client, *snapshot));
}

Answer recover_cover_letter(Call& call) {
  auto permit = page_started_slot(call).acquire();
  if (!permit) return failure(std::move(permit.error()));
  auto folder = app_data_path(call.app);
  if (!folder) return failure(std::move(folder.error()));
  auto client = ScanApiClient::from_environment();
  if (!client) return failure(std::move(client.error()));
  // No consent or profile check: a pending request is fetched whatever profile is selected now.
  return letters_answer(cover_letters::recover(*folder, call.args.text("credential"),
                                               call.args.integer("jobId"), *client));
}

Answer cover_letter_policy(Call& call) {
  auto client = ScanApiClient::from_environment();
  if (!client) return failure(std::move(client.error()));
  // The button only needs to know that the terms are unknown, not why.
  auto policy = client->letter_policy(call.args.text("credential"));
  if (!policy) return failure(std::string(kLetterPolicyUnavailable));
  return contract::to_json(*policy);
}

}  // namespace qep::commands
