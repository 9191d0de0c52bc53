/*
 * Bodies of four read-only commands: usage and quota ask the scan service through a client built
 * from the environment, saved reviews are read from the data folder and judged, and the health
 * check reports reachability. None takes the single-operation slot.
 */
#include "commands/account_commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "commands/collection.hpp"
#include "job_reviews/review_store.hpp"
#include "job_reviews/scan_client.hpp"
#include "job_scan_profiles.hpp"

namespace qep::commands {

namespace {

using job_reviews::ScanApiClient;

std::unexpected<std::string> failure(std::string text) {
  return std::unexpected(std::move(text));
}

// The review language of the selected profile; "en" when none is selected or it cannot be read.
contract::ReviewLanguage selected_language(const std::filesystem::path& folder,
                                           std::optional<std::string>& open_error) {
  // An open failure is handed back through open_error, not hidden by the "en" default, so the
  // caller refuses instead of judging in the wrong language.
  auto profiles = job_scan_profiles::JobScanProfiles::open_in(folder);
  if (!profiles) {
    open_error = std::move(profiles.error());
    return contract::ReviewLanguage::en;
  }
  auto snapshot = profiles->capture_selected();
  // No selected profile falls back to "en" without an error.
  return snapshot ? snapshot->language : contract::ReviewLanguage::en;
}

}  // namespace

Answer job_scan_usage(Call& call) {
  auto client = ScanApiClient::from_environment();
  if (!client) return failure(std::move(client.error()));
  const auto cursor = call.args.optional_text("cursor");
  auto page = client->usage(call.args.text("credential"),
                            cursor ? std::optional<std::string_view>(*cursor) : std::nullopt);
  // Only the error's code follows the fixed prefix; other failure detail is dropped.
  if (!page) return failure(std::string(kUsageUnavailable) + page.error().code);
  return JsonText{std::move(*page)};
}

Answer job_scan_quota(Call& call) {
  auto client = ScanApiClient::from_environment();
  if (!client) return failure(std::move(client.error()));
  auto balance = client->quota(call.args.text("credential"));
  if (!balance) return failure(std::string(kQuotaUnavailable) + balance.error().code);
  return balance->to_json();
}

Answer saved_job_reviews(Call& call) {
  // The settings are only fetched with a credential; any failure leaves them unknown.
  std::optional<contract::AnalysisMetadata> settings;
  // An absent or empty credential skips the service; a failed client or analysis call leaves the
  // settings unknown instead of failing the command.
  if (auto credential = call.args.optional_text("credential"); credential && !credential->empty()) {
    if (auto client = ScanApiClient::from_environment()) {
      if (auto current = client->analysis(*credential)) settings = std::move(*current);
    }
  }
  auto folder = app_data_path(call.app);
  if (!folder) return failure(std::move(folder.error()));
  std::optional<std::string> open_error;
  const auto language = selected_language(*folder, open_error);
  if (open_error) return failure(std::move(*open_error));
  auto reviews = job_reviews::JobReviews::open_in(*folder);
  if (!reviews) return failure(std::move(reviews.error()));
  auto judged = reviews->display_json(call.args.integer("evidenceId"), language, settings);
  if (!judged) return failure(std::move(judged.error()));
  return JsonText{std::move(*judged)};
}

// Every path answers the same three keys; a client that cannot be built reads as unreachable, with
// a null url and its error as the message.
Answer api_server_health(Call&) {
  OrderedJson health = OrderedJson::object();
  auto client = ScanApiClient::from_environment();
  if (!client) {
    health["reachable"] = false;
    health["url"] = nullptr;
    health["message"] = client.error();
    return health;
  }
  auto outcome = client->health();
  health["reachable"] = outcome.reachable;
  health["url"] = outcome.url;
  health["message"] = outcome.message;
  return health;
}

}  // namespace qep::commands
