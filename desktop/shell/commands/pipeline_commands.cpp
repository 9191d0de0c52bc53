#include "commands/pipeline_commands.hpp"

#include <filesystem>
#include <string>
#include <utility>

#include "automatic_scans.hpp"
#include "collection_slot.hpp"
#include "commands/collection.hpp"
#include "event_sink.hpp"
#include "job_reviews/scan_client.hpp"
#include "job_scan_profiles.hpp"
#include "qep/base/result.hpp"
#include "scan_pipeline/pipeline.hpp"

namespace qep::commands {

namespace {

using job_scan_profiles::CandidateSnapshot;
using job_scan_profiles::ExpectedContext;

std::unexpected<std::string> failure(std::string text) {
  return std::unexpected(std::move(text));
}

contract::ReviewLanguage language_of(const std::string& word) {
  // The dispatcher only lets the two language words through.
  return contract::review_language_from_string(word).value_or(contract::ReviewLanguage::en);
}

// The selected profile's material, when it is still the one the page shows. The store closes
// here, whatever the outcome, before anything is sent.
[[nodiscard]] Result<CandidateSnapshot> capture(const std::filesystem::path& folder,
                                                const ExpectedContext& expected) {
  auto profiles = job_scan_profiles::JobScanProfiles::open_in(folder);
  if (!profiles) return failure(std::move(profiles.error()));
  return profiles->capture_expected(expected);
}

}  // namespace

Answer collect_and_scan(Call& call) {
  const auto& args = call.args;
  const auto credit_limit = args.count("maxCredits");
  // Checked before the slot, so a bad confirmation never disturbs a running operation.
  if (credit_limit > kMaxSpendingConfirmation) {
    return failure(std::string(kInvalidSpendingConfirmation));
  }
  // Held until the body returns, after the pipeline (its collection and workers included) has
  // ended and just before the answer goes out.
  auto permit = page_owned_slot(call).acquire();
  if (!permit) return failure(std::move(permit.error()));
  auto folder = app_data_path(call.app);
  if (!folder) return failure(std::move(folder.error()));
  auto snapshot =
      capture(*folder, {args.integer("evidenceId"), language_of(args.word("language"))});
  if (!snapshot) return failure(std::move(snapshot.error()));

  const scan_pipeline::RunInput input{*folder, args.text("credential"), args.texts("urls"),
                                      std::move(*snapshot), permit->stop()};
  // Local checks come first: a bad address is refused before any credit is spent.
  auto client = job_reviews::ScanApiClient::from_environment();
  if (!client) return failure(std::move(client.error()));

  PageEvents collection_events(call.app);
  PageEvents pipeline_events(call.app);
  auto done = scan_pipeline::run(*client, input, credit_limit, collection_events, pipeline_events);
  if (!done) return failure(std::move(done.error()));
  return done->to_json();
}

Answer start_job_scan(Call& call) {
  const auto& args = call.args;
  const auto& record = args.record("expected");
  const ExpectedContext expected{record.at("evidenceId").get<std::int64_t>(),
                                 language_of(record.at("language").get<std::string>())};
  const host::AppHandle& app = call.app;
  PageEvents events(call.app);
  auto done = automatic_scans::start_job_scan(
      page_owned_slot(call), [&app] { return app_data_path(app); }, args.text("credential"),
      args.text("keyword"), args.text("location"), args.boolean("continuous"), expected, events);
  if (!done) return failure(std::move(done.error()));
  return automatic_scans::to_json(*done);
}

}  // namespace qep::commands
