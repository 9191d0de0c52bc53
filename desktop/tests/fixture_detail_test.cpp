/*
 * Tests the job-detail path: the job-page address check, normalize_job turning a helper job into
 * Complete or Incomplete, parse_detail_protocol reading the helper's JSON envelope, and the two
 * fetch functions that drive an injected Runner. A Runner takes an operation name, an argument and
 * a byte cap. The hand-written runners here count or record their calls, while the fixture class
 * launches the fake helper for real and paces only the operations that is_paced reports. Error
 * texts are compared exactly, including the JSON text that wraps a message together with its
 * diagnostics report.
 */
#include "fixture_detail.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "diagnostics.hpp"
#include "fake_helper.hpp"
#include "qep/base/result.hpp"
#include "source_throttle.hpp"

namespace qep::fixture_detail {
namespace {

using testing::fake_launch;

// Kept as std::string copies so they can be compared directly with the error side of a Result
// through std::unexpected.
const std::string kInvalid(kInvalidDetailProtocol);
const std::string kIncompatible(kIncompatibleDetailProtocol);

// ---- job page addresses ----

TEST(CollectJobAddress, OnlyHttpsJobPagesOfTheJobBoard) {
  // Each row is an address and whether is_job_page_url accepts it.
  struct Case {
    const char* address;
    bool accepted;
  };
  // Accepted forms need https, one of the board's hosts in any letter case, and at most the
  // default port. A query and fragment may follow. The path must be exactly the job segment plus
  // ASCII digits, so a trailing slash, extra segment, percent-escape, capital or plural segment,
  // userinfo, trailing-dot host, other host or IP literal is refused.
  const Case cases[] = {
      {"https://www.seek.com.au/job/81234567", true},
      {"https://seek.com.au/job/1", true},
      {"https://au.seek.com/job/00102", true},
      {"https://www.seek.com.au/job/81234567?ref=search&x=1#top", true},
      {"https://WWW.SEEK.COM.AU/job/1", true},
      {"https://www.seek.com.au:443/job/1", true},
      {"https://www.seek.com.au/job/1/", false},
      {"https://www.seek.com.au/job/", false},
      {"https://www.seek.com.au/job", false},
      {"https://www.seek.com.au/job/12a4", false},
      {"https://www.seek.com.au/job/%31", false},
      {"https://www.seek.com.au/job/1/apply", false},
      {"https://www.seek.com.au/Job/1", false},
      {"https://www.seek.com.au/jobs/1", false},
      {"http://www.seek.com.au/job/1", false},
      {"https://www.seek.com.au:8443/job/1", false},
      {"https://user@www.seek.com.au/job/1", false},
      {"https://:pw@www.seek.com.au/job/1", false},
      {"https://www.seek.com.au./job/1", false},
      {"https://m.seek.com.au/job/1", false},
      {"https://seek.com/job/1", false},
      {"https://203.0.113.7/job/1", false},
      {"/job/1", false},
      {"not a url", false},
      {"", false},
  };
  // Streaming the address into the failure message shows which row broke.
  for (const auto& c : cases) EXPECT_EQ(is_job_page_url(c.address), c.accepted) << c.address;
}

// A refused address must fail with the fixed invalid-address text before any helper is launched,
// so the counter has to stay at zero.
TEST(CollectJobAddress, RejectedAddressRunsNoHelper) {
  int runs = 0;
  // The runner returns an empty success; the test relies on the counter rather than on this output
  // being read.
  const helper_runtime::Runner runner = [&](std::string_view, std::string_view, std::size_t) {
    ++runs;
    return Result<std::string>("");
  };
  EXPECT_EQ(fetch_live_detail("http://www.seek.com.au/job/1", runner),
            std::unexpected(std::string("Invalid SEEK Job URL.")));
  EXPECT_EQ(runs, 0);
}

// The runner records what it is handed and then fails, so the fetch returns the runner's own text
// unchanged without parsing anything.
TEST(CollectJobAddress, HelperGetsTheAddressAsGiven) {
  std::string seen_operation, seen_argument;
  std::size_t seen_cap = 0;
  const helper_runtime::Runner runner = [&](std::string_view operation, std::string_view argument,
                                            std::size_t cap) {
    seen_operation = operation;
    seen_argument = argument;
    seen_cap = cap;
    return Result<std::string>(std::unexpected("runner failed"));
  };
  // The address is deliberately mixed-case, with a default port, a query and a fragment. It passes
  // the check and must reach the helper exactly as typed, not normalised.
  EXPECT_EQ(fetch_live_detail("https://WWW.seek.com.au:443/job/7?a=b#c", runner),
            std::unexpected(std::string("runner failed")));
  EXPECT_EQ(seen_operation, "live-detail");
  EXPECT_EQ(seen_argument, "https://WWW.seek.com.au:443/job/7?a=b#c");
  // 327'680 is 320 × 1024 bytes, the same cap the fixture test OutputCapIs320KiB exercises through
  // the fake helper.
  EXPECT_EQ(seen_cap, 327'680u);
}

// ---- normalisation ----

HelperJob job_with(std::optional<std::string> title, std::optional<std::string> url,
                   std::string description) {
  // Only the three fields that normalize_job tests first are set; every other HelperJob field
  // keeps its default.
  HelperJob job;
  job.title = std::move(title);
  job.canonicalUrl = std::move(url);
  job.description = std::move(description);
  return job;
}

// The rules run in a fixed order: title, canonical address, blank description, then description
// size. Only the first failure is reported, so the first row lacks both a title and a description
// but yields missingTitle.
TEST(CollectNormalise, FirstFailingRuleDecides) {
  struct Case {
    const char* name;
    HelperJob job;
    IncompleteReason reason;
  };
  // A UTF-8 no-break space. The trimming also treats U+3000 and U+2028 as whitespace, so a title
  // or address made only of such characters counts as missing.
  const std::string nbsp = "\u00a0";
  // Any absolute http or https address passes the address rule here. Relative, ftp, mailto and
  // unparsable text are all reported as a missing canonical address, not as a separate reason.
  const Case cases[] = {
      {"no title, no description", job_with(std::nullopt, std::nullopt, ""),
       IncompleteReason::missingTitle},
      {"title of spaces and no-break spaces", job_with(" " + nbsp + "\u3000 ", "https://a.b/", "d"),
       IncompleteReason::missingTitle},
      {"no address", job_with("T", std::nullopt, "d"), IncompleteReason::missingCanonicalUrl},
      {"blank address", job_with("T", "\u2028 ", "d"), IncompleteReason::missingCanonicalUrl},
      {"relative address", job_with("T", "/job/1", "d"), IncompleteReason::missingCanonicalUrl},
      {"ftp address", job_with("T", "ftp://a.b/job/1", "d"), IncompleteReason::missingCanonicalUrl},
      {"not a url", job_with("T", "not a url", "d"), IncompleteReason::missingCanonicalUrl},
      {"mailto", job_with("T", "mailto:a@b.c", "d"), IncompleteReason::missingCanonicalUrl},
      {"blank description", job_with("T", "https://a.b/", " \n\t" + nbsp),
       IncompleteReason::missingDescription},
      {"description over the limit",
       job_with("T", "https://a.b/", std::string(kMaxDescriptionBytes + 1, 'x')),
       IncompleteReason::descriptionTooLarge},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_job(c.job), FixtureDetailOutcome(Incomplete{c.reason})) << c.name;
  }
}

// The byte limit applies after trimming. kMaxDescriptionBytes letters, padded with a no-break
// space and a space in front and a newline behind, still pass, and the stored description is the
// bare run of letters.
TEST(CollectNormalise, DescriptionIsMeasuredAfterTrimming) {
  const std::string at_limit(kMaxDescriptionBytes, 'x');
  const auto outcome = normalize_job(job_with("T", "https://a.b/", "\u00a0 " + at_limit + "\n"));
  const auto* complete = std::get_if<Complete>(&outcome);
  ASSERT_NE(complete, nullptr);
  EXPECT_EQ(complete->job.description, at_limit);

  // Multi-byte characters count in bytes: 131,073 two-byte letters are 262,146 bytes.
  std::string wide;
  // U+00E9 is two bytes in UTF-8, so the loop grows the string by two bytes per step.
  for (int i = 0; i < 131'073; ++i) wide += "\u00e9";
  EXPECT_EQ(normalize_job(job_with("T", "https://a.b/", wide)),
            FixtureDetailOutcome(Incomplete{IncompleteReason::descriptionTooLarge}));
}

// Every optional field is trimmed at its ends. Blank, empty and absent values all become null,
// while the double space inside the location survives. The source field comes out as "seek" even
// though HelperJob never sets it.
TEST(CollectNormalise, CleansEveryFieldOfACompleteJob) {
  HelperJob job = job_with("  Data Engineer\u3000", " HTTPS://Example.COM:443", "\n Duties \n");
  job.externalId = " 81234567 ";
  job.company = "   ";
  job.location = "Melbourne  VIC";
  job.employmentType = std::nullopt;
  job.salary = "";
  job.postedDate = " 2026-01-05";
  job.shortDescription = "\u00a0";
  const auto outcome = normalize_job(job);
  ASSERT_TRUE(std::holds_alternative<Complete>(outcome));
  // The comparison is on dumped text, so the key order written by to_json is part of what is
  // tested. The canonical address comes out with a lowercase scheme and host, no default port, and
  // a root path added.
  EXPECT_EQ(to_json(outcome).dump(),
            R"({"kind":"complete","job":{"source":"seek","externalId":"81234567",)"
            R"("canonicalUrl":"https://example.com/","title":"Data Engineer","company":null,)"
            R"("location":"Melbourne  VIC","employmentType":null,"salary":null,)"
            R"("postedDate":"2026-01-05","shortDescription":null,"description":"Duties"}})");
}

// Normalisation serialises the canonical address by the URL standard without limiting it to the
// job board. Other hosts and non-default ports are kept, while dot segments are resolved, the
// default port is dropped and a space in the query becomes %20.
TEST(CollectNormalise, CanonicalAddressIsSerialisedByTheUrlStandard) {
  const std::pair<const char*, const char*> cases[] = {
      {"HTTPS://WWW.SEEK.COM.AU:443", "https://www.seek.com.au/"},
      {"http://example.org:80/a/./b/../c?q=1 2#frag", "http://example.org/a/c?q=1%202#frag"},
      {"https://other.example/job/1?ref=x", "https://other.example/job/1?ref=x"},
      {"https://www.seek.com.au:8443/job/1", "https://www.seek.com.au:8443/job/1"},
  };
  for (const auto& [given, stored] : cases) {
    const auto outcome = normalize_job(job_with("T", given, "d"));
    const auto* complete = std::get_if<Complete>(&outcome);
    ASSERT_NE(complete, nullptr) << given;
    EXPECT_EQ(complete->job.canonical_url, stored);
  }
}

// required maps nullopt, the empty string and all-whitespace text to nullopt. Otherwise it trims
// only the ends, so an inner no-break space stays.
TEST(CollectNormalise, RequiredTrimsOnlyTheEnds) {
  EXPECT_EQ(required(std::nullopt), std::nullopt);
  EXPECT_EQ(required(""), std::nullopt);
  EXPECT_EQ(required(" \u00a0\u2028\u3000"), std::nullopt);
  EXPECT_EQ(required("\t a \u00a0 b \n"), "a \u00a0 b");
}

// Each outcome is written as a kind tag, plus the enum name as the reason for Incomplete. A result
// with no diagnostics writes diagnostics as null rather than leaving the key out.
TEST(CollectNormalise, OutcomesAsJson) {
  EXPECT_EQ(to_json(FixtureDetailOutcome(Incomplete{IncompleteReason::missingTitle})).dump(),
            R"({"kind":"incomplete","reason":"missingTitle"})");
  EXPECT_EQ(to_json(FixtureDetailOutcome(Incomplete{IncompleteReason::descriptionTooLarge})).dump(),
            R"({"kind":"incomplete","reason":"descriptionTooLarge"})");
  EXPECT_EQ(to_json(FixtureDetailOutcome(AccessChallenge{})).dump(),
            R"({"kind":"accessChallenge"})");
  EXPECT_EQ(
      to_json(FixtureDetailResult{.outcome = AuthenticationRequired{}, .diagnostics = {}}).dump(),
      R"({"outcome":{"kind":"authenticationRequired"},"diagnostics":null})");
}

// ---- reading the detail answer ----

std::string answer(const std::string& result, const std::string& extra = "",
                   const std::string& operation = "liveSeekDetail",
                   const std::string& version = "1") {
  // The envelope is built by plain concatenation. extra lands inside the object after result, so
  // it can add a diagnostics report or repeat a key. version is inserted raw so tests can send
  // text, negative or fractional values.
  return R"({"protocolVersion":)" + version + R"(,"operation":")" + operation + R"(","result":)" +
         result + extra + "}";
}

// The extra key inside job shows that unknown job keys are ignored. The missing externalId shows
// up later as nullopt.
const std::string kJob =
    R"({"kind":"jobDetail","job":{"title":"T","canonicalUrl":"https://www.seek.com.au/job/1",)"
    R"("description":"D","unknown":[1,2]}})";
// Begins with a comma so it can be passed as the extra part of answer.
const std::string kReport =
    R"(,"diagnostics":{"requestedUrl":"https://www.seek.com.au/job/1","stage":"jobDetail"})";

TEST(CollectDetailProtocol, AnswersThatAreRead) {
  // A trailing CRLF after the single JSON value is accepted.
  const auto complete = parse_detail_protocol(answer(kJob, kReport) + "\r\n", "liveSeekDetail");
  ASSERT_TRUE(complete.has_value()) << complete.error();
  const auto* job = std::get_if<Complete>(&complete->outcome);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->job.title, "T");
  EXPECT_EQ(job->job.external_id, std::nullopt);
  ASSERT_TRUE(complete->diagnostics.has_value());
  EXPECT_EQ(complete->diagnostics->stage, "jobDetail");

  struct Case {
    const char* name;
    std::string text;
    FixtureDetailOutcome outcome;
  };
  // Unknown keys are ignored even for non-job kinds, and a null diagnostics report reads the same
  // as an absent one. A null title is passed on to normalisation as missingTitle, while a missing
  // description is a protocol failure, as the next test shows.
  const Case cases[] = {
      {"access challenge with further keys",
       answer(R"({"kind":"accessChallenge","job":7,"code":null})"), AccessChallenge{}},
      {"sign-in demand", answer(R"({"kind":"authenticationRequired"})", R"(,"diagnostics":null)"),
       AuthenticationRequired{}},
      {"null title", answer(R"({"kind":"jobDetail","job":{"title":null,"description":"D"}})"),
       Incomplete{IncompleteReason::missingTitle}},
      {"blank description",
       answer(
           R"({"kind":"jobDetail","job":{"title":"T","canonicalUrl":"https://a.b","description":" "}})"),
       Incomplete{IncompleteReason::missingDescription}},
  };
  for (const auto& c : cases) {
    const auto result = parse_detail_protocol(c.text, "liveSeekDetail");
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
    EXPECT_EQ(result->outcome, c.outcome) << c.name;
    EXPECT_EQ(result->diagnostics, std::nullopt) << c.name;
  }
}

// Any malformed envelope, result or report yields kInvalid. kIncompatible is returned only when
// the envelope is well formed and the version or operation differs, and even then the result must
// be readable: version 2 with an unknown kind is invalid. Error kinds map their code to a message,
// and codes are case-sensitive, so an unrecognised spelling falls back to kHelperFailed.
TEST(CollectDetailProtocol, FailuresAndTheirTexts) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::string challenge = R"({"kind":"accessChallenge"})";
  // With a report, the selector-mismatch message is wrapped in a JSON object together with the
  // report. Every report field is written (null when absent, requestHeaders as an empty object),
  // with keys in alphabetical order.
  const Case cases[] = {
      {"not JSON", "this is not an answer", kInvalid},
      {"empty output", "", kInvalid},
      {"second value after the answer", answer(challenge) + "{}", kInvalid},
      {"version as text", answer(challenge, "", "liveSeekDetail", R"("1")"), kInvalid},
      {"negative version", answer(challenge, "", "liveSeekDetail", "-1"), kInvalid},
      {"version 1.0", answer(challenge, "", "liveSeekDetail", "1.0"), kInvalid},
      {"version past 32 bits", answer(challenge, "", "liveSeekDetail", "4294967297"), kInvalid},
      {"search kind", answer(R"({"kind":"searchCards","cards":[]})"), kInvalid},
      {"empty results kind", answer(R"({"kind":"emptyResults"})"), kInvalid},
      {"no kind", answer(R"({"job":{"description":"D"}})"), kInvalid},
      {"no job", answer(R"({"kind":"jobDetail"})"), kInvalid},
      {"null job", answer(R"({"kind":"jobDetail","job":null})"), kInvalid},
      {"no code", answer(R"({"kind":"error"})"), kInvalid},
      {"no description", answer(R"({"kind":"jobDetail","job":{"title":"T"}})"), kInvalid},
      {"null description", answer(R"({"kind":"jobDetail","job":{"description":null}})"), kInvalid},
      {"number title", answer(R"({"kind":"jobDetail","job":{"title":1,"description":"D"}})"),
       kInvalid},
      {"repeated job key",
       answer(R"({"kind":"jobDetail","job":{"description":"D","description":"E"}})"), kInvalid},
      {"repeated envelope key", answer(challenge, R"(,"operation":"liveSeekDetail")"), kInvalid},
      {"report without stage", answer(challenge, R"(,"diagnostics":{"requestedUrl":"u"})"),
       kInvalid},
      {"no operation", R"({"protocolVersion":1,"result":{"kind":"accessChallenge"}})", kInvalid},
      {"result is a text", answer(R"("accessChallenge")"), kInvalid},
      {"version 2", answer(challenge, "", "liveSeekDetail", "2"), kIncompatible},
      {"version 2 and unreadable", answer(R"({"kind":"nope"})", "", "liveSeekDetail", "2"),
       kInvalid},
      {"search operation", answer(challenge, "", "liveSeekSearch"), kIncompatible},
      {"fixture operation on a live page", answer(challenge, "", "fixtureDetail"), kIncompatible},
      {"selector mismatch without report", answer(R"({"kind":"error","code":"selector_mismatch"})"),
       "SEEK detail selector mismatch."},
      {"selector mismatch with report",
       answer(R"({"kind":"error","code":"selector_mismatch"})", kReport),
       R"({"diagnostics":{"bodyExcerpt":null,"configuredUserAgent":null,"engine":null,)"
       R"("errorMessage":null,"finalUrl":null,"helperPath":null,"matchedSignal":null,)"
       R"("requestHeaders":{},"requestedUrl":"https://www.seek.com.au/job/1","retryAfter":null,)"
       R"("stage":"jobDetail","status":null,"title":null},)"
       R"("message":"SEEK detail selector mismatch."})"},
      {"other code", answer(R"({"kind":"error","code":"navigation_timeout"})"),
       std::string(diagnostics::kNavigationTimeout)},
      {"code in other case", answer(R"({"kind":"error","code":"Selector_Mismatch"})"),
       std::string(diagnostics::kHelperFailed)},
  };
  // Every row must fail, and the expected text must match exactly.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_detail_protocol(c.text, "liveSeekDetail"), std::unexpected(c.expected))
        << c.name;
  }
}

// ---- against the fake helper ----

class CollectDetailHelper : public ::testing::Test {
 protected:
  // The manual clock lets the live-page test read back how long pacing slept, without real
  // waiting.
  base::ManualClock clock;
  source_throttle::Pacer pacer{clock, [] { return false; }};
  // Each call launches the fake helper once. Only operations that is_paced reports go through the
  // pacer, so fixture fetches never add to the clock's sleep total.
  helper_runtime::Runner runner = [this](std::string_view operation, std::string_view argument,
                                         std::size_t max_bytes) {
    // Captures the call's arguments by reference; this is safe only because the lambda runs within
    // the same call.
    auto once = [&] {
      return helper_runtime::execute(fake_launch(), operation, argument, max_bytes);
    };
    return helper_runtime::is_paced(operation) ? pacer.run(once) : once();
  };
};

// Fixture names select scenarios of the fake helper. The complete scenario returns a full job,
// plus a report whose requestedUrl is the fixture name behind a fixture: prefix.
TEST_F(CollectDetailHelper, FixturePages) {
  const auto complete = fetch_fixture_detail("complete", runner);
  ASSERT_TRUE(complete.has_value()) << complete.error();
  // Report fields the helper leaves out come back as null; the two request headers are those the
  // fake helper sends.
  EXPECT_EQ(to_json(*complete).dump(),
            R"({"outcome":{"kind":"complete","job":{"source":"seek","externalId":"81234567",)"
            R"("canonicalUrl":"https://www.seek.com.au/job/81234567",)"
            R"("title":"Senior Data Engineer","company":"Acme Analytics",)"
            R"("location":"Melbourne VIC","employmentType":"Full time",)"
            R"("salary":"$150,000 - $170,000","postedDate":"2026-01-05",)"
            R"("shortDescription":"Data pipelines",)"
            R"("description":"Build and run data pipelines for a growing team."}},)"
            R"("diagnostics":{"engine":"chromium","helperPath":null,"configuredUserAgent":null,)"
            R"("requestedUrl":"fixture:complete","finalUrl":null,"status":null,)"
            R"("retryAfter":null,"title":null,"stage":"jobDetail","matchedSignal":null,)"
            R"("requestHeaders":{"accept-language":"en-AU","user-agent":"QEP fake helper"},)"
            R"("bodyExcerpt":null,"errorMessage":null}})");

  // The optional scenario leaves company and salary out, and they must read as nullopt rather than
  // as empty text.
  const auto optional = fetch_fixture_detail("optional", runner);
  ASSERT_TRUE(optional.has_value());
  const auto& job = std::get<Complete>(optional->outcome).job;
  EXPECT_EQ(job.company, std::nullopt);
  EXPECT_EQ(job.salary, std::nullopt);

  EXPECT_EQ(fetch_fixture_detail("missingDescription", runner)->outcome,
            FixtureDetailOutcome(Incomplete{IncompleteReason::missingDescription}));
  EXPECT_EQ(fetch_fixture_detail("accessChallenge", runner)->outcome,
            FixtureDetailOutcome(AccessChallenge{}));
  EXPECT_EQ(fetch_fixture_detail("authenticationRequired", runner)->outcome,
            FixtureDetailOutcome(AuthenticationRequired{}));
  EXPECT_EQ(fetch_fixture_detail("selectorMismatch", runner),
            std::unexpected(std::string("SEEK detail selector mismatch.")));
  // A crashed helper surfaces the runtime's stopped-unexpectedly text, not a protocol error.
  EXPECT_EQ(fetch_fixture_detail("crash", runner),
            std::unexpected(std::string(helper_runtime::kStoppedUnexpectedly)));
  // Output that is not JSON is an invalid detail answer.
  EXPECT_EQ(fetch_fixture_detail("not-json", runner), std::unexpected(kInvalid));
}

// The cap is exact: a 327,680-byte answer is read in full, and one byte more is refused by the
// runtime with kOversizedResponse before parsing.
TEST_F(CollectDetailHelper, OutputCapIs320KiB) {
  // The padded answer is a search answer: read in full it is an invalid detail answer; one byte
  // over the cap never reaches the reader.
  EXPECT_EQ(fetch_fixture_detail("padded-327680", runner), std::unexpected(kInvalid));
  EXPECT_EQ(fetch_fixture_detail("padded-327681", runner),
            std::unexpected(std::string(helper_runtime::kOversizedResponse)));
}

TEST_F(CollectDetailHelper, LivePages) {
  // The fixture query parameter picks the fake helper's scenario. The stored canonical address
  // drops the query, and external_id is the digit run from the path.
  const auto page = fetch_live_detail("https://www.seek.com.au/job/42?fixture=job", runner);
  ASSERT_TRUE(page.has_value()) << page.error();
  const auto& job = std::get<Complete>(page->outcome).job;
  EXPECT_EQ(job.canonical_url, "https://www.seek.com.au/job/42");
  EXPECT_EQ(job.external_id, "42");
  // The report keeps the requested address exactly as given, query included.
  EXPECT_EQ(page->diagnostics->requestedUrl, "https://www.seek.com.au/job/42?fixture=job");

  const auto mismatch =
      fetch_live_detail("https://www.seek.com.au/job/42?fixture=selectorMismatch", runner);
  // A mismatch that carries a report fails with the JSON-wrapped message rather than with the
  // plain text.
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_TRUE(mismatch.error().starts_with(R"({"diagnostics":{)")) << mismatch.error();
  EXPECT_TRUE(mismatch.error().ends_with(R"("message":"SEEK detail selector mismatch."})"));

  // Live pages are paced: the second run waited for its turn.
  EXPECT_EQ(clock.total_slept(), std::chrono::seconds(2));
}

}  // namespace
}  // namespace qep::fixture_detail
