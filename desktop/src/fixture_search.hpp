#pragma once
// The helper's answer envelope, search results and cards, and the two search operations.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser_diagnostics.hpp"
#include "helper_runtime.hpp"
#include "qep/base/result.hpp"
#include "seek_source.hpp"

namespace qep::fixture_search {

using browser_diagnostics::BrowserDiagnostics;
using browser_diagnostics::OrderedJson;

inline constexpr std::uint32_t kProtocolVersion = 1;
inline constexpr std::string_view kSearchSource = "seek";

inline constexpr std::string_view kFixtureSearchOperation = "fixture-search";
inline constexpr std::string_view kLiveSearchOperation = "live-search";
inline constexpr std::string_view kExpectedFixtureSearch = "fixtureSearch";
inline constexpr std::string_view kExpectedLiveSearch = "liveSeekSearch";

inline constexpr std::string_view kInvalidProtocol = helper_runtime::kInvalidResponse;
inline constexpr std::string_view kIncompatibleProtocol =
    "The local browser helper protocol is incompatible. Update QEP and try again.";
inline constexpr std::string_view kCardWithoutTitle = "The search card has no title.";
inline constexpr std::string_view kCardWithInvalidUrl = "The search card has an invalid URL.";

// ---- what the helper sends (read only) ----

struct HelperCard {
  std::string title;
  std::string url;
  std::optional<std::string> externalId;
  std::optional<std::string> company;
  std::optional<std::string> location;
  std::optional<std::string> shortDescription;
};

struct HelperResult {
  std::string kind;               // one of the search kinds
  std::vector<HelperCard> cards;  // "searchCards"
  std::string code;               // "error"
};

struct HelperEnvelope {
  std::uint32_t protocolVersion = 0;
  std::string operation;
  HelperResult result;
  std::optional<BrowserDiagnostics> diagnostics;
};

// Reads an answer text under the reading rules; the error is a short technical note.
[[nodiscard]] Result<HelperEnvelope> read_envelope(std::string_view text);

// ---- what the application keeps ----

struct SearchCard {
  std::string source{kSearchSource};
  std::optional<std::string> externalId;
  std::string url;
  std::string title;
  std::optional<std::string> company;
  std::optional<std::string> location;
  std::optional<std::string> shortDescription;

  friend bool operator==(const SearchCard&, const SearchCard&) = default;
};

struct FixtureSearchOutcome {
  enum class Kind {
    searchCards,
    emptyResults,
    selectorMismatch,
    accessChallenge,
    authenticationRequired
  };
  Kind kind = Kind::searchCards;
  std::vector<SearchCard> cards;  // searchCards only

  friend bool operator==(const FixtureSearchOutcome&, const FixtureSearchOutcome&) = default;
};

struct FixtureSearchResult {
  FixtureSearchOutcome outcome;
  std::optional<BrowserDiagnostics> diagnostics;

  friend bool operator==(const FixtureSearchResult&, const FixtureSearchResult&) = default;
};

std::string_view kind_name(FixtureSearchOutcome::Kind kind);

OrderedJson to_json(const SearchCard& card);
OrderedJson to_json(const FixtureSearchOutcome& outcome);
OrderedJson to_json(const FixtureSearchResult& result);

// Trimmed text; none when missing or blank.
[[nodiscard]] std::optional<std::string> optional(const std::optional<std::string>& text);

// Checks an answer and turns its cards into search cards, under the live rules when `live`.
[[nodiscard]] Result<FixtureSearchResult> parse_protocol(std::string_view text,
                                                         std::string_view expected_operation,
                                                         bool live);

// Replays a fixture scenario of the helper.
[[nodiscard]] Result<FixtureSearchResult> search_fixture(
    std::string_view scenario,
    const helper_runtime::Runner& runner = helper_runtime::default_runner());

// Reads one live result page at a prepared address (paced).
[[nodiscard]] Result<FixtureSearchResult> run_authorized_live_search(
    seek_source::PreparedSearch search,
    const helper_runtime::Runner& runner = helper_runtime::default_runner());

}  // namespace qep::fixture_search
