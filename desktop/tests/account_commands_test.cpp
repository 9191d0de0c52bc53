// The scan service account and health commands, driven through the real command table and
// dispatcher on the headless backend, against the fake scan service and a real database.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "collection_slot.hpp"
#include "command_shell.hpp"
#include "desktop_store.hpp"
#include "job_reviews/review_store.hpp"
#include "job_reviews/scan_client.hpp"
#include "job_scan_profiles.hpp"
#include "lib.hpp"
#include "qep/testing/fake_scan_service.hpp"
#include "saved_job.hpp"

namespace qep {
namespace {

namespace fs = std::filesystem;
using host::OrderedJson;

using testing::err;
using testing::NoDataFolder;
using testing::ScopedEnv;
using testing::TempDir;
using Shell = testing::CommandShell;
using qep::testing::FakeScanService;
using qep::testing::ScriptedAnswer;

// The expected reply for a usage failure: the error form of the fixed prefix followed by the error
// code.
std::string usage_error(std::string_view code) {
  return err("Usage unavailable: " + std::string(code));
}
std::string quota_error(std::string_view code) {
  return err("Job Scan quota unavailable: " + std::string(code));
}

// Members are built in declaration order. The fake service exists before its URL goes into
// QEP_API_URL, and the shell is created after that variable is set.
class CmdAccount : public ::testing::Test {
 protected:
  // The same folder the shell was given, so the database opened by the tests is the one the
  // commands use.
  fs::path data() const { return temp_.path() / "data"; }

  TempDir temp_;
  FakeScanService service_;
  ScopedEnv api_{"QEP_API_URL", service_.url("/")};
  Shell shell_{temp_.path() / "data"};
};

TEST_F(CmdAccount, UsagePassesThePageOnOrNamesTheErrorCode) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    std::string payload;
    std::optional<ScriptedAnswer> answer;  // none: nothing may be sent
    std::string expected;
    std::string target = "/v1/usage";
  };
  // In order, the cases show that: a null cursor counts as absent; a UUID cursor goes into the
  // query; a cursor of "abc" is refused before sending; 401 maps to unauthorized and 502 to
  // api_unavailable; a 429 with a known code passes "busy" on; an unknown code, a 131073-byte body
  // or a non-JSON body give invalid_api_response.
  const Case cases[] = {
      {R"({"credential":"tok"})", ScriptedAnswer::json(200, "[]"), "ok []"},
      {R"({"credential":"tok","cursor":null})", ScriptedAnswer::json(200, R"({"items":[1]})"),
       R"(ok {"items":[1]})"},
      {R"({"credential":"tok","cursor":")" + uuid + "\"}", ScriptedAnswer::json(200, "{}"), "ok {}",
       "/v1/usage?cursor=" + uuid},
      {R"({"credential":"tok","cursor":"abc"})", std::nullopt, usage_error("invalid_input")},
      {R"({"credential":"tok"})", ScriptedAnswer::json(401, "nope"), usage_error("unauthorized")},
      {R"({"credential":"tok"})", ScriptedAnswer::json(502, "nope"),
       usage_error("api_unavailable")},
      {R"({"credential":"tok"})", ScriptedAnswer::json(429, R"({"code":"busy","retryable":true})"),
       usage_error("busy")},
      {R"({"credential":"tok"})",
       ScriptedAnswer::json(400, R"({"code":"made_up","retryable":false})"),
       usage_error("invalid_api_response")},
      {R"({"credential":"tok"})", ScriptedAnswer::json(200, "[" + std::string(131071, ' ') + "]"),
       usage_error("invalid_api_response")},
      {R"({"credential":"tok"})", ScriptedAnswer::json(200, "not json"),
       usage_error("invalid_api_response")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    service_.reset();
    if (c.answer) service_.enqueue("GET", "/v1/usage", *c.answer);
    EXPECT_EQ(shell_.call("job_scan_usage", c.payload), c.expected);
    const auto requests = service_.requests();
    // A count of zero proves the request was refused locally, before anything reached the service.
    ASSERT_EQ(requests.size(), c.answer ? 1u : 0u);
    if (c.answer) {
      EXPECT_EQ(requests[0].target, c.target);
      // The credential travels as a bearer token on every request that is sent.
      EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
    }
  }
}

TEST_F(CmdAccount, UsagePageGoesOnAsTheServiceWroteIt) {
  // Numbers, escapes and key order come through byte for byte; only the white space between
  // tokens goes, so the answer is one compact JSON text.
  const std::string body =
      "\r\n {\t\"z\" : 1e2 ,\n" +
      std::string(R"(  "a":[ -0, 123456789012345678901234567890, 1.50, -1E-7 ],)") +
      R"( "s" : " two  spaces\t\" \\", "u":"\u00e9é", "n" : null } )" + "\n";
  service_.enqueue("GET", "/v1/usage", ScriptedAnswer::json(200, body));
  EXPECT_EQ(shell_.call("job_scan_usage", R"({"credential":"tok"})"),
            R"(ok {"z":1e2,"a":[-0,123456789012345678901234567890,1.50,-1E-7],)"
            R"("s":" two  spaces\t\" \\","u":"\u00e9é","n":null})");

  // What the strict check refuses is not passed on.
  for (const char* refused : {R"({"a":1,"a":2})", "1e400", "[1] [2]"}) {
    service_.enqueue("GET", "/v1/usage", ScriptedAnswer::json(200, refused));
    EXPECT_EQ(shell_.call("job_scan_usage", R"({"credential":"tok"})"),
              usage_error("invalid_api_response"))
        << refused;
  }
}

TEST_F(CmdAccount, QuotaAnswersTheBalanceOrNamesTheErrorCode) {
  struct Case {
    ScriptedAnswer answer;
    std::string expected;
  };
  // The reply always lists "remaining" then "reserved", whatever the input order. A missing
  // "reserved" becomes 0 and unknown keys such as "x" are dropped. A negative or fractional
  // remaining count is refused, and a 503 with an empty body maps to api_unavailable.
  const Case cases[] = {
      {ScriptedAnswer::json(200, R"({"remaining":7})"), R"(ok {"remaining":7,"reserved":0})"},
      {ScriptedAnswer::json(200, R"({"reserved":2,"x":1,"remaining":3})"),
       R"(ok {"remaining":3,"reserved":2})"},
      {ScriptedAnswer::json(200, R"({"remaining":-1})"), quota_error("invalid_api_response")},
      {ScriptedAnswer::json(200, R"({"remaining":1.5})"), quota_error("invalid_api_response")},
      {ScriptedAnswer::json(503, ""), quota_error("api_unavailable")},
      {ScriptedAnswer::json(401, R"({"code":"unauthorized","retryable":false})"),
       quota_error("unauthorized")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.body);
    service_.reset();
    service_.enqueue("GET", "/v1/quota", c.answer);
    EXPECT_EQ(shell_.call("job_scan_quota", R"({"credential":"tok"})"), c.expected);
    ASSERT_EQ(service_.request_count(), 1u);
    EXPECT_EQ(service_.requests()[0].header("Authorization"), "Bearer tok");
  }
}

TEST_F(CmdAccount, HealthReportsEveryOutcomeInsideItsRecord) {
  const std::string url = service_.url("/healthz");
  // Only 200 counts as reachable. A 301 is reported with its status and no second request, and the
  // health check never sends a credential.
  for (int status : {200, 301, 503}) {
    service_.reset();
    service_.enqueue("GET", "/healthz", ScriptedAnswer::json(status, ""));
    OrderedJson expected = {
        {"reachable", status == 200}, {"url", url}, {"message", "HTTP " + std::to_string(status)}};
    EXPECT_EQ(shell_.value("api_server_health"), expected);
    ASSERT_EQ(service_.request_count(), 1u);
    EXPECT_FALSE(service_.requests()[0].has_header("Authorization"));
  }
  // Once the service is stopped, the connection fails and the fixed connect message is reported
  // inside the record, not as an error.
  service_.stop();
  EXPECT_EQ(shell_.value("api_server_health"),
            (OrderedJson{{"reachable", false},
                         {"url", url},
                         {"message", "Could not connect to the API endpoint"}}));
}

TEST_F(CmdAccount, AClientThatCannotBeBuiltAnswersItsOwnText) {
  // A plain-HTTP remote address is refused with the same text by all three commands. The health
  // record then carries a null url.
  ScopedEnv remote("QEP_API_URL", "http://example.com/");
  const std::string insecure(job_reviews::kApiUrlInsecure);
  EXPECT_EQ(shell_.call("job_scan_usage", R"({"credential":"tok"})"), err(insecure));
  EXPECT_EQ(shell_.call("job_scan_quota", R"({"credential":"tok"})"), err(insecure));
  EXPECT_EQ(shell_.value("api_server_health"),
            (OrderedJson{{"reachable", false}, {"url", nullptr}, {"message", insecure}}));
  // The later variable overrides the earlier one, so an address that does not parse gives the
  // invalid-address text.
  ScopedEnv broken("QEP_API_URL", "not a url");
  EXPECT_EQ(shell_.call("job_scan_quota", R"({"credential":"tok"})"),
            err(job_reviews::kApiUrlInvalid));
}

// One saved review of an "en" profile, judged in different settings.
TEST_F(CmdAccount, SavedReviewsAreJudgedAgainstProfileLanguageAndSettings) {
  // The job and the "en" profile are saved through the real store and command. The review is then
  // saved directly with model-a, prompt scan-v2 and score 40, which the cases compare against.
  auto store = desktop_store::DesktopStore::open_in(data());
  auto job = testing::save_job(*store, testing::seek_job("1"));
  auto profile =
      shell_.value("save_job_scan_profile",
                   R"({"input":{"name":"Dev","cv":"C++ CV","supplemental":"","language":"en"}})");
  const auto evidence = profile["evidenceId"].get<std::int64_t>();
  {
    // Kept in its own block so this JobReviews handle is gone before the commands run.
    auto reviews = *job_reviews::JobReviews::open_in(data());
    auto key = reviews.prepare(job, {"C++ CV", "", evidence, contract::ReviewLanguage::en});
    contract::ScanResult result;
    result.prompt_version = "scan-v2";
    result.configured_model = "model-a";
    result.model = "model-a";
    result.review.schema_version = 2;
    result.review.score = 40;
    result.review.summary = "Fits.";
    result.match_level = std::string(contract::match_level_of(40));
    ASSERT_TRUE(reviews.save(key->operation_key, result).has_value());
  }
  const std::string settings = R"({"model":"model-a","promptVersion":"scan-v2"})";
  const std::string mine = std::to_string(evidence);
  const std::string unavailable(job_reviews::kSettingsNotice);
  struct Case {
    std::string payload;
    std::optional<ScriptedAnswer> analysis;  // none: no request may be sent
    OrderedJson validity;
    OrderedJson notice;
    bool reusable;
  };
  // No credential, or an empty one, sends no request and gives the notice. Matching settings make
  // the review reusable. Evidence id 0 reports a profile change, different settings report both
  // changes, and a 500 gives the notice.
  const Case cases[] = {
      {R"({"evidenceId":)" + mine + "}", std::nullopt, OrderedJson::array(), unavailable, false},
      {R"({"evidenceId":)" + mine + R"(,"credential":""})", std::nullopt, OrderedJson::array(),
       unavailable, false},
      {R"({"evidenceId":)" + mine + R"(,"credential":"tok"})", ScriptedAnswer::json(200, settings),
       OrderedJson::array(), nullptr, true},
      {R"({"evidenceId":0,"credential":"tok"})",
       ScriptedAnswer::json(200, settings),
       {"Profile changed"},
       nullptr,
       false},
      {R"({"evidenceId":)" + mine + R"(,"credential":"tok"})",
       ScriptedAnswer::json(200, R"({"model":"model-b","promptVersion":"scan-v3"})"),
       {"Model changed", "Prompt changed"},
       nullptr,
       false},
      {R"({"evidenceId":)" + mine + R"(,"credential":"tok"})", ScriptedAnswer::json(500, ""),
       OrderedJson::array(), unavailable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    service_.reset();
    if (c.analysis) service_.enqueue("GET", "/v1/analysis", *c.analysis);
    auto reviews = shell_.value("saved_job_reviews", c.payload);
    ASSERT_EQ(reviews.size(), 1u);
    EXPECT_EQ(reviews[0]["validity"], c.validity);
    EXPECT_EQ(reviews[0]["metadataNotice"], c.notice);
    EXPECT_EQ(reviews[0]["reusable"], c.reusable);
    // A request is expected exactly when the case scripts an analysis answer, meaning a non-empty
    // credential.
    EXPECT_EQ(service_.request_count(), c.analysis ? 1u : 0u);
  }

  // The language compared with is the selected profile's ("en" while none is selected).
  auto chinese =
      shell_.value("save_job_scan_profile",
                   R"({"input":{"name":"TW","cv":"C++ CV","supplemental":"","language":"zh-TW"}})");
  // Selecting the "zh-TW" profile changes the language compared with, so the "en" review is marked
  // as differing even without a credential.
  ASSERT_EQ(shell_.call("select_job_scan_profile", R"({"id":)" + chinese["id"].dump() + "}"),
            "ok null");
  auto reviews = shell_.value("saved_job_reviews", R"({"evidenceId":)" + mine + "}");
  EXPECT_EQ(reviews[0]["validity"], OrderedJson({"Review language differs"}));
}

TEST(CmdAccountFolder, SavedReviewsNeedTheDataFolder) {
  NoDataFolder unset;
  Shell shell(std::nullopt);
  // With no data folder, the command answers with the folder error instead of an empty list.
  EXPECT_EQ(shell.call("saved_job_reviews", R"({"evidenceId":1})"),
            err("QEP could not find its local data folder."));
}

}  // namespace
}  // namespace qep
