/*
 * Runs a collection over a named scenario, which is a fixed list of fixture names. For each
 * fixture it fetches the job detail through the helper runner and saves complete jobs to the
 * desktop store, while sending progress events and filling a CollectionSummary. The entry point
 * checks the request, opens the store, then goes through the fixtures in order. Before each
 * fixture settle_termination decides whether a stop or the saved count ends the run.
 * inspect_fixture sorts each fetch result into the summary's counters and diagnostic categories,
 * and save_job counts the insert as saved, duplicate or failed. Each progress event carries a
 * snapshot of the counters at that moment.
 */
#include "collection_run.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "desktop_store.hpp"
#include "fixture_detail.hpp"
#include "seek_source.hpp"

namespace qep::collection_run {
namespace {

using base::json::OrderedJson;

// fixtures views one of the constexpr arrays below, whose static storage keeps returned spans
// valid.
struct Scenario {
  std::string_view name;
  std::span<const std::string_view> fixtures;
};

constexpr std::array<std::string_view, 3> kLimitFixtures{"complete", "optional",
                                                         "missingDescription"};
constexpr std::array<std::string_view, 3> kExhaustedFixtures{"complete", "missingDescription",
                                                             "optional"};
// Names the same fixture twice.
constexpr std::array<std::string_view, 3> kDuplicateFixtures{"complete", "complete", "optional"};
constexpr std::array<std::string_view, 4> kPartialFailureFixtures{"complete", "unsupported",
                                                                  "missingDescription", "optional"};
constexpr std::array<std::string_view, 3> kAccessChallengeFixtures{"complete", "accessChallenge",
                                                                   "optional"};
constexpr std::array<std::string_view, 3> kAuthenticationFixtures{
    "complete", "authenticationRequired", "optional"};

// Looked up by exact name in scenario_fixtures.
constexpr std::array<Scenario, 6> kScenarios{{
    {"limit", kLimitFixtures},
    {"exhausted", kExhaustedFixtures},
    {"duplicate", kDuplicateFixtures},
    {"partialFailure", kPartialFailureFixtures},
    {"accessChallenge", kAccessChallengeFixtures},
    {"authenticationRequired", kAuthenticationFixtures},
}};

// Builds and emits the records of one run; a failed emit is ignored.
class Reporter {
 public:
  // Only a reference is held, so the sink must outlive the reporter.
  explicit Reporter(EventSink& events) : events_(events) {}

  void emit(CollectionPhase phase, const CollectionSummary& counters,
            std::optional<CandidateState> state = std::nullopt,
            std::optional<std::string> identity = std::nullopt,
            std::optional<std::string> title = std::nullopt) {
    // The counters are copied from the summary at the time of the call, so each event is a
    // snapshot.
    const CollectionProgress progress{.phase = phase,
                                      .candidateState = state,
                                      .candidateIdentity = std::move(identity),
                                      .candidateTitle = std::move(title),
                                      .discovered = counters.discovered,
                                      .inspected = counters.inspected,
                                      .saved = counters.saved,
                                      .duplicate = counters.duplicate,
                                      .incomplete = counters.incomplete,
                                      .failed = counters.failed};
    events_.emit(kProgressEvent, to_json(progress));
  }

 private:
  EventSink& events_;
};

void note(CollectionSummary& summary, DiagnosticCategory category) {
  // Keeps each category once, in the order it was first noted.
  if (std::ranges::find(summary.diagnostics, category) == summary.diagnostics.end()) {
    summary.diagnostics.push_back(category);
  }
}

}  // namespace

std::string_view phase_name(CollectionPhase phase) {
  switch (phase) {
    case CollectionPhase::authorizing:
      return "authorizing";
    case CollectionPhase::startingBrowser:
      return "startingBrowser";
    case CollectionPhase::discovering:
      return "discovering";
    case CollectionPhase::fetchingDetails:
      return "fetchingDetails";
    case CollectionPhase::persisting:
      return "persisting";
    case CollectionPhase::cancelling:
      return "cancelling";
    case CollectionPhase::completed:
      return "completed";
    case CollectionPhase::failed:
      return "failed";
  }
  // Reached only for a value outside the enumerators, as in the two functions below.
  return "failed";
}

std::string_view state_name(CandidateState state) {
  switch (state) {
    case CandidateState::pending:
      return "pending";
    case CandidateState::fetching:
      return "fetching";
    case CandidateState::saved:
      return "saved";
    case CandidateState::duplicate:
      return "duplicate";
    case CandidateState::incomplete:
      return "incomplete";
    case CandidateState::failed:
      return "failed";
  }
  return "failed";
}

std::string_view termination_name(CollectionTermination termination) {
  switch (termination) {
    case CollectionTermination::limitReached:
      return "limitReached";
    case CollectionTermination::exhausted:
      return "exhausted";
    case CollectionTermination::cancelled:
      return "cancelled";
    case CollectionTermination::accessChallenge:
      return "accessChallenge";
    case CollectionTermination::authenticationRequired:
      return "authenticationRequired";
  }
  return "exhausted";
}

OrderedJson to_json(const CollectionProgress& progress) {
  OrderedJson out = OrderedJson::object();
  out["phase"] = phase_name(progress.phase);
  // null when the event concerns no single candidate.
  out["candidateState"] = progress.candidateState
                              ? OrderedJson(state_name(*progress.candidateState))
                              : OrderedJson(nullptr);
  out["candidateIdentity"] = base::json::nullable(progress.candidateIdentity);
  out["candidateTitle"] = base::json::nullable(progress.candidateTitle);
  out["discovered"] = progress.discovered;
  out["inspected"] = progress.inspected;
  out["saved"] = progress.saved;
  out["duplicate"] = progress.duplicate;
  out["incomplete"] = progress.incomplete;
  out["failed"] = progress.failed;
  return out;
}

OrderedJson to_json(const CollectionSummary& summary) {
  OrderedJson out = OrderedJson::object();
  out["requestedLimit"] = summary.requestedLimit;
  out["discovered"] = summary.discovered;
  out["inspected"] = summary.inspected;
  out["saved"] = summary.saved;
  out["duplicate"] = summary.duplicate;
  out["incomplete"] = summary.incomplete;
  out["failed"] = summary.failed;
  out["termination"] = termination_name(summary.termination);
  OrderedJson categories = OrderedJson::array();
  for (const auto category : summary.diagnostics) {
    // Categories appear in the order they were first noted during the run.
    categories.push_back(diagnostics::category_name(category));
  }
  out["diagnostics"] = std::move(categories);
  return out;
}

// nullopt for an unknown name; the comparison is exact and case-sensitive.
std::optional<std::span<const std::string_view>> scenario_fixtures(std::string_view scenario) {
  for (const auto& entry : kScenarios) {
    if (entry.name == scenario) return entry.fixtures;
  }
  return std::nullopt;
}

namespace {

// The fixtures of a valid request: a limit in range and a known scenario.
[[nodiscard]] Result<std::span<const std::string_view>> requested_fixtures(
    std::string_view scenario, std::int64_t limit) {
  // The limit is checked before the scenario, so a request with both wrong reports the limit.
  if (limit < kMinLimit || limit > kMaxLimit) {
    return std::unexpected(std::string(seek_source::kLimitOutOfRange));
  }
  const auto fixtures = scenario_fixtures(scenario);
  if (!fixtures) return std::unexpected(std::string(kUnsupportedScenario));
  return *fixtures;
}

// Sets the termination when the run must end before another fixture; true then.
bool settle_termination(CollectionSummary& summary, const std::atomic<bool>& stop,
                        Reporter& reporter) {
  // A stop takes precedence over a reached limit, and only a stop emits the cancelling event.
  if (stop.load()) {
    summary.termination = CollectionTermination::cancelled;
    reporter.emit(CollectionPhase::cancelling, summary);
    return true;
  }
  // Example: with a limit of 2 and the first two fixtures saved, the check before the third one
  // ends the run with limitReached.
  if (summary.saved == summary.requestedLimit) {
    summary.termination = CollectionTermination::limitReached;
    return true;
  }
  return false;
}

// Saves one complete job and counts how that went.
void save_job(desktop_store::DesktopStore& store, const desktop_store::CompleteJob& job,
              const std::string& identity, CollectionSummary& summary, Reporter& reporter) {
  // The same identity is reported first as pending, then with its final state.
  reporter.emit(CollectionPhase::persisting, summary, CandidateState::pending, identity, job.title);
  const auto inserted = store.insert_complete_job_classified(job);
  CandidateState state = CandidateState::failed;
  // No value means the store itself failed: counted as failed and noted as sqliteFailure.
  if (!inserted) {
    note(summary, DiagnosticCategory::sqliteFailure);
    ++summary.failed;
  } else if (std::holds_alternative<desktop_store::Inserted>(*inserted)) {
    ++summary.saved;
    state = CandidateState::saved;
  } else {
    ++summary.duplicate;
    state = CandidateState::duplicate;
  }
  reporter.emit(CollectionPhase::persisting, summary, state, identity, job.title);
}

enum class Inspected { goOn, blocked };

// Reads the job page of the fixture at `index` and saves its job; `blocked` when the job board
// asked for a challenge or a sign-in, which ends the run.
Inspected inspect_fixture(std::string_view fixture, std::size_t index,
                          desktop_store::DesktopStore& store, const helper_runtime::Runner& runner,
                          CollectionSummary& summary, Reporter& reporter) {
  // Counted before the fetch, so fixtures that fail or block also count as inspected.
  ++summary.inspected;
  // Identities count from 1: index 0 gives the prefix followed by "1".
  const std::string identity = std::string(kIdentityPrefix) + std::to_string(index + 1);
  reporter.emit(CollectionPhase::fetchingDetails, summary, CandidateState::fetching, identity);

  auto read = fixture_detail::fetch_fixture_detail(fixture, runner);
  if (!read) {
    // The category comes from classifying the error; the run goes on with the next fixture.
    note(summary, diagnostics::classify(read.error()));
    ++summary.failed;
    reporter.emit(CollectionPhase::fetchingDetails, summary, CandidateState::failed, identity);
    return Inspected::goOn;
  }

  auto& outcome = read->outcome;
  if (const auto* incomplete = std::get_if<fixture_detail::Incomplete>(&outcome)) {
    // descriptionTooLarge gets its own category; every other reason is noted as incomplete.
    note(summary, incomplete->reason == fixture_detail::IncompleteReason::descriptionTooLarge
                      ? DiagnosticCategory::oversizedDescription
                      : DiagnosticCategory::incomplete);
    ++summary.incomplete;
    reporter.emit(CollectionPhase::fetchingDetails, summary, CandidateState::incomplete, identity);
    return Inspected::goOn;
  }
  if (std::holds_alternative<fixture_detail::AccessChallenge>(outcome) ||
      std::holds_alternative<fixture_detail::AuthenticationRequired>(outcome)) {
    const bool challenge = std::holds_alternative<fixture_detail::AccessChallenge>(outcome);
    note(summary, challenge ? DiagnosticCategory::accessChallenge
                            : DiagnosticCategory::authenticationRequired);
    // The termination is set here and no counter changes; the caller emits the completed event.
    summary.termination = challenge ? CollectionTermination::accessChallenge
                                    : CollectionTermination::authenticationRequired;
    return Inspected::blocked;
  }

  // Any outcome not handled above is read as Complete.
  save_job(store, std::get<fixture_detail::Complete>(outcome).job, identity, summary, reporter);
  return Inspected::goOn;
}

}  // namespace

Result<CollectionSummary> collect_fixture_run_with_progress_and_cancellation(
    const std::filesystem::path& app_dir, std::string_view scenario, std::int64_t limit,
    EventSink& events, const std::atomic<bool>& stop, const helper_runtime::Runner& runner) {
  Reporter reporter(events);
  CollectionSummary summary;  // all counters 0 until the scenario is known
  reporter.emit(CollectionPhase::authorizing, summary);

  const auto fixtures = requested_fixtures(scenario, limit);
  if (!fixtures) {
    // A refused request emits failed with all counters still 0.
    reporter.emit(CollectionPhase::failed, summary);
    return std::unexpected(fixtures.error());
  }

  // discovered is the fixture count, set before the store is opened.
  summary.discovered = fixtures->size();
  reporter.emit(CollectionPhase::startingBrowser, summary);

  auto store = desktop_store::DesktopStore::open_in(app_dir);
  if (!store) {
    // This failed event carries a fresh all-zero summary, not the one whose discovered is already
    // set.
    reporter.emit(CollectionPhase::failed, CollectionSummary{});
    return std::unexpected(std::move(store.error()));
  }

  // requestedLimit is set only here, before the loop where settle_termination compares saved
  // against it.
  summary.requestedLimit = static_cast<std::uint64_t>(limit);
  reporter.emit(CollectionPhase::discovering, summary);

  for (std::size_t index = 0; index < fixtures->size(); ++index) {
    if (settle_termination(summary, stop, reporter)) break;
    if (inspect_fixture((*fixtures)[index], index, *store, runner, summary, reporter) ==
        Inspected::blocked) {
      // A challenge or sign-in ends the run with a completed event and a summary returned as a
      // result, not as an error.
      reporter.emit(CollectionPhase::completed, summary);
      return summary;
    }
  }

  // Checked again after the last fixture, so a stop or the limit that came with it is named.
  (void)settle_termination(summary, stop, reporter);
  // Without a stop or a reached limit, termination keeps the value the summary started with.
  reporter.emit(CollectionPhase::completed, summary);
  return summary;
}

}  // namespace qep::collection_run
