/*
 * Tests the search side: parse_protocol reading an envelope against an expected operation, card
 * checks, writing results with to_json, and search_fixture and run_authorized_live_search against
 * the fake helper. The third argument of parse_protocol switches card handling. With false, the
 * first bad card fails the whole answer. With true, bad cards are dropped and counted in the
 * report's message, and a list left empty becomes selectorMismatch. Live cards must be job-board
 * job pages, re-serialised by the URL standard, while fixture cards may use any http or https
 * address.
 */
#include "fixture_search.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "diagnostics.hpp"
#include "fake_helper.hpp"
#include "qep/base/result.hpp"
#include "source_throttle.hpp"

namespace qep::fixture_search {
namespace {

using testing::fake_launch;

using Kind = FixtureSearchOutcome::Kind;
using Expected = Result<FixtureSearchResult>;

// String copies so they compare directly with Result error texts.
const std::string kInvalid(kInvalidProtocol);
const std::string kIncompatible(kIncompatibleProtocol);

// The version is fixed at 1. extra is appended inside the object after result, which lets tests
// add a report or repeat a key.
std::string answer(std::string_view operation, std::string_view result,
                   std::string_view extra = "") {
  return R"({"protocolVersion":1,"operation":")" + std::string(operation) + R"(","result":)" +
         std::string(result) + std::string(extra) + "}";
}

// Each address goes through a JSON dump so whitespace and newlines survive as valid JSON strings.
// The optional report carries its own errorMessage, so tests can see whether a skip note replaced
// it.
std::string live_cards(const std::vector<std::string>& urls, bool with_report = true) {
  std::string cards;
  for (const auto& url : urls) {
    if (!cards.empty()) cards += ",";
    cards += R"({"title":"T","url":)" + browser_diagnostics::Json(url).dump() + "}";
  }
  return answer(kExpectedLiveSearch, R"({"kind":"searchCards","cards":[)" + cards + "]}",
                with_report ? R"(,"diagnostics":{"requestedUrl":"u","stage":"s",)"
                              R"("errorMessage":"helper's own"})"
                            : "");
}

// One trailing newline is accepted, but a second value or a leading UTF-8 byte-order mark is not.
// A quoted or over-32-bit version is invalid. Version 2 is incompatible only while the result is
// still readable, and a different expected operation is incompatible. Detail kinds, duplicate
// keys, a null title, a missing url, a report without requestedUrl, a non-object report, a missing
// version or a non-object top level are all invalid.
TEST(FixtureSearch, EnvelopeRules) {
  const auto empty = answer(kExpectedFixtureSearch, R"({"kind":"emptyResults"})");
  struct Case {
    std::string text;
    std::string_view operation;
    std::optional<std::string> error;  // nullopt: read
  };
  const std::vector<Case> cases{
      {empty, kExpectedFixtureSearch, std::nullopt},
      {empty + "\n", kExpectedFixtureSearch, std::nullopt},
      {empty + "{}", kExpectedFixtureSearch, kInvalid},
      {"\xEF\xBB\xBF" + empty, kExpectedFixtureSearch, kInvalid},
      {R"({"protocolVersion":"1","operation":"fixtureSearch","result":{"kind":"emptyResults"}})",
       kExpectedFixtureSearch, kInvalid},
      {R"({"protocolVersion":2,"operation":"fixtureSearch","result":{"kind":"emptyResults"}})",
       kExpectedFixtureSearch, kIncompatible},
      {R"({"protocolVersion":4294967297,"operation":"fixtureSearch","result":{"kind":"emptyResults"}})",
       kExpectedFixtureSearch, kInvalid},
      {R"({"protocolVersion":2,"operation":"fixtureSearch","result":{"kind":"jobDetail"}})",
       kExpectedFixtureSearch, kInvalid},
      {empty, kExpectedLiveSearch, kIncompatible},
      {answer(kExpectedFixtureSearch, R"({"kind":"jobDetail","job":{}})"), kExpectedFixtureSearch,
       kInvalid},
      {answer(kExpectedFixtureSearch, R"({"kind":"searchCards"})"), kExpectedFixtureSearch,
       kInvalid},
      {answer(kExpectedFixtureSearch, R"({"cards":[]})"), kExpectedFixtureSearch, kInvalid},
      {answer(kExpectedFixtureSearch, R"({"kind":"error"})"), kExpectedFixtureSearch, kInvalid},
      {answer(kExpectedFixtureSearch, R"({"kind":"emptyResults","kind":"emptyResults"})"),
       kExpectedFixtureSearch, kInvalid},
      {answer(kExpectedFixtureSearch,
              R"({"kind":"searchCards","cards":[{"title":null,"url":"x"}]})"),
       kExpectedFixtureSearch, kInvalid},
      {answer(kExpectedFixtureSearch, R"({"kind":"searchCards","cards":[{"title":"t"}]})"),
       kExpectedFixtureSearch, kInvalid},
      {answer(kExpectedFixtureSearch, R"({"kind":"emptyResults"})",
              R"(,"diagnostics":{"stage":"s"})"),
       kExpectedFixtureSearch, kInvalid},
      {answer(kExpectedFixtureSearch, R"({"kind":"emptyResults"})", R"(,"diagnostics":[])"),
       kExpectedFixtureSearch, kInvalid},
      {R"({"operation":"fixtureSearch","result":{"kind":"emptyResults"}})", kExpectedFixtureSearch,
       kInvalid},
      {"[]", kExpectedFixtureSearch, kInvalid},
  };
  for (const auto& c : cases) {
    // false selects fixture handling; every row here uses fixture search.
    const auto result = parse_protocol(c.text, c.operation, false);
    if (c.error) {
      EXPECT_EQ(result, std::unexpected(*c.error)) << c.text;
    } else {
      EXPECT_TRUE(result.has_value()) << c.text;
    }
  }
}

// Unknown keys are tolerated in both result and report, and an emptyResults result ignores any
// cards key it carries.
TEST(FixtureSearch, OutcomesAndErrors) {
  const std::string report = R"(,"diagnostics":{"requestedUrl":"u","stage":"s","unknown":1})";
  auto extra = parse_protocol(
      answer(kExpectedFixtureSearch, R"({"kind":"emptyResults","cards":5,"x":null})", report),
      kExpectedFixtureSearch, false);
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(extra->outcome.kind, Kind::emptyResults);
  ASSERT_TRUE(extra->diagnostics.has_value());
  EXPECT_EQ(extra->diagnostics->stage, "s");

  // In live mode the three non-card kinds read as outcomes, not errors, and stay without
  // diagnostics when no report is sent.
  for (auto [name, kind] : {std::pair{"selectorMismatch", Kind::selectorMismatch},
                            std::pair{"accessChallenge", Kind::accessChallenge},
                            std::pair{"authenticationRequired", Kind::authenticationRequired}}) {
    auto read =
        parse_protocol(answer(kExpectedLiveSearch, R"({"kind":")" + std::string(name) + R"("})"),
                       kExpectedLiveSearch, true);
    ASSERT_TRUE(read.has_value()) << name;
    EXPECT_EQ(read->outcome.kind, kind);
    EXPECT_FALSE(read->diagnostics.has_value());
  }

  // An error kind becomes the helper_error text for its code. When a report is present,
  // with_details wraps that text with the report, and the report's unknown key is dropped, as
  // expected_report shows.
  EXPECT_EQ(parse_protocol(answer(kExpectedFixtureSearch, R"({"kind":"error","code":"x"})"),
                           kExpectedFixtureSearch, false),
            std::unexpected(diagnostics::helper_error("x")));
  browser_diagnostics::BrowserDiagnostics expected_report;
  expected_report.requestedUrl = "u";
  expected_report.stage = "s";
  EXPECT_EQ(parse_protocol(answer(kExpectedFixtureSearch,
                                  R"({"kind":"error","code":"selector_mismatch"})", report),
                           kExpectedFixtureSearch, false),
            std::unexpected(diagnostics::with_details(
                diagnostics::helper_error("selector_mismatch"), expected_report)));
}

// Fixture cards are trimmed field by field, and blank optional fields become nullopt. The address
// may carry userinfo and a non-default port.
TEST(FixtureSearch, FixtureCardRules) {
  const auto cards = [](std::string list, bool report) {
    return answer(kExpectedFixtureSearch, R"({"kind":"searchCards","cards":[)" + list + "]}",
                  report ? R"(,"diagnostics":{"requestedUrl":"u","stage":"s"})" : "");
  };
  auto accepted = parse_protocol(
      cards(R"({"title":" A ","url":"http://user@localhost:8080/x","externalId":"  ",)"
            R"("company":" Acme ","location":"","shortDescription":null})",
            false),
      kExpectedFixtureSearch, false);
  ASSERT_TRUE(accepted.has_value());
  ASSERT_EQ(accepted->outcome.cards.size(), 1u);
  EXPECT_EQ(accepted->outcome.cards[0], (SearchCard{.source = "seek",
                                                    .externalId = std::nullopt,
                                                    .url = "http://user@localhost:8080/x",
                                                    .title = "A",
                                                    .company = "Acme",
                                                    .location = std::nullopt,
                                                    .shortDescription = std::nullopt}));

  // An empty card list stays searchCards in fixture mode, unlike live mode where it turns into
  // selectorMismatch.
  auto none = parse_protocol(cards("", false), kExpectedFixtureSearch, false);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->outcome.kind, Kind::searchCards);
  EXPECT_TRUE(none->outcome.cards.empty());

  // Within a card the title is checked and then the address; either failure rejects the whole
  // fixture answer with its own message.
  EXPECT_EQ(parse_protocol(cards(R"({"title":"A","url":"ftp://seek.com.au/job/1"})", false),
                           kExpectedFixtureSearch, false),
            std::unexpected(std::string("The search card has an invalid URL.")));
  EXPECT_EQ(parse_protocol(cards(R"({"title":"   ","url":"https://seek.com.au/job/1"})", false),
                           kExpectedFixtureSearch, false),
            std::unexpected(std::string("The search card has no title.")));
  // With two bad cards, the first card's reason is reported, and the report turns the error into
  // the JSON-wrapped form.
  const auto with_report =
      parse_protocol(cards(R"({"title":"A","url":"/relative"},{"title":"","url":"x"})", true),
                     kExpectedFixtureSearch, false);
  ASSERT_FALSE(with_report.has_value());
  EXPECT_TRUE(with_report.error().starts_with(R"({"diagnostics":{)")) << with_report.error();
  EXPECT_TRUE(with_report.error().ends_with(R"("message":"The search card has an invalid URL."})"));
}

// Live addresses follow the same job-page rule as the detail check, after trimming surrounding
// whitespace. They are then re-serialised: lowercase host, default port dropped, a space in the
// query escaped. A single refused card leaves nothing, so the outcome becomes selectorMismatch
// with a note.
TEST(FixtureSearch, LiveCardRules) {
  struct Case {
    std::string url;
    std::optional<std::string> serialised;  // nullopt: skipped
  };
  const std::vector<Case> cases{
      {"https://www.seek.com.au/job/81234567", "https://www.seek.com.au/job/81234567"},
      {"https://seek.com.au/job/1", "https://seek.com.au/job/1"},
      {"https://AU.SEEK.COM/job/00123?ref=a b#top", "https://au.seek.com/job/00123?ref=a%20b#top"},
      {"https://www.seek.com.au:443/job/5", "https://www.seek.com.au/job/5"},
      {"  https://www.seek.com.au/job/5\n", "https://www.seek.com.au/job/5"},
      {"http://www.seek.com.au/job/1", std::nullopt},
      {"https://www.seek.com.au:8443/job/1", std::nullopt},
      {"https://user@www.seek.com.au/job/1", std::nullopt},
      {"https://:secret@www.seek.com.au/job/1", std::nullopt},
      {"https://example.com/job/1", std::nullopt},
      {"https://www.seek.com.au./job/1", std::nullopt},
      {"https://203.0.113.9/job/1", std::nullopt},
      {"https://www.seek.com.au/jobs/1", std::nullopt},
      {"https://www.seek.com.au/job/", std::nullopt},
      {"https://www.seek.com.au/job", std::nullopt},
      {"https://www.seek.com.au/job/12a", std::nullopt},
      {"https://www.seek.com.au/job/1/", std::nullopt},
      {"https://www.seek.com.au/job/1/apply", std::nullopt},
      {"https://www.seek.com.au/job/%31", std::nullopt},
      {"ftp://www.seek.com.au/job/1", std::nullopt},
      {"www.seek.com.au/job/1", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = parse_protocol(live_cards({c.url}), kExpectedLiveSearch, true);
    ASSERT_TRUE(result.has_value()) << c.url;
    if (c.serialised) {
      ASSERT_EQ(result->outcome.kind, Kind::searchCards) << c.url;
      ASSERT_EQ(result->outcome.cards.size(), 1u);
      EXPECT_EQ(result->outcome.cards[0].url, *c.serialised);
      // When no card is dropped, the helper's own errorMessage is kept untouched.
      EXPECT_EQ(result->diagnostics->errorMessage, "helper's own");
    } else {
      EXPECT_EQ(result->outcome.kind, Kind::selectorMismatch) << c.url;
      EXPECT_EQ(result->diagnostics->errorMessage,
                "Ignored 1 invalid job links. The search card has an invalid URL.");
    }
  }
}

// Two of five addresses fail the job-page rule. The three that pass are kept and the note counts
// the two that were dropped.
TEST(FixtureSearch, LiveSkipsBadCardsAndNotesThem) {
  const auto result =
      parse_protocol(live_cards({"https://www.seek.com.au/job/1", "http://www.seek.com.au/job/2",
                                 "https://www.seek.com.au/job/3", "https://example.com/job/4",
                                 "https://au.seek.com/job/5"}),
                     kExpectedLiveSearch, true);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->outcome.cards.size(), 3u);
  EXPECT_EQ(result->diagnostics->errorMessage,
            "Ignored 2 invalid job links. The search card has an invalid URL.");

  // Both cards are bad, so both are counted. The reason named is the first card's blank title,
  // which is checked before its address.
  const auto blank_title = parse_protocol(
      answer(kExpectedLiveSearch,
             R"({"kind":"searchCards","cards":[{"title":" ","url":"x"},{"title":"A","url":"y"}]})",
             R"(,"diagnostics":{"requestedUrl":"u","stage":"s"})"),
      kExpectedLiveSearch, true);
  ASSERT_TRUE(blank_title.has_value());
  EXPECT_EQ(blank_title->outcome.kind, Kind::selectorMismatch);
  EXPECT_EQ(blank_title->diagnostics->errorMessage,
            "Ignored 2 invalid job links. The search card has no title.");

  // Without a report there is nowhere to write the skip note, so diagnostics stay absent.
  const auto no_report =
      parse_protocol(live_cards({"http://x/job/1"}, false), kExpectedLiveSearch, true);
  ASSERT_TRUE(no_report.has_value());
  EXPECT_FALSE(no_report->diagnostics.has_value());

  // An empty live list becomes selectorMismatch, but nothing was dropped, so the helper's message
  // is left as it is.
  const auto empty = parse_protocol(live_cards({}), kExpectedLiveSearch, true);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->outcome.kind, Kind::selectorMismatch);
  EXPECT_EQ(empty->diagnostics->errorMessage, "helper's own");
}

// Absent optional fields are written as null. Kinds other than searchCards leave out the cards
// key, and an empty report is written as null.
TEST(FixtureSearch, WritesResults) {
  FixtureSearchResult result;
  result.outcome.cards.push_back(SearchCard{.source = "seek",
                                            .externalId = "1",
                                            .url = "https://au.seek.com/job/1",
                                            .title = "T",
                                            .company = std::nullopt,
                                            .location = "Perth",
                                            .shortDescription = std::nullopt});
  EXPECT_EQ(to_json(result).dump(),
            R"({"outcome":{"kind":"searchCards","cards":[{"source":"seek","externalId":"1",)"
            R"("url":"https://au.seek.com/job/1","title":"T","company":null,"location":"Perth",)"
            R"("shortDescription":null}]},"diagnostics":null})");
  FixtureSearchResult challenge{.outcome = {.kind = Kind::accessChallenge, .cards = {}},
                                .diagnostics = std::nullopt};
  EXPECT_EQ(to_json(challenge).dump(),
            R"({"outcome":{"kind":"accessChallenge"},"diagnostics":null})");
}

// ---- against the fake helper ----

class FakeHelperSearch : public ::testing::Test {
 protected:
  base::ManualClock clock;
  // The pacer shares the manual clock so retries and waits are recorded, not slept.
  source_throttle::Pacer pacer{clock};
  // Fixture operations run directly, live ones through a pacer on the manual clock.
  helper_runtime::Runner runner = [this](std::string_view operation, std::string_view argument,
                                         std::size_t max_bytes) {
    auto once = [&] {
      return helper_runtime::execute(fake_launch(), operation, argument, max_bytes);
    };
    return helper_runtime::is_paced(operation) ? pacer.run(once) : once();
  };
};

// The second fixture card keeps its userinfo, port and query. The error scenario's text is wrapped
// with its report yet still classifies as a navigation timeout.
TEST_F(FakeHelperSearch, FixtureScenarios) {
  const auto cards = search_fixture("cards", runner);
  ASSERT_TRUE(cards.has_value()) << cards.error();
  ASSERT_EQ(cards->outcome.cards.size(), 2u);
  EXPECT_EQ(cards->outcome.cards[0].title, "Data Analyst");
  EXPECT_EQ(cards->outcome.cards[0].shortDescription, "Work with data.");
  EXPECT_EQ(cards->outcome.cards[1].url, "http://user@localhost:8080/job/2?x=1");
  EXPECT_EQ(cards->outcome.cards[1].externalId, std::nullopt);
  ASSERT_TRUE(cards->diagnostics.has_value());
  EXPECT_EQ(cards->diagnostics->requestHeaders.size(), 2u);

  EXPECT_EQ(search_fixture("accessChallenge", runner)->outcome.kind, Kind::accessChallenge);
  EXPECT_EQ(search_fixture("incompatible", runner), std::unexpected(kIncompatible));
  EXPECT_EQ(search_fixture("crash", runner),
            std::unexpected(std::string(helper_runtime::kStoppedUnexpectedly)));
  EXPECT_EQ(search_fixture("not-json", runner), std::unexpected(kInvalid));
  const auto error = search_fixture("error", runner);
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(diagnostics::classify(error.error()),
            diagnostics::DiagnosticCategory::navigationTimeout);
  EXPECT_TRUE(error.error().starts_with(R"({"diagnostics":)"));

  // The search cap is 65,536 bytes: an answer of exactly that size is read, one more is not.
  EXPECT_TRUE(search_fixture("padded-65536", runner).has_value());
  EXPECT_EQ(search_fixture("padded-65537", runner),
            std::unexpected(std::string(helper_runtime::kOversizedResponse)));
}

TEST_F(FakeHelperSearch, LiveSearch) {
  // The prepared query carries the address that the report's requestedUrl must echo back.
  const auto prepared = seek_source::prepare_query_search("nurse", "Perth", 10, std::nullopt);
  ASSERT_TRUE(prepared.has_value());
  const auto page = run_authorized_live_search(*prepared, runner);
  ASSERT_TRUE(page.has_value()) << page.error();
  ASSERT_EQ(page->outcome.kind, Kind::searchCards);
  ASSERT_EQ(page->outcome.cards.size(), 3u);
  // A kept live card keeps its query and fragment after re-serialisation.
  EXPECT_EQ(page->outcome.cards[1].url, "https://au.seek.com/job/00102?ref=search#top");
  EXPECT_EQ(page->outcome.cards[2].location, "Sydney NSW");
  EXPECT_EQ(page->diagnostics->requestedUrl, prepared->url);
  EXPECT_EQ(page->diagnostics->errorMessage,
            "Ignored 2 invalid job links. The search card has an invalid URL.");

  // The listing limit is not applied by the search.
  const auto many = run_authorized_live_search(
      *seek_source::prepare_query_search("many", "", 10, std::nullopt), runner);
  ASSERT_TRUE(many.has_value());
  // Thirty cards come back even though the query was prepared with 10.
  EXPECT_EQ(many->outcome.cards.size(), 30u);

  // When every card is dropped the answer is still read, as selectorMismatch rather than as an
  // error.
  const auto all_bad = run_authorized_live_search(
      *seek_source::prepare_query_search("all-bad", "", 10, std::nullopt), runner);
  ASSERT_TRUE(all_bad.has_value());
  EXPECT_EQ(all_bad->outcome.kind, Kind::selectorMismatch);

  // A helper that answers under another operation name is incompatible.
  EXPECT_EQ(
      run_authorized_live_search(
          *seek_source::prepare_query_search("wrong-operation", "", 10, std::nullopt), runner),
      std::unexpected(kIncompatible));
  // The rate-limited scenario ends with the throttle's retries-exhausted text once its bounded
  // retries run out.
  EXPECT_EQ(run_authorized_live_search(
                *seek_source::prepare_query_search("rate-limited", "", 10, std::nullopt), runner),
            std::unexpected(std::string(source_throttle::kBoundedRetriesExhausted)));
}

}  // namespace
}  // namespace qep::fixture_search
