// The single-job scan flow against a fake scan service on 127.0.0.1 and a real database in a
// temporary folder. Retry waits run on a ManualClock.
#include "job_reviews/scan_flow.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "qep/base/clock.hpp"
#include "qep/base/result.hpp"
#include "qep/testing/fake_scan_service.hpp"
#include "qep/testing/socket_peer.hpp"
#include "saved_job.hpp"
#include "stop_on_record.hpp"
#include "test_support.hpp"

namespace qep::job_reviews {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using contract::ReviewLanguage;
using contract::ScanResult;
using job_scan_profiles::CandidateSnapshot;
using testing::FakeScanService;
using testing::result_with;
using testing::ScopedEnv;
using testing::ScriptedAnswer;
using testing::SocketPeer;
using testing::StopOnRecord;

// The bearer credential each run() sends unless a case passes another; the first test checks it
// arrives as "Bearer secret-token" in the Authorization header.
constexpr std::string_view kCredential = "secret-token";

// A 200 answer whose body is the JSON text of result_with(score), so a test can compare the saved
// review with result_with of the same score (85 unless given).
ScriptedAnswer result_answer(std::uint8_t score = 85) {
  return ScriptedAnswer::json(200, *result_with(score).to_json_text());
}

// An error body such as {"code":"busy","retryable":true} under the given status; the flow's
// failure text ends with the code, and the code with the retryable flag decides whether the
// operation stays pending.
ScriptedAnswer error_record(int status, std::string_view code, bool retryable) {
  return ScriptedAnswer::json(status, std::string(R"({"code":")") + std::string(code) +
                                          R"(","retryable":)" + (retryable ? "true" : "false") +
                                          "}");
}

// The answer to GET /v1/analysis; "model-a" with "scan-v2" is the pair the reuse test accepts,
// while any other model or prompt version makes the saved review count as changed.
ScriptedAnswer analysis_answer(std::string_view model, std::string_view prompt) {
  return ScriptedAnswer::json(200, std::string(R"({"model":")") + std::string(model) +
                                       R"(","promptVersion":")" + std::string(prompt) + "\"}");
}

// Each test gets a fresh store in a temp folder with consent given, one saved job, a saved profile
// snapshot and a client aimed at the fake service, whose retry waits run on clock_ and then call
// on_sleep_ so a test can act inside a wait.
class ReviewsFlow : public ::testing::Test {
 protected:
  // The store is opened first because add_job and the profile below both need its database file.
  void SetUp() override {
    auto opened = JobReviews::open_in(temp_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    reviews_.emplace(std::move(*opened));
    ASSERT_TRUE(reviews_->give_consent());
    job_id_ = add_job("1");
    // A second connection to the same qep.sqlite3 saves the profile; its CV and evidence id become
    // the snapshot every run() sends by default.
    job_scan_profiles::JobScanProfiles profiles(
        SQLite::Database((temp_.path() / "qep.sqlite3").string(), SQLite::OPEN_READWRITE));
    auto saved =
        profiles.save(std::nullopt, {"Profile", "Ten years of C++.", "", ReviewLanguage::en});
    ASSERT_TRUE(saved.has_value());
    snapshot_ = CandidateSnapshot{saved->cv, "", saved->evidence_id, ReviewLanguage::en};

    auto client = ScanApiClient::create(service_.url("/"));
    ASSERT_TRUE(client.has_value()) << client.error();
    client_.emplace(std::move(*client));
    // The hook reads on_sleep_ at each wait, so tests may set or clear it after SetUp; when it is
    // empty a wait does nothing more.
    clock_.on_sleep([this](base::Clock::Duration) {
      if (on_sleep_) on_sleep_();
    });
    // Ties the client's retry waits to clock_, which calls the hook above.
    client_->set_clock(clock_);
  }

  // Saves testing::seek_job(n) and returns its row id; a distinct n per loop case gives each case
  // its own job, so cases never share an operation.
  std::int64_t add_job(const std::string& n) {
    return testing::save_job(reviews_->store(), testing::seek_job(n)).id;
  }

  // Defaults are the fixture's job, snapshot and credential with scan_again off; stop_ is shared,
  // so a hook that sets it stops the flow mid-run.
  [[nodiscard]] Result<ReviewOutcome> run(bool scan_again = false,
                                          std::optional<std::int64_t> job = std::nullopt,
                                          std::optional<CandidateSnapshot> snapshot = {},
                                          std::string_view credential = kCredential) {
    return scan_job_in_context(temp_.path(), credential, job.value_or(job_id_), *client_,
                               snapshot.value_or(snapshot_), stop_, scan_again);
  }

  SQLite::Database& db() { return reviews_->connection(); }
  // Returns the first column of the first row as an integer; tests use it both for counts and to
  // read a single id.
  std::int64_t count(const std::string& sql) { return db().execAndGet(sql).getInt64(); }

  // The status of the one operation of `job`, or of the newest one.
  std::string status_of(std::int64_t job) {
    // Ordering by rowid picks the newest when a job has several operations.
    return db()
        .execAndGet("SELECT status FROM scan_operations WHERE job_id=" + std::to_string(job) +
                    " ORDER BY rowid DESC LIMIT 1")
        .getString();
  }

  // Collects the Idempotency-Key of each POST in order, with an empty string for a POST lacking
  // it; an empty vector means no scan was sent.
  std::vector<std::string> posted_keys() {
    std::vector<std::string> keys;
    for (const auto& request : service_.requests()) {
      if (request.method == "POST") keys.push_back(request.header("Idempotency-Key").value_or(""));
    }
    return keys;
  }

  // A pending operation of the fixture's pair, recorded `age` seconds ago.
  PreparedScan pending_for(std::int64_t age) {
    // prepare records a pending operation for the pair; then every row of scan_operations is
    // backdated by age seconds, so 600 lands inside the recovery window and 1800 outside it, as
    // the tests below show.
    auto job = reviews_->store().get_saved_job(job_id_);
    auto prepared = reviews_->prepare(*job, snapshot_);
    EXPECT_TRUE(prepared.has_value());
    db().exec("UPDATE scan_operations SET created_at=unixepoch()-" + std::to_string(age));
    return *prepared;
  }

  // Saves a review through the flow and forgets the requests it took.
  void scan_once() {
    // The review is saved through a full POST; reset afterwards makes later request counts start
    // at zero.
    service_.enqueue("POST", "/v1/scans", result_answer());
    auto first = run();
    ASSERT_TRUE(first.has_value()) << first.error();
    service_.reset();
  }

  testing::TempDir temp_{"qep-flow"};
  FakeScanService service_;
  base::ManualClock clock_;
  std::optional<ScanApiClient> client_;
  std::optional<JobReviews> reviews_;
  std::int64_t job_id_ = 0;
  CandidateSnapshot snapshot_;
  std::atomic<bool> stop_{false};
  std::function<void()> on_sleep_;
};

// A first scan: one POST whose Idempotency-Key is the recorded operation key, whose body is the
// snapshot's input, and whose operation ends complete.
TEST_F(ReviewsFlow, RecordsSendsAndSavesANewReview) {
  service_.enqueue("POST", "/v1/scans", result_answer());
  auto outcome = run();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_FALSE(outcome->reused);
  EXPECT_EQ(outcome->review.job_id, job_id_);
  EXPECT_EQ(outcome->review.evidence_id, snapshot_.evidence_id);
  EXPECT_EQ(outcome->review.result, result_with(85));

  // Only the scan was asked: without a saved review there is nothing to compare.
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string key = db().execAndGet("SELECT operation_key FROM scan_operations").getString();
  EXPECT_EQ(requests[0].path, "/v1/scans");
  EXPECT_EQ(requests[0].header("Idempotency-Key"), key);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret-token");
  // The third field is the job's description, the same "We need C++." the comparison test writes
  // back into collected_jobs.
  const contract::ScanInput sent{snapshot_.cv, "", "We need C++.", ReviewLanguage::en};
  EXPECT_EQ(requests[0].body, *sent.to_json_text());
  EXPECT_EQ(status_of(job_id_), "complete");
}

// Consent is withdrawn after the first scan to show reuse needs none; the only request is the GET
// of analysis settings, whose model and prompt version match the saved review.
TEST_F(ReviewsFlow, ReusesAValidSavedReviewWithoutConsentOrScan) {
  scan_once();
  db().exec("UPDATE ai_transfer_consent SET consent=0");
  service_.set_default("GET", "/v1/analysis", analysis_answer("model-a", "scan-v2"));
  auto outcome = run();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_TRUE(outcome->reused);
  EXPECT_TRUE(outcome->review.reusable);
  // Id 1 is the review scan_once saved, returned as it was.
  EXPECT_EQ(outcome->review.id, 1);
  EXPECT_TRUE(posted_keys().empty());
  EXPECT_EQ(service_.request_count(), 1u);  // the analysis settings
}

// Each case gives one reason to distrust the saved review: no settings, failing settings, a new
// prompt, a new model, or a new job description; each must refuse without posting.
TEST_F(ReviewsFlow, RefusesToReplaceAChangedOrUnverifiableSavedReviewOnItsOwn) {
  scan_once();
  struct Case {
    const char* name;
    std::optional<ScriptedAnswer> analysis;  // none: the service has no answer (404)
    const char* description = "We need C++.";
  };
  const std::vector<Case> cases = {
      {"settings unavailable", std::nullopt},
      {"settings fail with 503", error_record(503, "busy", true)},
      {"prompt changed", analysis_answer("model-a", "scan-v3")},
      {"model changed", analysis_answer("model-b", "scan-v2")},
      {"description changed", analysis_answer("model-a", "scan-v2"), "We need Rust."},
  };
  for (const Case& c : cases) {
    service_.reset();
    if (c.analysis) service_.set_default("GET", "/v1/analysis", *c.analysis);
    // Writing the description every round restores "We need C++." for the cases before the last;
    // the statement updates every collected_jobs row.
    SQLite::Statement update(db(), "UPDATE collected_jobs SET description=?1");
    update.bind(1, c.description);
    update.exec();
    auto outcome = run();
    ASSERT_FALSE(outcome.has_value()) << c.name;
    EXPECT_EQ(outcome.error(), kSavedComparisonChanged) << c.name;
    EXPECT_TRUE(posted_keys().empty()) << c.name;
  }
  EXPECT_EQ(std::string(kSavedComparisonChanged),
            "Saved comparison changed or its analysis settings are unknown. Review the saved "
            "result and explicitly choose Scan again.");
  // Still only scan_once's operation: a refusal records nothing new.
  EXPECT_EQ(count("SELECT count(*) FROM scan_operations"), 1);
}

// scan_again skips the settings check and posts under a fresh key; the old review is replaced, not
// kept beside the new one.
TEST_F(ReviewsFlow, ScanAgainSendsANewOperationAndKeepsOnlyItsReview) {
  scan_once();
  const std::string old_key =
      db().execAndGet("SELECT operation_key FROM scan_operations").getString();
  service_.enqueue("POST", "/v1/scans", result_answer(62));
  auto outcome = run(/*scan_again=*/true);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_FALSE(outcome->reused);
  EXPECT_EQ(outcome->review.result.review.score, 62);
  ASSERT_EQ(posted_keys().size(), 1u);
  EXPECT_NE(posted_keys()[0], old_key);
  EXPECT_EQ(service_.request_count(), 1u);  // no analysis request either
  EXPECT_EQ(count("SELECT count(*) FROM job_reviews"), 1);
  // count() here reads the single row's id: 2 shows the new review is a new row rather than row 1
  // updated.
  EXPECT_EQ(count("SELECT id FROM job_reviews"), 2);
}

// Consent is checked before the job is read: job 999 does not exist, yet both runs give the
// consent text and record nothing.
TEST_F(ReviewsFlow, RequiresConsentBeforeTheJobIsReadOrAnythingRecorded) {
  db().exec("UPDATE ai_transfer_consent SET consent=0");
  for (std::int64_t job : {job_id_, std::int64_t{999}}) {
    auto outcome = run(false, job);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(),
              "Confirm the first-use AI data transfer disclosure before a Job Scan.");
  }
  EXPECT_EQ(service_.request_count(), 0u);
  EXPECT_EQ(count("SELECT count(*) FROM scan_operations"), 0);
  // With consent, a missing job gives the saved-job text.
  db().exec("UPDATE ai_transfer_consent SET consent=1");
  // With consent back, the missing job 999 gives kReadJobError instead.
  EXPECT_EQ(run(false, 999).error(), desktop_store::kReadJobError);
}

// A pending operation 600 seconds old is resumed with a GET of /v1/scans/<key> rather than a POST,
// and the fetched score 70 is saved.
TEST_F(ReviewsFlow, ResumesAYoungPendingOperationByFetchingItsResult) {
  const PreparedScan pending = pending_for(600);
  service_.enqueue("GET", "/v1/scans/" + pending.operation_key, result_answer(70));
  auto outcome = run();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->review.result.review.score, 70);
  EXPECT_EQ(service_.request_count(), 1u);
  EXPECT_TRUE(posted_keys().empty());
  EXPECT_EQ(status_of(job_id_), "complete");
}

// When the service no longer knows the key (404 operation_not_found), the flow posts again under
// that same key with the input stored at prepare time; the edited CV in the snapshot is not sent.
TEST_F(ReviewsFlow, AnUnknownOperationIsSentAnewUnderItsKeyWithTheStoredRequest) {
  const PreparedScan pending = pending_for(600);
  service_.enqueue("GET", "/v1/scans/" + pending.operation_key,
                   error_record(404, "operation_not_found", true));
  service_.enqueue("POST", "/v1/scans", result_answer());
  CandidateSnapshot edited = snapshot_;
  edited.cv = "The CV was edited since.";
  auto outcome = run(false, std::nullopt, edited);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[1].header("Idempotency-Key"), pending.operation_key);
  EXPECT_EQ(requests[1].body, *pending.input.to_json_text());
}

// At 1800 seconds the pending operation is past recovery: even scan_again is refused with
// kOutsideRecoveryWindow, sends nothing, and the row stays pending.
TEST_F(ReviewsFlow, APendingOperationOutsideTheRecoveryWindowBlocksThePair) {
  pending_for(1800);
  auto outcome = run(/*scan_again=*/true);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), kOutsideRecoveryWindow);
  EXPECT_EQ(service_.request_count(), 0u);
  EXPECT_EQ(status_of(job_id_), "pending");
}

// Final errors mark the operation failed and clear its stored request; others leave it pending
// with the request. For example, insufficient_balance is failed when not retryable and pending
// when retryable, while rate_limit stays pending even when not retryable.
TEST_F(ReviewsFlow, OnlyFinalErrorsCloseTheOperation) {
  struct Case {
    ScriptedAnswer answer;
    const char* code;
    const char* status;
  };
  ScriptedAnswer garbage = ScriptedAnswer::json(200, "{}");
  const std::vector<Case> cases = {
      {error_record(402, "insufficient_balance", false), "insufficient_balance", "failed"},
      {error_record(402, "insufficient_balance", true), "insufficient_balance", "pending"},
      {error_record(413, "body_too_large", false), "body_too_large", "failed"},
      {error_record(401, "unauthorized", false), "unauthorized", "failed"},
      {error_record(503, "provider_unavailable", false), "provider_unavailable", "failed"},
      {error_record(429, "rate_limit", false), "rate_limit", "pending"},
      {error_record(409, "recovery_compensated", false), "recovery_compensated", "pending"},
      {error_record(409, "idempotency_conflict", false), "idempotency_conflict", "pending"},
      {garbage, "invalid_api_response", "pending"},
  };
  // Jobs "101" to "109", one per case, so status_of and the request query each see a single
  // operation.
  int n = 100;
  for (const Case& c : cases) {
    const std::int64_t job = add_job(std::to_string(++n));
    service_.reset();
    // set_default rather than enqueue, so every retry of the POST gets the same answer.
    service_.set_default("POST", "/v1/scans", c.answer);
    auto outcome = run(false, job);
    ASSERT_FALSE(outcome.has_value()) << c.code;
    EXPECT_EQ(outcome.error(), std::string("Job Scan failed: ") + c.code);
    EXPECT_EQ(status_of(job), c.status) << c.code << " retryable " << c.answer.body;
    const std::string request =
        db().execAndGet("SELECT request FROM scan_operations WHERE job_id=" + std::to_string(job))
            .getString();
    // The stored request is empty exactly when the status is failed.
    EXPECT_EQ(request.empty(), std::string(c.status) == "failed") << c.code;
  }
}

// After rate_limit keeps the operation pending, the next call asks for it by the posted key with a
// GET instead of posting again.
TEST_F(ReviewsFlow, AKeptOperationIsFetchedByKeyOnTheNextCall) {
  service_.enqueue("POST", "/v1/scans", error_record(429, "rate_limit", false));
  ASSERT_EQ(run().error(), "Job Scan failed: rate_limit");
  const std::string key = posted_keys().at(0);
  service_.enqueue("GET", "/v1/scans/" + key, result_answer());
  auto outcome = run();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].path, "/v1/scans/" + key);
  EXPECT_EQ(status_of(job_id_), "complete");
}

// A retryable 503 with Retry-After 5; the hook sets stop once the clock has slept a second, so the
// flow stops in a wait after its single POST.
TEST_F(ReviewsFlow, AStopDuringARetryWaitKeepsTheOperationPending) {
  ScriptedAnswer busy = error_record(503, "busy", true);
  busy.headers.emplace_back("Retry-After", "5");
  service_.set_default("POST", "/v1/scans", busy);
  on_sleep_ = [this] {
    if (clock_.total_slept() >= 1s) stop_ = true;
  };
  auto outcome = run();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Job Scan failed: stopped");
  EXPECT_EQ(posted_keys().size(), 1u);
  EXPECT_EQ(status_of(job_id_), "pending");
  // The service took the request: recovery asks for it under its key.
  EXPECT_EQ(reviews_->pending_state().value(),
            std::vector<PendingOperation>({{posted_keys().at(0), true}}));
}

// Each case breaks the send at a different point; kept marks the cases where the service may have
// read the request, and only those must leave a pending operation.
TEST_F(ReviewsFlow, AnOperationIsKeptOnlyWhenItsRequestMayHaveLeft) {
  // Where a request can fail on its way, each reached by a client of its own.
  FakeScanService untrusted(FakeScanService::Transport::tls_self_signed);
  untrusted.set_default("POST", "/v1/scans", result_answer());
  SocketPeer refusing_proxy("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  SocketPeer refusing_socks(SocketPeer::Ending::socks5_refusal);
  SocketPeer stalling(SocketPeer::Ending::stall);
  SocketPeer cutting("");
  SocketPeer resetting(SocketPeer::Ending::reset);
  std::string gone;
  {
    // Leaving this scope destroys the fake, so its address has nothing listening and the client
    // gets no connection.
    FakeScanService stopped;
    gone = stopped.url("/");
  }
  // The fake withholds this answer until release_held, so the client times out after the service
  // has read the request.
  ScriptedAnswer held = result_answer();
  held.held = true;

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string_view credential = kCredential;
    const char* code = "stopped";
    std::optional<std::string> base = std::nullopt;   // the client's address, if not the fake's
    std::optional<std::string> proxy = std::nullopt;  // the proxy the transport is told of
    bool kept = false;  // the request may have left: the operation waits for recovery
  };
  const std::vector<Case> cases = {
      {"stopped before the flow", [this] { stop_ = true; }},
      {"stopped once recorded", [this] { db().exec(testing::kStopOnRecordTrigger); }},
      {"credential refused", [] {}, "secret\r\ntoken", "api_unavailable"},
      {"stopped in the wait after a refused credential",
       [this] { on_sleep_ = [this] { stop_ = true; }; }, "secret\ntoken"},
      {"no connection", [] {}, kCredential, "api_unavailable", gone},
      {"certificate refused in the handshake", [] {}, kCredential, "api_unavailable",
       untrusted.url("/")},
      {"tunnel refused by the proxy", [] {}, kCredential, "api_unavailable", untrusted.url("/"),
       refusing_proxy.url("")},
      {"connection refused by a SOCKS5 proxy", [] {}, kCredential, "api_unavailable",
       untrusted.url("/"), refusing_socks.url("socks5", "")},
      // The stall lasts until the client leaves, so the short time-out always strikes.
      {"handshake stalled until the time-out", [this] { client_->set_request_timeout(300ms); },
       kCredential, "api_unavailable", stalling.url("https", "/")},
      // The costly direction: the service may have read these and charged for them.
      {"timed out waiting for the answer",
       [&] {
         // The answer is held, the time-out is short, and the first retry wait stops the flow,
         // giving "stopped" with the request already read.
         service_.set_default("POST", "/v1/scans", held);
         client_->set_request_timeout(500ms);
         on_sleep_ = [this] { stop_ = true; };
       },
       kCredential, "stopped", std::nullopt, std::nullopt, true},
      {"connection cut after the request was read", [] {}, kCredential, "api_unavailable",
       cutting.url("/"), std::nullopt, true},
      {"connection reset after the request was read", [] {}, kCredential, "api_unavailable",
       resetting.url("/"), std::nullopt, true},
  };
  // Jobs "301" onward, one per case.
  int n = 300;
  for (const Case& c : cases) {
    const std::int64_t job = add_job(std::to_string(++n));
    service_.reset();
    service_.set_default("POST", "/v1/scans", result_answer());
    // Stop flag and hook are reset so nothing from the previous case carries over.
    stop_ = false;
    on_sleep_ = nullptr;
    std::optional<ScanApiClient> own;
    // A case that names its own address gets a fresh client on the same clock, swapped into
    // client_ so run() uses it; it is swapped back after the run.
    if (c.base) {
      auto made = ScanApiClient::create(*c.base);
      ASSERT_TRUE(made.has_value()) << c.name;
      own.emplace(std::move(*made));
      own->set_clock(clock_);
      std::swap(*client_, *own);
    }
    // Arranged after the swap, so a time-out or hook applies to the client actually used.
    c.arrange();
    {
      std::optional<ScopedEnv> proxy;
      // https_proxy is set only for the proxy cases; no_proxy and NO_PROXY are cleared for the run
      // so the environment cannot exempt the local address.
      if (c.proxy) proxy.emplace("https_proxy", c.proxy);
      ScopedEnv no_proxy("no_proxy", std::nullopt);
      ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
      StopOnRecord stop_on_record(stop_);
      auto outcome = run(false, job, std::nullopt, c.credential);
      ASSERT_FALSE(outcome.has_value()) << c.name;
      EXPECT_EQ(outcome.error(), std::string("Job Scan failed: ") + c.code) << c.name;
    }
    if (own) std::swap(*client_, *own);
    // Restores the default time-out that two cases shortened.
    client_->set_request_timeout(kRequestTimeout);
    // Releases the held answer and drops the trigger the "stopped once recorded" case installed.
    service_.release_held();
    db().exec("DROP TRIGGER IF EXISTS stop_on_record");

    const std::string of_job = " FROM scan_operations WHERE job_id=" + std::to_string(job);
    if (c.kept) {
      // Pending with its request, so that recovery asks for it under its key.
      EXPECT_EQ(count("SELECT count(*)" + of_job + " AND status='pending' AND request<>''"), 1)
          << c.name;
      EXPECT_EQ(reviews_->pending_state().value(),
                std::vector<PendingOperation>(
                    {{db().execAndGet("SELECT operation_key" + of_job).getString(), true}}))
          << c.name;
      // The row is deleted so the next case's pending_state check sees only its own operation.
      db().exec("DELETE" + of_job);
    } else {
      // Unkept: the operation was removed, nothing is pending and the fake got no request.
      EXPECT_EQ(count("SELECT count(*)" + of_job), 0) << c.name;
      EXPECT_TRUE(reviews_->pending_state().value().empty()) << c.name;
      EXPECT_EQ(service_.request_count(), 0u) << c.name;
    }
  }
  // No refusal or stall before the connection was ready let a request reach the service; the
  // proxies were asked for a tunnel, the cut and the reset connections read every attempt.
  EXPECT_EQ(untrusted.request_count(), 0u);
  // The stalling peer never got past the handshake, so it read no request line.
  EXPECT_TRUE(stalling.request_lines().empty());
  for (const SocketPeer* proxy : {&refusing_proxy, &refusing_socks}) {
    EXPECT_FALSE(proxy->request_lines().empty());
    for (const std::string& line : proxy->request_lines()) {
      EXPECT_TRUE(line.starts_with("CONNECT 127.0.0.1:") || line.starts_with("SOCKS5 CONNECT"))
          << line;
    }
  }
  // Three request lines each: the cut and reset connections saw three send attempts before the
  // flow gave up with api_unavailable.
  EXPECT_EQ(cutting.request_lines().size(), 3u);
  EXPECT_EQ(resetting.request_lines().size(), 3u);

  // Set up front, the stop keeps a pending operation as it was: it may have been sent before.
  service_.reset();
  // A pending operation exists before the run and stop is already set, so nothing is sent and the
  // operation stays pending under its key.
  const PreparedScan pending = pending_for(600);
  stop_ = true;
  EXPECT_EQ(run().error(), "Job Scan failed: stopped");
  EXPECT_EQ(service_.request_count(), 0u);
  EXPECT_EQ(reviews_->pending_state().value(),
            std::vector<PendingOperation>({{pending.operation_key, true}}));
}

// The credential with a CR LF is refused before sending, so the unsent operation would be removed;
// here removal fails and the row must stay pending with its request.
TEST_F(ReviewsFlow, AnUnsentOperationTheStoreCannotRemoveWaitsForRecovery) {
  std::optional<SQLite::Database> writer;
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      // Taken in the first retry wait, once the operation is recorded; kept past the flow's
      // busy time-out.
      {"another writer holds the store",
       [&] {
         // The first wait opens a second connection and takes a write lock with BEGIN IMMEDIATE,
         // held until writer.reset after the run; the guard opens it only once.
         on_sleep_ = [&] {
           if (writer) return;
           writer.emplace((temp_.path() / "qep.sqlite3").string(), SQLite::OPEN_READWRITE);
           writer->exec("BEGIN IMMEDIATE");
         };
       }},
      {"the store refuses the removal",
       [this] {
         // Aborts every DELETE on scan_operations.
         db().exec(
             "CREATE TRIGGER keep_operations BEFORE DELETE ON scan_operations "
             "BEGIN SELECT RAISE(ABORT, 'kept'); END");
       }},
  };
  int n = 400;
  for (const Case& c : cases) {
    const std::int64_t job = add_job(std::to_string(++n));
    on_sleep_ = nullptr;
    c.arrange();
    // The credential is refused before anything is sent, on every attempt.
    auto outcome = run(false, job, std::nullopt, "secret\r\ntoken");
    // Lock and trigger are released before the checks, so the next case starts with a writable
    // store.
    writer.reset();
    db().exec("DROP TRIGGER IF EXISTS keep_operations");
    ASSERT_FALSE(outcome.has_value()) << c.name;
    EXPECT_EQ(outcome.error(), "Job Scan failed: api_unavailable") << c.name;
    EXPECT_EQ(count("SELECT count(*) FROM scan_operations WHERE job_id=" + std::to_string(job) +
                    " AND status='pending' AND request<>''"),
              1)
        << c.name;
  }
  EXPECT_EQ(service_.request_count(), 0u);
}

// Only the exact value "1" writes the timing line; "true", "01", "1 " and an unset variable stay
// silent.
TEST_F(ReviewsFlow, ThePersistenceTimingLineIsWrittenOnlyForExactlyOne) {
  struct Case {
    std::optional<std::string> value;
    bool written;
  };
  int n = 200;
  for (const Case& c : {Case{"1", true}, Case{"true", false}, Case{"01", false}, Case{"1 ", false},
                        Case{std::nullopt, false}}) {
    const std::int64_t job = add_job(std::to_string(++n));
    service_.enqueue("POST", "/v1/scans", result_answer());
    // The variable is restored at the end of each round.
    ScopedEnv env("QEP_SCAN_DIAGNOSTICS", c.value);
    ::testing::internal::CaptureStderr();
    auto outcome = run(false, job);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    if (c.written) {
      // One line with a whole number of milliseconds, for example "qep_scan_timing
      // local_persistence_ms=12".
      EXPECT_TRUE(std::regex_match(err, std::regex("qep_scan_timing local_persistence_ms=\\d+\n")))
          << err;
    } else {
      EXPECT_EQ(err, "") << c.value.value_or("(unset)");
    }
  }
}

TEST_F(ReviewsFlow, AFailedSaveKeepsTheOperationPendingAndWritesNoTimingLine) {
  // The service answers, but the store refuses to insert the review.
  db().exec(
      "CREATE TRIGGER refuse_review BEFORE INSERT ON job_reviews "
      "BEGIN SELECT RAISE(ABORT,'refused'); END");
  service_.enqueue("POST", "/v1/scans", result_answer());
  ScopedEnv env("QEP_SCAN_DIAGNOSTICS", "1");
  ::testing::internal::CaptureStderr();
  auto outcome = run();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(outcome.has_value());
  // The flow reports kStorageError and writes only the cause line to stderr.
  EXPECT_EQ(outcome.error(), kStorageError);
  // Only the failure's cause, with SQLite's extended code (a trigger's constraint): no timing line.
  EXPECT_EQ(err, std::string(kStorageError) + " (cause: refused; SQLite extended code 1811)\n");
  // The operation stays pending with its stored request, so a later call can still fetch the
  // answer.
  EXPECT_EQ(status_of(job_id_), "pending");
  EXPECT_NE(db().execAndGet("SELECT request FROM scan_operations").getString(), "");
}

}  // namespace
}  // namespace qep::job_reviews
