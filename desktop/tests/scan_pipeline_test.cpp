// The scan pipeline against a fake scan service on 127.0.0.1, a real database in a temporary
// folder and, where job pages are read, the fake browser helper. Waits run on a ManualClock.
// Past 600 lines because the run fixture joining those parts is some 200 lines, and every way a
// run starts, waits, retries and stops is checked against it here.
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_helper.hpp"
#include "job_reviews/review_store.hpp"
#include "job_reviews/scan_flow.hpp"
#include "qep/base/clock.hpp"
#include "qep/base/result.hpp"
#include "qep/testing/fake_scan_service.hpp"
#include "recording_event_sink.hpp"
#include "saved_job.hpp"
#include "scan_pipeline/pipeline.hpp"
#include "stop_on_record.hpp"
#include "test_support.hpp"

namespace qep::scan_pipeline {
namespace {

using testing::fake_launch;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using contract::ReviewLanguage;
using contract::ScanResult;
using job_reviews::Capacity;
using job_reviews::Delay;
using job_reviews::JobReviews;
using job_scan_profiles::CandidateSnapshot;
using testing::FakeScanService;
using testing::result_with;
using testing::ScopedEnv;
using testing::ScriptedAnswer;

constexpr std::string_view kCredential = "secret-token";
const std::string kJobPage = "https://www.seek.com.au/job/";

// ---- progress record and its figures ----

TEST(PipelineProgress, PercentilesUseTheNearestRank) {
  // Each case runs `percentile` on unsorted values and a rank p in percent. The result is the
  // value at rank ceil(p/100 × n) of the sorted list, with the rank kept at 1 or more. For {10,
  // 40, 20, 30} sorted to {10, 20, 30, 40}: p50 gives rank 2, which is 20. p95 gives ceil(3.8) =
  // 4, which is 40. p0 still takes the smallest value. An empty list has no rank and yields
  // nullopt.
  struct Case {
    std::vector<std::uint64_t> values;
    unsigned p;
    std::optional<std::uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {{}, 50, std::nullopt},
      {{10, 40, 20, 30}, 50, 20},
      {{10, 40, 20, 30}, 95, 40},
      {{7}, 50, 7},
      {{7}, 95, 7},
      {{9, 3}, 50, 3},
      {{9, 3}, 95, 9},
      {{5, 1, 3}, 0, 1},
      {{5, 1, 3}, 100, 5},
  };
  // Streaming p makes a failure name the case, since several cases share the same values.
  for (const auto& c : cases) EXPECT_EQ(percentile(c.values, c.p), c.expected) << c.p;
}

TEST(PipelineProgress, WritesEveryKeyInOrder) {
  // The whole dumped text is compared, so the key names, their order and the null written for an
  // absent error or percentile are all fixed by this test.
  EXPECT_EQ(Progress{}.to_json().dump(),
            R"({"queued":0,"running":0,"reserved":0,"completed":0,"reused":0,"failed":0,)"
            R"("stopped":false,"error":null,"timingSamples":0,"queueWaitP50Ms":null,)"
            R"("queueWaitP95Ms":null})");
  // Every field gets a different value, so a key written from the wrong field would show up in the
  // text.
  Progress full{.queued = 1,
                .running = 2,
                .reserved = 3,
                .completed = 4,
                .reused = 5,
                .failed = 6,
                .stopped = true,
                .error = "insufficient_balance",
                .timing_samples = 7,
                .queue_wait_p50_ms = 8,
                .queue_wait_p95_ms = 9};
  EXPECT_EQ(full.to_json().dump(),
            R"({"queued":1,"running":2,"reserved":3,"completed":4,"reused":5,"failed":6,)"
            R"("stopped":true,"error":"insufficient_balance","timingSamples":7,)"
            R"("queueWaitP50Ms":8,"queueWaitP95Ms":9})");
}

TEST(PipelineProgress, TimingLineOnlyWhenDiagnosticsAreExactlyOne) {
  // Only the exact text "1" turns diagnostics on. "true", a leading zero, a trailing space and an
  // empty value all leave the stream untouched.
  for (const char* value : {"true", "01", "1 ", ""}) {
    ScopedEnv env("QEP_SCAN_DIAGNOSTICS", value);
    std::ostringstream out;
    // The arguments are queue time in ms, worker time in ms, and whether the job was saved. The
    // last picks the outcome word "saved" or "failed".
    write_timing_line(out, 12, 34, true);
    EXPECT_EQ(out.str(), "") << value;
  }
  ScopedEnv env("QEP_SCAN_DIAGNOSTICS", "1");
  std::ostringstream out;
  write_timing_line(out, 12, 34, true);
  write_timing_line(out, 0, 5, false);
  // Each call writes one newline-ended line, so two calls give two lines in call order.
  EXPECT_EQ(out.str(),
            "qep_scan_timing queue_ms=12 worker_ms=34 outcome=saved\n"
            "qep_scan_timing queue_ms=0 worker_ms=5 outcome=failed\n");
}

// ---- runs ----

ScriptedAnswer error_record(int status, std::string_view code, bool retryable = false) {
  // The code is pasted between quotes as given, so callers pass plain words only.
  return ScriptedAnswer::json(status, std::string(R"({"code":")") + std::string(code) +
                                          R"(","retryable":)" + (retryable ? "true" : "false") +
                                          "}");
}

ScriptedAnswer capacity_answer(int concurrency, int slots, int per_minute, int remaining,
                               int retry_after = 0, bool reconcile = false) {
  // The JSON keys follow the argument order. A refusal sets availableSlots to 0 with a
  // retryAfterSeconds value, and reconcile sets reconciliationRequired.
  return ScriptedAnswer::json(
      200, "{\"concurrency\":" + std::to_string(concurrency) + ",\"availableSlots\":" +
               std::to_string(slots) + ",\"startsPerMinute\":" + std::to_string(per_minute) +
               ",\"startsRemaining\":" + std::to_string(remaining) +
               ",\"retryAfterSeconds\":" + std::to_string(retry_after) +
               ",\"reconciliationRequired\":" + (reconcile ? "true" : "false") + "}");
}

ScriptedAnswer quota_answer(int remaining) {
  // The remaining count is the number of credits the pipeline may spend in the run.
  return ScriptedAnswer::json(200, "{\"remaining\":" + std::to_string(remaining) + "}");
}

// The client as the pipeline sees it, with a switch to forget stored retry delays.
class ApiView final : public job_reviews::PipelineApi {
 public:
  // Every call except retry_delay goes straight to the ClientPipelineApi built on the fixture's
  // client. That client must outlive this view.
  explicit ApiView(job_reviews::ScanApiClient& client) : inner_(client) {}
  [[nodiscard]] Result<std::uint32_t> balance(std::string_view credential) override {
    return inner_.balance(credential);
  }
  [[nodiscard]] Result<Capacity> capacity(std::string_view credential) override {
    return inner_.capacity(credential);
  }
  [[nodiscard]] std::optional<Delay> retry_delay(std::string_view operation_key) override {
    // With the switch on, no key has a recorded delay. The pipeline then falls back to its own
    // waits, which the retryable-failure test times.
    if (forget_delays) return std::nullopt;
    return inner_.retry_delay(operation_key);
  }
  // Set before a run starts.
  bool forget_delays = false;

 private:
  job_reviews::ClientPipelineApi inner_;
};

// Runs `on_event` for every progress record.
class WatchingSink final : public EventSink {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) noexcept override {
    // The record is stored before `on_event` runs, so the handler's actions follow an event
    // already counted by progress_events().
    recorder.emit(event, payload);
    if (on_event) on_event(payload);
  }
  qep::testing::RecordingEventSink recorder;
  // This may stay empty. The stop-flag test sets it to raise the stop flag from inside the
  // pipeline's own reporting.
  std::function<void(const nlohmann::ordered_json&)> on_event;
};

// Each test gets a fresh database folder, a fake service and a manual clock. Runs made inside one
// test share the recorded events and the database, but not the service's scripts once they are
// reset.
class PipelineRun : public ::testing::Test {
 protected:
  // The order matters. The database must exist and hold consent and a saved profile before a run.
  // The client must exist before the view that wraps it. The clock hook is installed once and
  // defers to on_sleep_, so tests swap that function rather than the hook.
  void SetUp() override {
    temp_.emplace("qep-pipeline");
    folder_ = temp_->path();
    auto opened = JobReviews::open_in(folder_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    reviews_.emplace(std::move(*opened));
    // Consent is recorded up front; the refusal test shows that a run without it stops before any
    // request.
    ASSERT_TRUE(reviews_->give_consent());
    auto profiles = job_scan_profiles::JobScanProfiles::open_in(folder_);
    ASSERT_TRUE(profiles.has_value());
    auto saved =
        profiles->save(std::nullopt, {"Profile", "Ten years of C++.", "", ReviewLanguage::en});
    ASSERT_TRUE(saved.has_value());
    // The snapshot carries the saved profile's CV and evidence id. Every run sends it as the
    // candidate.
    snapshot_ = CandidateSnapshot{saved->cv, "", saved->evidence_id, ReviewLanguage::en};

    // The client points at the fake service's root, so the paths scripted below start with /v1.
    auto client = job_reviews::ScanApiClient::create(service_.url("/"));
    ASSERT_TRUE(client.has_value()) << client.error();
    client_.emplace(std::move(*client));
    // Waits inside the client sleep on the manual clock. Retry and capacity waits therefore pass
    // in simulated time, which elapsed() measures.
    client_->set_clock(clock_);
    api_.emplace(*client_);
    clock_.on_sleep([this](base::Clock::Duration) {
      if (on_sleep_) on_sleep_();
    });

    // These defaults answer every run with 50 credits and a result scored 80. After
    // service_.reset(), tests must set them again.
    service_.set_default("GET", "/v1/quota", quota_answer(50));
    service_.set_default("POST", "/v1/scans",
                         ScriptedAnswer::json(200, *result_with(80).to_json_text()));
    ::unsetenv("QEP_SCAN_DIAGNOSTICS");
  }
  // The database handle is dropped before the temporary folder. This way the folder is removed
  // only after the database is closed.
  void TearDown() override {
    ::unsetenv("QEP_SCAN_DIAGNOSTICS");
    reviews_.reset();
    temp_.reset();
  }

  // Saved jobs are reused by their exact address, so the helper is never run for them.
  std::vector<std::string> saved_jobs(int count, int first = 1) {
    // Makes jobs numbered first to first+count−1, e.g. (2, 10) gives jobs 10 and 11. It records
    // their ids in job_ids_ and returns their canonical addresses. Tests raise `first` between
    // calls so that no job is saved twice.
    std::vector<std::string> addresses;
    for (int n = first; n < first + count; ++n) {
      const auto job = testing::seek_job(std::to_string(n));
      job_ids_.push_back(testing::save_job(reviews_->store(), job).id);
      addresses.push_back(job.canonical_url);
    }
    return addresses;
  }

  [[nodiscard]] Result<Progress> run(std::vector<std::string> addresses,
                                     std::optional<std::uint64_t> limit = 50,
                                     std::size_t concurrency = 2) {
    // The input is rebuilt on each run, with the shared stop flag and the fixed snapshot. Earlier
    // runs in the same test do not carry their addresses over.
    input_ = RunInput{folder_, std::string(kCredential), std::move(addresses), snapshot_, stop_};
    const Dependencies dependencies{.runner = &runner_, .clock = &clock_, .timing_log = &timing_};
    // Later elapsed() calls measure from here, so each run's timing starts at zero even though the
    // clock keeps its time across runs.
    started_at_ = clock_.now();
    return run_with_api(*api_, *client_, input_, concurrency, limit, collection_, progress_,
                        dependencies);
  }

  std::vector<nlohmann::ordered_json> progress_events() {
    std::vector<nlohmann::ordered_json> out;
    // The recorder keeps events from every run in the test. The retryable-failure test therefore
    // notes how many came before its own run.
    for (const auto& [name, payload] : progress_.recorder.events()) {
      EXPECT_EQ(name, "scan-pipeline-progress");
      out.push_back(payload);
    }
    return out;
  }

  std::size_t count_requests(std::string_view method, std::string_view path_prefix) {
    std::size_t n = 0;
    for (const auto& request : service_.requests()) {
      // A prefix match lets "/v1/scans/" count only recoveries by key. A POST goes to "/v1/scans"
      // without the trailing slash and so is left out.
      if (request.method == method && request.path.starts_with(path_prefix)) ++n;
    }
    return n;
  }

  std::int64_t count(const std::string& sql) {
    // The query must return a single integer column.
    return reviews_->connection().execAndGet(sql).getInt64();
  }

  // Answers the recovery of the pending operation, once its key is known, with `answer`.
  void answer_recovery_with(ScriptedAnswer answer) {
    // This runs on each simulated sleep until it succeeds. The operation key exists only once a
    // worker has recorded its operation, and the retry wait comes after that. `done` lives in the
    // mutable lambda, so the answer is scripted once.
    on_sleep_ = [this, answer, done = false]() mutable {
      if (done) return;
      // A separate read-only connection is used here. The fixture's own connection is not touched
      // from inside the pipeline's wait.
      SQLite::Database db((folder_ / "qep.sqlite3").string(), SQLite::OPEN_READONLY);
      SQLite::Statement query(
          db,
          "SELECT operation_key FROM scan_operations WHERE status='pending' ORDER BY rowid DESC");
      if (query.executeStep()) {
        service_.set_default("GET", "/v1/scans/" + query.getColumn(0).getString(), answer);
        done = true;
      }
    };
  }

  base::Clock::Duration elapsed() { return clock_.now() - started_at_; }

  // Runs the pipeline on a thread of its own while the service holds every scan it is sent. The
  // test clock moves on in steps, so that refused starts are checked again, until `settled`
  // holds; then the scans are let go and the run's answer is returned. Only a broken pipeline
  // meets the real-time limit.
  [[nodiscard]] Result<Progress> run_with_scans_held(std::vector<std::string> addresses,
                                                     std::size_t concurrency,
                                                     const std::function<bool()>& settled) {
    // A held answer keeps each POST open in the fake service until release_held(). That lets
    // scans_in_flight() show how many workers are running at once.
    auto held = ScriptedAnswer::json(200, *result_with(80).to_json_text());
    held.held = true;
    service_.set_default("POST", "/v1/scans", held);
    std::optional<Result<Progress>> done;
    // The lambda captures by reference. This is sound because the thread is joined before `done`
    // is read and before this function returns.
    std::jthread pipeline([&] { done = run(std::move(addresses), 50, concurrency); });
    const auto limit = std::chrono::steady_clock::now() + 30s;
    // Each step moves simulated time by a second. It then yields a real millisecond so the
    // pipeline thread can notice and send its next request.
    while (!settled() && std::chrono::steady_clock::now() < limit) {
      clock_.advance(1s);
      std::this_thread::sleep_for(1ms);
    }
    // The scans must be let go before join(), or the held workers would never finish.
    service_.release_held();
    pipeline.join();
    return *done;
  }

  // Counts POSTs the service has read but not yet answered.
  std::size_t scans_in_flight() const { return service_.in_flight("POST", "/v1/scans"); }

  // Held in an optional so TearDown can delete the folder after the database is closed.
  std::optional<qep::testing::TempDir> temp_;
  fs::path folder_;
  FakeScanService service_;
  base::ManualClock clock_;
  base::Clock::Instant started_at_;
  // Declared before api_, so the client is destroyed after the view that refers to it.
  std::optional<job_reviews::ScanApiClient> client_;
  std::optional<ApiView> api_;
  std::optional<JobReviews> reviews_;
  CandidateSnapshot snapshot_;
  std::vector<std::int64_t> job_ids_;
  // Shared with every RunInput. The stop tests raise it from inside the run.
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  RunInput input_;
  qep::testing::RecordingEventSink collection_;
  WatchingSink progress_;
  std::ostringstream timing_;
  std::function<void()> on_sleep_;
  // Counts helper runs, i.e. the job pages that were actually read. Saved jobs should leave it
  // unchanged.
  int helper_calls_ = 0;
  helper_runtime::Runner runner_ = [this](std::string_view operation, std::string_view argument,
                                          std::size_t max_bytes) {
    ++helper_calls_;
    // The real helper runtime is used with the fake launcher, so page reading goes through the
    // same size limit as in a real run.
    return helper_runtime::execute(fake_launch(), operation, argument, max_bytes);
  };
};

TEST_F(PipelineRun, RefusesBeforeAnythingStarts) {
  // Fifty-one copies of one address are refused on count alone. The limit applies to the list as
  // given, before duplicates are merged.
  std::vector<std::string> many(51, kJobPage + "1");
  EXPECT_EQ(run(many), std::unexpected(std::string("Choose at most 50 listings per collection.")));
  EXPECT_EQ(service_.request_count(), 0u);

  // Consent is cleared straight in its table. The next run must refuse without sending any
  // request.
  reviews_->connection().exec("UPDATE ai_transfer_consent SET consent=0");
  EXPECT_EQ(run(saved_jobs(1)),
            std::unexpected(std::string("Allow AI data transfer before scanning.")));
  EXPECT_EQ(service_.request_count(), 0u);
  ASSERT_TRUE(reviews_->give_consent());

  service_.set_default("GET", "/v1/quota", error_record(401, "unauthorized"));
  EXPECT_EQ(run({kJobPage + "1"}),
            std::unexpected(std::string("Credit balance unavailable: unauthorized")));
  // One request means the balance was asked for first. The refusal then stopped the run before
  // capacity was checked or any page was read, as the zero helper calls confirm.
  EXPECT_EQ(service_.request_count(), 1u);
  EXPECT_TRUE(progress_events().empty());
  EXPECT_TRUE(collection_.events().empty());
  EXPECT_EQ(helper_calls_, 0);
}

TEST_F(PipelineRun, ScansEveryCollectedJobOnceAndReportsTheFinalRecord) {
  ScopedEnv diagnostics("QEP_SCAN_DIAGNOSTICS", "1");
  // Four slots and sixty starts a minute leave the configured concurrency of 2 as the only limit
  // on running workers.
  service_.set_default("GET", "/v1/capacity", capacity_answer(4, 4, 60, 60));
  // Two saved jobs, and one job page read by the helper under two addresses: the second
  // address is a duplicate of the first, so its job is sent twice and scanned once.
  auto addresses = saved_jobs(2, 10);
  addresses.push_back(kJobPage + "1?fixture=job");
  addresses.push_back(kJobPage + "1?fixture=job&from=search");
  const auto done = run(addresses);
  ASSERT_TRUE(done.has_value()) << done.error();
  // One helper run for each fixture address; the saved jobs need none.
  EXPECT_EQ(helper_calls_, 2);
  // One collection event for each of the four addresses, duplicate included.
  EXPECT_EQ(collection_.events().size(), 4u);

  EXPECT_EQ(done->completed, 3u);
  EXPECT_EQ(done->reused + done->failed + done->queued + done->running + done->reserved, 0u);
  EXPECT_FALSE(done->stopped);
  EXPECT_EQ(done->error, std::nullopt);
  // One timing sample for each scan sent, matching the three timing lines checked below.
  EXPECT_EQ(done->timing_samples, 3u);
  EXPECT_TRUE(done->queue_wait_p50_ms.has_value());
  EXPECT_EQ(count_requests("POST", "/v1/scans"), 3u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_reviews"), 3);

  const auto events = progress_events();
  ASSERT_FALSE(events.empty());
  // The last progress record equals the returned result, so the caller sees the same final figures
  // either way.
  EXPECT_EQ(events.back(), done->to_json());
  // No record ever shows more than the default two running workers.
  for (const auto& event : events) EXPECT_LE(event["running"].get<std::size_t>(), 2u);

  const std::regex line(R"(qep_scan_timing queue_ms=\d+ worker_ms=\d+ outcome=saved)");
  std::size_t lines = 0;
  std::istringstream log(timing_.str());
  for (std::string text; std::getline(log, text);) {
    // Only timing lines are checked, so other diagnostics written to the same stream do not count.
    if (text.starts_with("qep_scan_timing queue_ms=")) {
      EXPECT_TRUE(std::regex_match(text, line)) << text;
      ++lines;
    }
  }
  EXPECT_EQ(lines, 3u);
}

TEST_F(PipelineRun, BudgetIsTheSmallestOfAddressesCreditsAndLimit) {
  struct Case {
    int jobs;
    int credits;
    std::optional<std::uint64_t> limit;
    std::size_t scans;
  };
  // Capacity has no endpoint here (404): one worker at a time, ten starts a minute.
  int first = 1;
  // The cases are (jobs, credits, limit, scans expected). With 10 jobs, 3 credits and limit 5,
  // three scans run. With 4 jobs and limit 2, two run. With 3 jobs and no limit, all three run.
  for (const auto& c : {Case{10, 3, 5, 3}, Case{4, 50, 2, 2}, Case{3, 50, std::nullopt, 3}}) {
    // Each case gets a unique trace number, e.g. 1003 for ten jobs and three credits.
    SCOPED_TRACE(c.jobs * 100 + c.credits);
    // Clears the scripts and recorded requests, so the request count below belongs to this case
    // alone.
    service_.reset();
    service_.set_default("GET", "/v1/quota", quota_answer(c.credits));
    service_.set_default("POST", "/v1/scans",
                         ScriptedAnswer::json(200, *result_with(80).to_json_text()));
    const auto done = run(saved_jobs(c.jobs, first), c.limit);
    first += c.jobs;
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(done->completed, c.scans);
    EXPECT_EQ(count_requests("POST", "/v1/scans"), c.scans);
    const bool short_of_budget = c.scans < static_cast<std::size_t>(c.jobs);
    // A limit below the number of jobs is also reported as insufficient_balance, as the second
    // case shows.
    EXPECT_EQ(done->stopped, short_of_budget);
    EXPECT_EQ(done->error,
              short_of_budget ? std::optional<std::string>("insufficient_balance") : std::nullopt);
    EXPECT_EQ(done->queued + done->running + done->reserved, 0u);
  }
}

TEST_F(PipelineRun, ReusesASavedReviewWithoutSpendingCredit) {
  const auto addresses = saved_jobs(2);
  // A reusable review of the first job, made by the single-job flow itself.
  service_.enqueue("POST", "/v1/scans", ScriptedAnswer::json(200, *result_with(70).to_json_text()));
  std::atomic<bool> never{false};
  ASSERT_TRUE(job_reviews::scan_job_in_context(folder_, kCredential, job_ids_[0], *client_,
                                               snapshot_, never, false));
  // The reset drops the request made above, so the POST count below covers only the pipeline run.
  service_.reset();
  service_.set_default("GET", "/v1/quota", quota_answer(50));
  // The analysis answer is scripted for this run. With it, the review saved above counts as
  // reused.
  service_.set_default(
      "GET", "/v1/analysis",
      ScriptedAnswer::json(200, R"({"model":"model-a","promptVersion":"scan-v2"})"));

  // No credit may be spent: the first job is reused, the second waits for a budget that never
  // comes.
  const auto done = run(addresses, 0);
  // A limit of 0 means that any completed scan would have cost credit. A zero completed count and
  // zero POSTs therefore show that the reuse was free.
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(done->reused, 1u);
  EXPECT_EQ(done->completed, 0u);
  EXPECT_TRUE(done->stopped);
  EXPECT_EQ(done->error, "insufficient_balance");
  EXPECT_EQ(count_requests("POST", "/v1/scans"), 0u);
}

TEST_F(PipelineRun, CapacityDecidesWhenAndWhetherToStart) {
  // Refused at first: the next request waits retryAfterSeconds, at least 1 s and at most 60 s.
  int first = 1;
  // Each pair is (retryAfterSeconds, expected wait): 7 waits 7 s, 0 is raised to 1 s, and 600 is
  // cut to 60 s.
  const std::pair<int, std::chrono::seconds> refusals[] = {{7, 7s}, {0, 1s}, {600, 60s}};
  for (const auto& [retry_after, wait] : refusals) {
    SCOPED_TRACE(retry_after);
    service_.reset();
    service_.set_default("GET", "/v1/quota", quota_answer(50));
    service_.set_default("POST", "/v1/scans",
                         ScriptedAnswer::json(200, *result_with(80).to_json_text()));
    // Enqueued answers are served before the default. The first capacity check is refused, and the
    // next one grants slots.
    service_.enqueue("GET", "/v1/capacity", capacity_answer(2, 0, 10, 5, retry_after));
    service_.set_default("GET", "/v1/capacity", capacity_answer(2, 2, 10, 5));
    const auto done = run(saved_jobs(1, first++));
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(done->completed, 1u);
    EXPECT_GE(elapsed(), wait);
    EXPECT_LT(elapsed(), wait + 1s);
    // Exactly two capacity checks mean the pipeline waited once and did not poll during the wait.
    EXPECT_EQ(count_requests("GET", "/v1/capacity"), 2u);
  }

  // Two starts a minute: the third job starts a minute after the first.
  service_.reset();
  service_.set_default("GET", "/v1/quota", quota_answer(50));
  service_.set_default("POST", "/v1/scans",
                       ScriptedAnswer::json(200, *result_with(80).to_json_text()));
  // Every answer still reports two starts remaining. The minute-long wait before the third job
  // therefore comes from the pipeline counting its own starts against startsPerMinute.
  service_.set_default("GET", "/v1/capacity", capacity_answer(3, 3, 2, 2));
  auto done = run(saved_jobs(3, 20), 50, 3);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(done->completed, 3u);
  EXPECT_GE(elapsed(), 60s);
  // The third job must start within two seconds of the one-minute mark.
  EXPECT_LT(elapsed(), 62s);

  // Reconciliation demanded: nothing starts.
  service_.reset();
  service_.set_default("GET", "/v1/quota", quota_answer(50));
  // Reconciliation is demanded even though slots and starts are free, and it alone blocks any
  // dispatch.
  service_.set_default("GET", "/v1/capacity", capacity_answer(3, 3, 2, 2, 0, true));
  done = run(saved_jobs(1, 30));
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(done->stopped);
  EXPECT_EQ(done->error, "reconciliation_required");
  // Nothing was reserved, so no credit can be held by this refusal.
  EXPECT_EQ(done->completed + done->failed + done->reserved, 0u);
  EXPECT_EQ(count_requests("POST", "/v1/scans"), 0u);

  // A failed capacity request ends the run with its text; the final record is still sent.
  service_.reset();
  service_.set_default("GET", "/v1/quota", quota_answer(50));
  // A retryable 503 on capacity is not retried here; the run ends with the service's code in its
  // text.
  service_.set_default("GET", "/v1/capacity", error_record(503, "busy", true));
  done = run(saved_jobs(1, 40));
  EXPECT_EQ(done, std::unexpected(std::string("API capacity unavailable: busy")));
  const auto events = progress_events();
  ASSERT_FALSE(events.empty());
  // The final record is sent with the queue emptied, even though the run returns an error.
  EXPECT_EQ(events.back()["queued"], 0);
  EXPECT_EQ(events.back()["running"], 0);
}

TEST_F(PipelineRun, RetryableFailuresAreQueuedAgainTwice) {
  struct Case {
    std::string code;
    // The total of the two waits: 60 s + 60 s for rate_limit, and 1 s + 2 s otherwise.
    Delay delays;  // the two waits before the second and third try
  };
  // Without a stored delay: a minute for rate limits, else 1 s then 2 s.
  api_->forget_delays = true;
  // The pipeline cannot read the client's recorded delay, so its fallback waits are what is timed.
  int first = 1;
  for (const auto& c : {Case{"rate_limit", 120s}, Case{"busy", 3s}}) {
    SCOPED_TRACE(c.code);
    service_.reset();
    // Taken before this case's run, so the search below looks only at this run's records.
    const std::size_t earlier_events = progress_events().size();
    service_.set_default("GET", "/v1/quota", quota_answer(50));
    service_.set_default("POST", "/v1/scans", error_record(429, c.code));
    // Recovery fails with the same code, so all three tries fail and the job ends as failed.
    answer_recovery_with(error_record(429, c.code));
    const auto done = run(saved_jobs(1, first));
    first += 1;
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(count_requests("POST", "/v1/scans"), 1u);
    // Only the first try is a POST; the second and third ask for the operation by key.
    EXPECT_EQ(count_requests("GET", "/v1/scans/"), 2u) << "the later tries recover by key";
    EXPECT_GE(elapsed(), c.delays);
    EXPECT_LT(elapsed(), c.delays + 1s);
    // The third failure is final for this run, but the service may still hold the credit.
    EXPECT_EQ(done->failed, 1u);
    // The job stays counted as reserved because its operation is still pending. That pending
    // operation is what stops the run with the accounting error.
    EXPECT_EQ(done->reserved, 1u);
    EXPECT_TRUE(done->stopped);
    EXPECT_EQ(done->error, "Pending accounting must be recovered before new dispatch.");
    // Each failure for good was reported with its text before the accounting stop.
    bool reported = false;
    const auto events = progress_events();
    for (std::size_t i = earlier_events; i < events.size(); ++i) {
      // The failure text is the code after the prefix, and it shows in some record before the
      // final one.
      reported |= events[i]["error"] == "Job Scan failed: " + c.code;
    }
    EXPECT_TRUE(reported);
  }
}

TEST_F(PipelineRun, StoredRetryDelayIsUsedAndTheRetryCanSucceed) {
  ScriptedAnswer limited = error_record(429, "concurrency_limit");
  // The delay here comes from the header, not from the body. It is the one the client records
  // under the operation key.
  limited.headers = {{"Retry-After", "30"}};
  service_.set_default("POST", "/v1/scans", limited);
  // The recovery by key succeeds, so the job completes on its second try and nothing stays
  // reserved.
  answer_recovery_with(ScriptedAnswer::json(200, *result_with(60).to_json_text()));
  const auto done = run(saved_jobs(1));
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(done->completed, 1u);
  EXPECT_EQ(done->failed + done->reserved, 0u);
  EXPECT_FALSE(done->stopped);
  EXPECT_EQ(done->error, std::nullopt);
  // The wait matches the 30 s header to within a second, which shows that the recorded delay was
  // used.
  EXPECT_GE(elapsed(), 30s);
  EXPECT_LT(elapsed(), 31s);
}

TEST_F(PipelineRun, StoppingCodeEndsTheRun) {
  // Unauthorized is not retried and stops all further dispatch.
  service_.set_default("POST", "/v1/scans", error_record(401, "unauthorized"));
  // With one worker the other two jobs never start. One POST shows that they were dropped, not
  // sent.
  const auto done = run(saved_jobs(3), 50, 1);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(count_requests("POST", "/v1/scans"), 1u);
  EXPECT_EQ(done->failed, 1u);
  EXPECT_TRUE(done->stopped);
  EXPECT_EQ(done->error, "Job Scan failed: unauthorized");
  // The jobs left unstarted are not reported as still queued.
  EXPECT_EQ(done->queued + done->running + done->reserved, 0u);
}

TEST_F(PipelineRun, StopFlagEndsTheRunWithTheFinalRecord) {
  // The flag is raised as soon as a record shows one completed job. With one worker the second job
  // has not started yet.
  progress_.on_event = [this](const nlohmann::ordered_json& event) {
    if (event["completed"].get<std::size_t>() >= 1) stop_->store(true);
  };
  const auto done = run(saved_jobs(4), 50, 1);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(done->stopped);
  EXPECT_EQ(done->completed, 1u);
  // A stop by flag is not an error, so `error` stays empty while `stopped` is set.
  EXPECT_EQ(done->error, std::nullopt);
  EXPECT_EQ(done->queued + done->running + done->reserved, 0u);
  EXPECT_EQ(count_requests("POST", "/v1/scans"), 1u);
}

TEST_F(PipelineRun, AStopJustAsAWorkerStartsLeavesNothingToRecover) {
  // The stop comes as the worker records its operation: after the start check, before the
  // request. The flow removes the operation again, so no credit can be held for it.
  reviews_->connection().exec(testing::kStopOnRecordTrigger);
  // This object ties the stop flag to the trigger just installed. It lives for the whole run.
  testing::StopOnRecord stop_on_record(*stop_);
  const auto done = run(saved_jobs(1), 50, 1);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(done->stopped);
  EXPECT_EQ(done->failed, 1u);
  // Nothing is reserved, and no record carries the accounting error, because no pending operation
  // is left behind.
  EXPECT_EQ(done->reserved, 0u);
  EXPECT_EQ(done->error, "Job Scan failed: stopped");
  for (const auto& event : progress_events()) {
    EXPECT_NE(event["error"], "Pending accounting must be recovered before new dispatch.");
  }
  EXPECT_EQ(count_requests("POST", "/v1/scans"), 0u);
  // The operation row is gone, so a later run has nothing to recover.
  EXPECT_EQ(count("SELECT COUNT(*) FROM scan_operations"), 0);
}

// ---- workers at once ----

TEST_F(PipelineRun, WorkersRunTogetherUpToTheConfiguredConcurrency) {
  // Four slots leave the configured 3 as the limit.
  service_.set_default("GET", "/v1/capacity", capacity_answer(4, 4, 60, 60));
  const auto done =
      run_with_scans_held(saved_jobs(4), 3, [this] { return scans_in_flight() >= 3; });
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(done->completed, 4u);
  // Most in flight being exactly 3 shows the limit was both reached and never exceeded. The fourth
  // job ran only after the held scans were released.
  EXPECT_EQ(service_.most_in_flight("POST", "/v1/scans"), 3u);
}

TEST_F(PipelineRun, ServiceConcurrencyCapsTheConfiguredOne) {
  // The service allows 2 at once while the run asks for 3. The smaller number must win.
  service_.set_default("GET", "/v1/capacity", capacity_answer(2, 2, 60, 60));
  // Settled once a start check after the second start has been answered (a fourth capacity
  // request follows it), or once a third scan went out.
  const auto done = run_with_scans_held(saved_jobs(3), 3, [this] {
    return scans_in_flight() >= 3 ||
           (scans_in_flight() == 2 && count_requests("GET", "/v1/capacity") >= 4);
  });
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(done->completed, 3u);
  // The peak of 2 shows that the service's concurrency caps the configured one.
  EXPECT_EQ(service_.most_in_flight("POST", "/v1/scans"), 2u);
}

TEST_F(PipelineRun, WorkersRunningWhenTheLoopEndsOnAnErrorAreCounted) {
  // Only the first check grants a start; every later check fails with a retryable 503.
  service_.enqueue("GET", "/v1/capacity", capacity_answer(2, 2, 60, 60));
  service_.set_default("GET", "/v1/capacity", error_record(503, "busy", true));
  // The second start check fails while the first job's scan is still held.
  const auto done = run_with_scans_held(saved_jobs(2), 2, [this] {
    return scans_in_flight() == 1 && count_requests("GET", "/v1/capacity") >= 2;
  });
  // The failed check ends the run with its text even though a scan is still running.
  EXPECT_EQ(done, std::unexpected(std::string("API capacity unavailable: busy")));
  const auto events = progress_events();
  ASSERT_FALSE(events.empty());
  // The last record counts the held job as completed, with nothing running or reserved. The final
  // record therefore waits for workers that were already running.
  EXPECT_EQ(events.back()["completed"], 1);
  EXPECT_EQ(events.back()["reserved"], 0);
  EXPECT_EQ(events.back()["running"], 0);
  // One saved review shows the held job's result was stored despite the error.
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_reviews"), 1);
}

}  // namespace
}  // namespace qep::scan_pipeline
