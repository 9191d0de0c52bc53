/*
 * Tests the diagnostics module, which builds user-facing failure texts and reads the browser
 * helper's reports. with_details attaches a BrowserDiagnostics report to a message as JSON, with
 * the keys of every object sorted, while to_json keeps the report's declared field order.
 * parse_helper_output checks the helper's raw answer strictly, and read_diagnostics turns the
 * parsed JSON into a report, refusing any field of the wrong type or range. helper_error maps
 * helper error codes to fixed texts. classify sorts any failure text, including a with_details
 * text, into a DiagnosticCategory.
 */
#include "diagnostics.hpp"

#include <gtest/gtest.h>

#include "fixture_search.hpp"
#include "helper_runtime.hpp"

namespace qep::diagnostics {
namespace {

using browser_diagnostics::Json;
using browser_diagnostics::parse_helper_output;
using browser_diagnostics::read_diagnostics;

// Only stage and requestedUrl are set, the two fields read_diagnostics cannot do without (see the
// refused inputs in ReadsReports).
BrowserDiagnostics minimal() {
  BrowserDiagnostics report;
  report.requestedUrl = "https://au.seek.com/jobs?keywords=nurse";
  report.stage = "searchResults";
  return report;
}

TEST(Diagnostics, WithDetailsSortsEveryObject) {
  // Without a report the message is returned as it is, not wrapped in JSON.
  EXPECT_EQ(with_details("Plain \"text\".", std::nullopt), "Plain \"text\".");

  EXPECT_EQ(
      with_details("m", minimal()),
      R"({"diagnostics":{"bodyExcerpt":null,"configuredUserAgent":null,"engine":null,)"
      R"("errorMessage":null,"finalUrl":null,"helperPath":null,"matchedSignal":null,)"
      R"("requestHeaders":{},"requestedUrl":"https://au.seek.com/jobs?keywords=nurse",)"
      R"("retryAfter":null,"stage":"searchResults","status":null,"title":null},"message":"m"})");

  // Header names are compared exactly, so "Accept" and "accept" are both kept and sort by byte,
  // capital first. The é is written as raw UTF-8, while the quotes and newline are escaped.
  auto full = minimal();
  full.status = 429;
  full.title = "Caf\u00e9 \"jobs\"\n";
  full.requestHeaders = {{"user-agent", "QEP"}, {"Accept", "text/html"}, {"accept", "*/*"}};
  EXPECT_EQ(with_details("Line one\nLine two", full),
            R"({"diagnostics":{"bodyExcerpt":null,"configuredUserAgent":null,"engine":null,)"
            R"("errorMessage":null,"finalUrl":null,"helperPath":null,"matchedSignal":null,)"
            R"("requestHeaders":{"Accept":"text/html","accept":"*/*","user-agent":"QEP"},)"
            R"("requestedUrl":"https://au.seek.com/jobs?keywords=nurse","retryAfter":null,)"
            R"("stage":"searchResults","status":429,"title":"Caf)"
            "\u00e9"
            R"( \"jobs\"\n"},"message":"Line one\nLine two"})");
}

TEST(Diagnostics, WritesReportsInDeclaredOrder) {
  auto report = minimal();
  report.requestHeaders = {{"b", "2"}, {"a", "1"}};
  report.engine = "chromium";
  // The report's fields follow their declared order, but the headers come out sorted, a before b.
  EXPECT_EQ(browser_diagnostics::to_json(report).dump(),
            R"({"engine":"chromium","helperPath":null,"configuredUserAgent":null,)"
            R"("requestedUrl":"https://au.seek.com/jobs?keywords=nurse","finalUrl":null,)"
            R"("status":null,"retryAfter":null,"title":null,"stage":"searchResults",)"
            R"("matchedSignal":null,"requestHeaders":{"a":"1","b":"2"},"bodyExcerpt":null,)"
            R"("errorMessage":null})");
}

TEST(Diagnostics, ReadsReports) {
  // A text that fails to parse gives read_diagnostics a null Json, so the read still runs and
  // fails.
  const auto read = [](std::string_view text) {
    auto json = parse_helper_output(text);
    EXPECT_TRUE(json.has_value()) << text;
    return read_diagnostics(json.value_or(Json()));
  };
  // Unknown keys such as "extra" are ignored, and a null status counts as absent.
  auto plain = read(R"({"stage":"s","requestedUrl":"u","extra":[1],"status":null})");
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->requestHeaders.empty());
  EXPECT_FALSE(plain->status.has_value());

  // 65535 is accepted; headers are held in sorted order, so "a" comes first.
  auto full = read(R"({"stage":"s","requestedUrl":"u","status":65535,"title":null,)"
                   R"("requestHeaders":{"b":"2","a":"1"}})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->status, 65535);
  EXPECT_EQ(full->requestHeaders.begin()->first, "a");

  // Refused: a missing stage or URL, a wrong type, null headers or a null header value, a status
  // outside 0 to 65535 or written as a float or a string, a wrong-typed title, and a top-level
  // array.
  for (const auto* bad :
       {R"({"requestedUrl":"u"})", R"({"stage":"s"})", R"({"stage":1,"requestedUrl":"u"})",
        R"({"stage":"s","requestedUrl":"u","requestHeaders":null})",
        R"({"stage":"s","requestedUrl":"u","requestHeaders":{"a":null}})",
        R"({"stage":"s","requestedUrl":"u","status":70000})",
        R"({"stage":"s","requestedUrl":"u","status":-1})",
        R"({"stage":"s","requestedUrl":"u","status":200.0})",
        R"({"stage":"s","requestedUrl":"u","status":"200"})",
        R"({"stage":"s","requestedUrl":"u","title":5})", R"(["u","s"])"}) {
    EXPECT_FALSE(read(bad).has_value()) << bad;
  }
}

TEST(Diagnostics, HelperAnswerParsing) {
  // Whitespace around the single value, including CR, LF and tab, is accepted.
  EXPECT_TRUE(parse_helper_output(" {\"a\":1}\r\n\t").has_value());
  // Refused: a second value, a repeated key at any depth, a leading byte-order mark, a trailing
  // NUL (the length 8 includes it), empty text and unclosed text.
  for (std::string_view bad :
       {std::string_view("{\"a\":1} {}"), std::string_view("{\"a\":1,\"a\":2}"),
        std::string_view("{\"x\":{\"a\":1,\"a\":2}}"), std::string_view("\xEF\xBB\xBF{}"),
        std::string_view("{\"a\":1}\0", 8), std::string_view(""), std::string_view("{\"a\":1")}) {
    EXPECT_FALSE(parse_helper_output(bad).has_value()) << bad;
  }
  // 200 nested arrays are refused, so nesting is limited to less than 200 levels.
  EXPECT_FALSE(parse_helper_output(std::string(200, '[') + std::string(200, ']')).has_value());

  // A header named twice in the report keeps its later value; elsewhere repeats are refused.
  const auto answer = parse_helper_output(
      R"({"diagnostics":{"requestHeaders":{"accept":"a","accept":"b"},"stage":"s"}})");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["diagnostics"]["requestHeaders"]["accept"], "b");
  EXPECT_FALSE(parse_helper_output(R"({"result":{"requestHeaders":{"a":"1","a":"2"}}})"));
}

TEST(Diagnostics, HelperErrorMessages) {
  EXPECT_EQ(helper_error("helper_timeout"),
            "The local browser helper timed out after 30 seconds. Retry the collection.");
  EXPECT_EQ(helper_error("navigation_timeout"),
            "Browser navigation timed out after 15 seconds. Retry the collection.");
  EXPECT_EQ(helper_error("selector_mismatch"),
            "QEP could not recognize the page layout. Update QEP and try again.");
  EXPECT_EQ(helper_error("chromium_startup_failed"), kChromiumStartupFailed);
  EXPECT_EQ(helper_error("lightpanda_startup_failed"), kLightpandaStartupFailed);
  // Codes are matched exactly and case-sensitively; empty, differently cased or unknown codes all
  // get the generic text.
  for (const auto* other : {"", "Helper_Timeout", "SELECTOR_MISMATCH", "unknown_fixture"}) {
    EXPECT_EQ(helper_error(other),
              "The local browser helper failed. Check browser readiness and try again.");
  }
}

TEST(Diagnostics, ClassifiesFailureTexts) {
  using C = DiagnosticCategory;
  // Runtime, fixture and diagnostics texts each map to a category. The empty text falls into
  // helperProcessFailure, and a plain lowercase phrase is enough for incompatibleProtocol.
  const std::vector<std::pair<std::string, C>> cases{
      {std::string(kNavigationTimeout), C::navigationTimeout},
      {std::string(helper_runtime::kTimedOut), C::helperTimeout},
      {helper_error("helper_timeout"), C::helperTimeout},
      {std::string(helper_runtime::kInvalidResponse), C::malformedProtocol},
      {std::string(helper_runtime::kOversizedResponse), C::malformedProtocol},
      {std::string(fixture_search::kIncompatibleProtocol), C::incompatibleProtocol},
      {std::string(kLightpandaStartupFailed), C::lightpandaStartupFailure},
      {std::string(kSelectorMismatch), C::selectorMismatch},
      {std::string(kChromiumStartupFailed), C::helperProcessFailure},
      {std::string(kHelperFailed), C::helperProcessFailure},
      {std::string(helper_runtime::kStartFailed), C::helperProcessFailure},
      {std::string(helper_runtime::kStoppedUnexpectedly), C::helperProcessFailure},
      {"", C::helperProcessFailure},
      {"incompatible protocol response", C::incompatibleProtocol},
      // The report inside a with_details text is searched too.
      {with_details("Something failed.",
                    [] {
                      auto r = minimal();
                      r.errorMessage = "navigation timed out";
                      return r;
                    }()),
       C::navigationTimeout},
  };
  for (const auto& [text, category] : cases) {
    EXPECT_EQ(classify(text), category) << text;
  }
  // category_name gives the enumerator's own spelling.
  EXPECT_EQ(category_name(C::navigationTimeout), "navigationTimeout");
  EXPECT_EQ(category_name(C::sqliteFailure), "sqliteFailure");
}

}  // namespace
}  // namespace qep::diagnostics
