#pragma once
// Fixture collection runs: a scripted collection played against the browser helper's job-page
// fixtures instead of the live job board, with phases, counters, a termination, failure
// categories and one "collection-progress" event per step.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics.hpp"
#include "event_sink.hpp"
#include "helper_runtime.hpp"
#include "qep/base/json.hpp"
#include "qep/base/result.hpp"

namespace qep::collection_run {

using diagnostics::DiagnosticCategory;

inline constexpr std::string_view kProgressEvent = "collection-progress";
inline constexpr std::string_view kUnsupportedScenario =
    "Choose a supported fixture collection scenario.";
inline constexpr std::string_view kIdentityPrefix = "fixture-";

inline constexpr std::int64_t kMinLimit = 1;
inline constexpr std::int64_t kMaxLimit = 50;

enum class CollectionPhase {
  authorizing,
  startingBrowser,
  discovering,
  fetchingDetails,
  persisting,
  cancelling,
  completed,
  failed,
};

enum class CandidateState { pending, fetching, saved, duplicate, incomplete, failed };

enum class CollectionTermination {
  limitReached,
  exhausted,
  cancelled,
  accessChallenge,
  authenticationRequired,
};

std::string_view phase_name(CollectionPhase phase);
std::string_view state_name(CandidateState state);
std::string_view termination_name(CollectionTermination termination);

struct CollectionProgress {
  CollectionPhase phase = CollectionPhase::authorizing;
  std::optional<CandidateState> candidateState;
  std::optional<std::string> candidateIdentity;
  std::optional<std::string> candidateTitle;
  std::uint64_t discovered = 0;
  std::uint64_t inspected = 0;
  std::uint64_t saved = 0;
  std::uint64_t duplicate = 0;
  std::uint64_t incomplete = 0;
  std::uint64_t failed = 0;

  friend bool operator==(const CollectionProgress&, const CollectionProgress&) = default;
};

struct CollectionSummary {
  std::uint64_t requestedLimit = 0;
  std::uint64_t discovered = 0;
  std::uint64_t inspected = 0;
  std::uint64_t saved = 0;
  std::uint64_t duplicate = 0;
  std::uint64_t incomplete = 0;
  std::uint64_t failed = 0;
  CollectionTermination termination = CollectionTermination::exhausted;
  std::vector<DiagnosticCategory> diagnostics;  // first occurrence order, each at most once

  friend bool operator==(const CollectionSummary&, const CollectionSummary&) = default;
};

// {"phase":..,"candidateState":..,"candidateIdentity":..,"candidateTitle":..,"discovered":..,
//  "inspected":..,"saved":..,"duplicate":..,"incomplete":..,"failed":..}; absent values null.
base::json::OrderedJson to_json(const CollectionProgress& progress);
// {"requestedLimit":..,"discovered":..,...,"failed":..,"termination":..,"diagnostics":[..]}
base::json::OrderedJson to_json(const CollectionSummary& summary);

// The fixture names a scenario reads, in order; nullopt for a name that is not a scenario.
[[nodiscard]] std::optional<std::span<const std::string_view>> scenario_fixtures(
    std::string_view scenario);

// Plays `scenario` through the helper's "fixture-detail" operation, saving complete jobs in the
// database of `app_dir`, until `limit` jobs were newly saved, the list ends, `stop` is found
// set, or a fixture demands an access challenge or a sign-in. Every progress record is emitted
// as "collection-progress". Blocks for the whole run; helper runs are not interrupted.
[[nodiscard]] Result<CollectionSummary> collect_fixture_run_with_progress_and_cancellation(
    const std::filesystem::path& app_dir, std::string_view scenario, std::int64_t limit,
    EventSink& events, const std::atomic<bool>& stop,
    const helper_runtime::Runner& runner = helper_runtime::default_runner());

}  // namespace qep::collection_run
