/*
 * Reads the helper's JSON answer for a search page by walking the object directly, then checks its
 * version and operation and turns its cards into search cards. parse_protocol keeps the page
 * report on every path and folds it into the error text when the helper reports an error code.
 * Fixture searches are strict: the first card that fails its checks fails the whole search. Live
 * searches use the stricter job-link rules, skip failing cards and record how many were skipped in
 * the report. A live page left with no cards is reported as selectorMismatch.
 */
#include "fixture_search.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "diagnostics.hpp"
#include "qep/base/text.hpp"
#include "qep/base/url.hpp"

namespace qep::fixture_search {

namespace {

using browser_diagnostics::Json;
using Kind = FixtureSearchOutcome::Kind;

// Produces a short technical note about which part could not be read. parse_protocol replaces
// every such note with kInvalidProtocol.
std::unexpected<std::string> unreadable(std::string_view what) {
  return std::unexpected(std::string(what));
}

std::unexpected<std::string> failure(std::string text) {
  return std::unexpected(std::move(text));
}

// An absent or null key succeeds and leaves out untouched. Any value that is not a string fails.
bool optional_text(const Json& object, const char* key, std::optional<std::string>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Missing, null and non-string values all fail. An empty or blank string is accepted here and is
// judged later by check_card.
bool required_text(const Json& object, const char* key, std::string& out) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// A card that cannot be read fails the whole envelope, even in live mode, because reading happens
// before the per-card checks that may skip cards.
[[nodiscard]] Result<HelperCard> read_card(const Json& value) {
  if (!value.is_object()) return unreadable("card is not an object");
  HelperCard card;
  if (!required_text(value, "title", card.title)) return unreadable("card title");
  if (!required_text(value, "url", card.url)) return unreadable("card url");
  if (!optional_text(value, "externalId", card.externalId) ||
      !optional_text(value, "company", card.company) ||
      !optional_text(value, "location", card.location) ||
      !optional_text(value, "shortDescription", card.shortDescription)) {
    return unreadable("card text member");
  }
  return card;
}

[[nodiscard]] Result<HelperResult> read_result(const Json& value) {
  if (!value.is_object()) return unreadable("result is not an object");
  HelperResult result;
  if (!required_text(value, "kind", result.kind)) return unreadable("result kind");
  // An empty "cards" array is accepted, and each entry is read in order.
  if (result.kind == "searchCards") {
    const auto cards = value.find("cards");
    if (cards == value.end() || !cards->is_array()) return unreadable("result cards");
    for (const auto& entry : *cards) {
      auto card = read_card(entry);
      if (!card) return std::unexpected(card.error());
      result.cards.push_back(std::move(*card));
    }
  } else if (result.kind == "error") {
    if (!required_text(value, "code", result.code)) return unreadable("result code");
  } else if (result.kind != "emptyResults" && result.kind != "selectorMismatch" &&
             result.kind != "accessChallenge" && result.kind != "authenticationRequired") {
    return unreadable("unknown result kind");
  }
  return result;
}

// The live rules for a card address: https, a job-board host, no credentials or port, and the
// path "/job/<digits>" with nothing after it.
bool is_live_job_url(const base::Url& url) {
  if (url.scheme != "https" || url.host_kind != base::HostKind::domain ||
      !seek_source::is_job_board_host(url.host) || url.has_credentials() || url.port) {
    return false;
  }
  std::string_view path = url.path;
  if (!path.starts_with("/job/")) return false;
  // Removes the five characters of "/job/". "/job/4821" leaves "4821", which passes, and "/job/"
  // leaves nothing, which fails.
  path.remove_prefix(5);
  return !path.empty() && std::ranges::all_of(path, [](char c) { return c >= '0' && c <= '9'; });
}

// A card is either accepted or invalid with its message.
[[nodiscard]] std::expected<SearchCard, std::string_view> check_card(const HelperCard& card,
                                                                     bool live) {
  // The title is checked before the address, so a card with both problems reports
  // kCardWithoutTitle.
  const auto title = base::trim(card.title);
  if (title.empty()) return std::unexpected(kCardWithoutTitle);
  const auto url = base::parse_url(card.url);
  if (!url || (url->scheme != "http" && url->scheme != "https") ||
      url->host_kind == base::HostKind::none || url->host.empty()) {
    return std::unexpected(kCardWithInvalidUrl);
  }
  // Both modes first require an http or https URL with a host. Live mode then adds the job-board
  // rules.
  if (live && !is_live_job_url(*url)) return std::unexpected(kCardWithInvalidUrl);
  // The stored address is the href() form of the parsed URL, and the optional texts are trimmed
  // and dropped when blank.
  return SearchCard{.source = std::string(kSearchSource),
                    .externalId = optional(card.externalId),
                    .url = url->href(),
                    .title = std::string(title),
                    .company = optional(card.company),
                    .location = optional(card.location),
                    .shortDescription = optional(card.shortDescription)};
}

}  // namespace

Result<HelperEnvelope> read_envelope(std::string_view text) {
  auto answer = browser_diagnostics::parse_helper_output(text);
  if (!answer) return std::unexpected(answer.error());
  if (!answer->is_object()) return unreadable("answer is not an object");
  HelperEnvelope envelope;

  // The version must be an unsigned JSON integer that fits in 32 bits. The value 1 passes, while
  // -1, 1.0 and 4294967296 are all refused.
  const auto version = answer->find("protocolVersion");
  if (version == answer->end() || !version->is_number_unsigned() ||
      version->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return unreadable("protocolVersion");
  }
  envelope.protocolVersion = static_cast<std::uint32_t>(version->get<std::uint64_t>());

  if (!required_text(*answer, "operation", envelope.operation)) return unreadable("operation");

  const auto result = answer->find("result");
  if (result == answer->end()) return unreadable("result");
  auto read = read_result(*result);
  if (!read) return std::unexpected(read.error());
  envelope.result = std::move(*read);

  // An absent or null report leaves diagnostics empty. A report that is present but unreadable
  // fails the whole answer.
  if (const auto report = answer->find("diagnostics");
      report != answer->end() && !report->is_null()) {
    auto diagnostics = browser_diagnostics::read_diagnostics(*report);
    if (!diagnostics) return std::unexpected(diagnostics.error());
    envelope.diagnostics = std::move(*diagnostics);
  }
  return envelope;
}

std::optional<std::string> optional(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto trimmed = base::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::searchCards:
      return "searchCards";
    case Kind::emptyResults:
      return "emptyResults";
    case Kind::selectorMismatch:
      return "selectorMismatch";
    case Kind::accessChallenge:
      return "accessChallenge";
    case Kind::authenticationRequired:
      return "authenticationRequired";
  }
  // Reached only by an enum value outside the five named ones.
  return "searchCards";
}

OrderedJson to_json(const SearchCard& card) {
  OrderedJson out = OrderedJson::object();
  out["source"] = card.source;
  out["externalId"] = base::json::nullable(card.externalId);
  out["url"] = card.url;
  out["title"] = card.title;
  out["company"] = base::json::nullable(card.company);
  out["location"] = base::json::nullable(card.location);
  out["shortDescription"] = base::json::nullable(card.shortDescription);
  return out;
}

OrderedJson to_json(const FixtureSearchOutcome& outcome) {
  OrderedJson out = OrderedJson::object();
  out["kind"] = kind_name(outcome.kind);
  // "cards" is written only for searchCards, so the other kinds serialise as {"kind":...} alone.
  if (outcome.kind == Kind::searchCards) {
    OrderedJson cards = OrderedJson::array();
    for (const auto& card : outcome.cards) cards.push_back(to_json(card));
    out["cards"] = std::move(cards);
  }
  return out;
}

OrderedJson to_json(const FixtureSearchResult& result) {
  OrderedJson out = OrderedJson::object();
  out["outcome"] = to_json(result.outcome);
  out["diagnostics"] =
      result.diagnostics ? browser_diagnostics::to_json(*result.diagnostics) : OrderedJson(nullptr);
  return out;
}

Result<FixtureSearchResult> parse_protocol(std::string_view text,
                                           std::string_view expected_operation, bool live) {
  auto envelope = read_envelope(text);
  // Reading comes first: an unreadable answer is never reported as incompatible.
  if (!envelope) return failure(std::string(kInvalidProtocol));
  if (envelope->protocolVersion != kProtocolVersion || envelope->operation != expected_operation) {
    return failure(std::string(kIncompatibleProtocol));
  }

  // The report is moved in before any branch, so the error, non-card and card paths all use the
  // same copy.
  FixtureSearchResult result{.outcome = {}, .diagnostics = std::move(envelope->diagnostics)};
  const auto& kind = envelope->result.kind;
  if (kind == "error") {
    return failure(diagnostics::with_details(diagnostics::helper_error(envelope->result.code),
                                             std::move(result.diagnostics)));
  }
  if (kind != "searchCards") {
    // read_result allows only these kinds and the two handled above, so the last arm can only be
    // authenticationRequired.
    result.outcome.kind = kind == "emptyResults"       ? Kind::emptyResults
                          : kind == "selectorMismatch" ? Kind::selectorMismatch
                          : kind == "accessChallenge"  ? Kind::accessChallenge
                                                       : Kind::authenticationRequired;
    return result;
  }

  std::size_t skipped = 0;
  std::string_view first_problem;
  for (const auto& helper_card : envelope->result.cards) {
    auto card = check_card(helper_card, live);
    if (card) {
      result.outcome.cards.push_back(std::move(*card));
      continue;
    }
    // In a fixture the first failing card fails the whole search, with its message and the page
    // report.
    if (!live) {
      return failure(
          diagnostics::with_details(std::string(card.error()), std::move(result.diagnostics)));
    }
    // Only the first failing card's message is kept. For example, three bad links give "Ignored 3
    // invalid job links. " followed by that first message.
    if (skipped++ == 0) first_problem = card.error();
  }
  // Without a page report the count is dropped, and the result carries no note about the skipped
  // cards.
  if (skipped > 0 && result.diagnostics) {
    result.diagnostics->errorMessage =
        "Ignored " + std::to_string(skipped) + " invalid job links. " + std::string(first_problem);
  }
  // A live page with no accepted cards is treated as an unrecognised layout, even when the helper
  // sent searchCards with an empty list. A fixture with no cards stays searchCards.
  result.outcome.kind =
      live && result.outcome.cards.empty() ? Kind::selectorMismatch : Kind::searchCards;
  // Keeps the rule that only searchCards outcomes carry cards.
  if (result.outcome.kind != Kind::searchCards) result.outcome.cards.clear();
  return result;
}

Result<FixtureSearchResult> search_fixture(std::string_view scenario,
                                           const helper_runtime::Runner& runner) {
  // A runner failure is returned unchanged, and only a successful output is checked as a fixture
  // answer.
  auto output = runner(kFixtureSearchOperation, scenario, helper_runtime::kSearchOutputCap);
  if (!output) return std::unexpected(std::move(output.error()));
  return parse_protocol(*output, kExpectedFixtureSearch, /*live=*/false);
}

Result<FixtureSearchResult> run_authorized_live_search(seek_source::PreparedSearch search,
                                                       const helper_runtime::Runner& runner) {
  // The listing limit is the caller's business: every accepted card of the page comes back.
  auto output = runner(kLiveSearchOperation, search.url, helper_runtime::kSearchOutputCap);
  if (!output) return std::unexpected(std::move(output.error()));
  return parse_protocol(*output, kExpectedLiveSearch, /*live=*/true);
}

}  // namespace qep::fixture_search
