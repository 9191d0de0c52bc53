// Automatic scans against a fake scan service on 127.0.0.1 and a real database in a temporary
// folder. The job board is either a scripted source or the fake browser helper (a real Node.js
// child process) behind a pacing on a ManualClock. Past 600 lines because each case scripts a
// whole run: the board, the service's answers and the clock.
#include "automatic_scans.hpp"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_helper.hpp"
#include "fixture_detail.hpp"
#include "job_reviews/review_store.hpp"
#include "job_reviews/scan_flow.hpp"
#include "qep/base/clock.hpp"
#include "qep/base/result.hpp"
#include "qep/testing/fake_scan_service.hpp"
#include "recording_event_sink.hpp"
#include "source_throttle.hpp"
#include "test_support.hpp"

namespace qep::automatic_scans {
namespace {

using testing::fake_launch;

namespace fs = std::filesystem;
using contract::ReviewLanguage;
using contract::ScanResult;
using job_reviews::JobReviews;
using job_reviews::ScanApiClient;
using job_scan_profiles::CandidateSnapshot;
using testing::FakeScanService;
using testing::result_with;
using testing::ScopedEnv;
using testing::ScriptedAnswer;

// The credential is sent with every request; the page-by-page test expects it as a Bearer header.
constexpr std::string_view kCredential = "secret-token";
// Listing and canonical addresses are this prefix followed by the job number.
const std::string kJobPage = "https://www.seek.com.au/job/";

// A 200 reply whose body is a complete scan result; SetUp makes it the default answer to POST
// /v1/scans.
ScriptedAnswer result_answer() {
  return ScriptedAnswer::json(200, *result_with(80).to_json_text());
}

// A quota reply. A remaining count of 0 is what ends a run with insufficient_balance.
ScriptedAnswer balance(int remaining) {
  return ScriptedAnswer::json(200, R"({"remaining":)" + std::to_string(remaining) + "}");
}

// An error body marked not retryable. Whether it ends the run depends on the code:
// insufficient_balance does, while invalid_output counts as one failed scan.
ScriptedAnswer error_record(int status, std::string_view code) {
  return ScriptedAnswer::json(status,
                              R"({"code":")" + std::string(code) + R"(","retryable":false})");
}

// Listing n has address prefix+n, title 'Job n' and, by default, external id n. card(1) and
// card(1, false) differ only in that id.
SearchCard card(int n, bool with_external_id = true) {
  SearchCard out;
  out.url = kJobPage + std::to_string(n);
  out.title = "Job " + std::to_string(n);
  if (with_external_id) out.externalId = std::to_string(n);
  return out;
}

std::vector<SearchCard> cards(int first, int last) {
  std::vector<SearchCard> out;
  for (int n = first; n <= last; ++n) out.push_back(card(n));
  return out;
}

// The complete job a listing yields when the source has no scripted detail for its address.
CompleteJob job_for(const SearchCard& listing) {
  CompleteJob job;
  job.source = "seek";
  job.external_id = listing.externalId;
  job.canonical_url = listing.url;
  job.title = listing.title;
  job.description = "Duties of " + listing.title + ".";
  return job;
}

// Builds the JSON text a progress report must dump to, with the keys in this order. stopReason is
// null when no reason is given, so progress(2, 0, 1, 0) ends in "failed":0,"stopReason":null}.
std::string progress(int successful, int reused, int skipped, int failed,
                     std::string_view reason = {}) {
  return R"({"successful":)" + std::to_string(successful) + R"(,"reused":)" +
         std::to_string(reused) + R"(,"skipped":)" + std::to_string(skipped) + R"(,"failed":)" +
         std::to_string(failed) + R"(,"stopReason":)" +
         (reason.empty() ? std::string("null") : "\"" + std::string(reason) + "\"") + "}";
}

// A job board in memory: pages by number (missing pages are empty), job pages by address
// (missing ones give the listing's job).
class ScriptedSource final : public JobSource {
 public:
  // Records the page number and runs the hook, which may set the stop flag. It then throws if told
  // to, and otherwise answers the scripted page or an empty one; an empty page ends a run with
  // jd_exhausted.
  [[nodiscard]] Result<std::vector<SearchCard>> search(std::uint32_t page) const override {
    searched.push_back(page);
    if (on_search) on_search(page);
    if (throw_on_search) throw std::runtime_error("boom");
    auto found = pages.find(page);
    if (found == pages.end()) return std::vector<SearchCard>{};
    return found->second;
  }
  // Records the address, throws for listed addresses, and otherwise answers the scripted result,
  // which may be no job or an error.
  [[nodiscard]] Result<std::optional<CompleteJob>> detail(
      const SearchCard& listing) const override {
    details_read.push_back(listing.url);
    if (throwing_details.contains(listing.url)) throw std::runtime_error("page reader broke");
    auto found = details.find(listing.url);
    if (found == details.end()) return std::optional<CompleteJob>(job_for(listing));
    return found->second;
  }

  // Entries hold Results, so a page or a job page can answer an error without throwing.
  std::map<std::uint32_t, Result<std::vector<SearchCard>>> pages;
  std::map<std::string, Result<std::optional<CompleteJob>>> details;
  std::function<void(std::uint32_t)> on_search;
  bool throw_on_search = false;
  std::set<std::string> throwing_details;
  // Mutable because the const overrides must still log each call.
  mutable std::vector<std::uint32_t> searched;
  mutable std::vector<std::string> details_read;
};

// Each test gets a fresh temporary data folder with consent given and one selected profile. It
// also gets a scan client pointed at the service and driven by a manual clock, with default
// answers of balance 50 and a successful scan.
class AutoScans : public ::testing::Test {
 protected:
  void SetUp() override {
    temp.emplace("qep-auto");
    folder = temp->path();
    auto reviews = JobReviews::open_in(folder);
    ASSERT_TRUE(reviews.has_value()) << reviews.error();
    // Consent is given up front; the no-consent case clears it to show that a run refuses without
    // it.
    ASSERT_TRUE(reviews->give_consent());
    // Opens the database file that JobReviews created, so the profile saved and selected here is
    // the one the snapshot below describes.
    job_scan_profiles::JobScanProfiles profiles(
        SQLite::Database((folder / "qep.sqlite3").string(), SQLite::OPEN_READWRITE));
    auto saved =
        profiles.save(std::nullopt, {"Profile", "Ten years of C++.", "", ReviewLanguage::en});
    ASSERT_TRUE(saved.has_value());
    ASSERT_TRUE(profiles.select(saved->id));
    // The snapshot carries the profile's evidence id; start_job_scan refuses a context whose id
    // differs from it.
    snapshot = CandidateSnapshot{saved->cv, "", saved->evidence_id, ReviewLanguage::en};

    auto made = ScanApiClient::create(service.url("/"));
    ASSERT_TRUE(made.has_value()) << made.error();
    client.emplace(std::move(*made));
    client->set_clock(clock);
    service.set_default("GET", "/v1/quota", balance(50));
    service.set_default("POST", "/v1/scans", result_answer());
  }
  // Dropping the temporary folder deletes the database. ErrorsThatEndTheRun calls TearDown and
  // SetUp itself so that each case starts clean.
  void TearDown() override { temp.reset(); }

  // Uses the fixture's source unless another is passed. Each progress record is stored as dumped
  // JSON and then passed to on_report, which tests use to set the stop flag in the middle of a
  // run.
  [[nodiscard]] Result<ScanProgress> run(bool continuous = false,
                                         std::shared_ptr<const JobSource> job_source = {}) {
    return run_scans(folder, kCredential, *client, job_source ? job_source : source, stop, snapshot,
                     continuous, [this](const ScanProgress& record) {
                       reports.push_back(to_json(record).dump());
                       if (on_report) on_report(record);
                     });
  }

  // Counts the requests the service received with this method and path.
  std::size_t count(std::string_view method, std::string_view path) {
    std::size_t n = 0;
    for (const auto& request : service.requests()) {
      if (request.method == method && request.path == path) ++n;
    }
    return n;
  }

  // Reads the collected_jobs row count straight from the database file.
  std::int64_t saved_jobs() {
    SQLite::Database db((folder / "qep.sqlite3").string());
    return db.execAndGet("SELECT count(*) FROM collected_jobs").getInt64();
  }

  std::optional<qep::testing::TempDir> temp;
  fs::path folder;
  FakeScanService service;
  base::ManualClock clock;
  std::optional<ScanApiClient> client;
  CandidateSnapshot snapshot;
  // The flag is shared with the run, so setting it from a hook or a report callback is seen at the
  // run's next check.
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
  std::vector<std::string> reports;
  std::function<void(const ScanProgress&)> on_report;
};

TEST_F(AutoScans, ProgressJson) {
  EXPECT_EQ(to_json(ScanProgress{}).dump(),
            R"({"successful":0,"reused":0,"skipped":0,"failed":0,"stopReason":null})");
  // Counts are unsigned 32-bit; the largest value dumps in full.
  EXPECT_EQ(
      to_json(ScanProgress{4'294'967'295u, 2, 3, 4, "jd_exhausted"}).dump(),
      R"({"successful":4294967295,"reused":2,"skipped":3,"failed":4,"stopReason":"jd_exhausted"})");
}

// With no pages scripted, page 1 is empty, so the run ends after a single search with only the
// final report.
TEST_F(AutoScans, EmptyFirstPageEndsWithJdExhausted) {
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (ScanProgress{0, 0, 0, 0, "jd_exhausted"}));
  EXPECT_EQ(reports, std::vector<std::string>{progress(0, 0, 0, 0, "jd_exhausted")});
  EXPECT_EQ(source->searched, std::vector<std::uint32_t>{1});
}

TEST_F(AutoScans, ScansNewListingsPageByPageUntilNoneIsNew) {
  // Card 1 appears twice, so page 1 holds two new listings.
  source->pages[1] = std::vector<SearchCard>{card(1), card(2), card(1)};
  // Page 2 brings one new listing whose page gives no complete job, and one that fails.
  source->pages[2] = std::vector<SearchCard>{card(2), card(3), card(4), card(5)};
  source->details[card(3).url] = std::optional<CompleteJob>();
  source->details[card(4).url] = std::unexpected(std::string(helper_runtime::kTimedOut));
  // Page 3 holds only listings already seen, which ends the run with jd_exhausted.
  source->pages[3] = std::vector<SearchCard>{card(1), card(5)};

  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error();
  // Cards 1, 2 and 5 are scanned, card 3 is skipped and card 4 is failed.
  EXPECT_EQ(*result, (ScanProgress{3, 0, 1, 1, "jd_exhausted"}));
  // There is one report per handled listing in page order, then a final report with the stop
  // reason.
  EXPECT_EQ(reports,
            (std::vector<std::string>{progress(1, 0, 0, 0), progress(2, 0, 0, 0),
                                      progress(2, 0, 1, 0), progress(2, 0, 1, 1),
                                      progress(3, 0, 1, 1), progress(3, 0, 1, 1, "jd_exhausted")}));
  EXPECT_EQ(source->searched, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(source->details_read.size(), 5u) << "every listing is read once per run";
  // One balance read per page and one per new scan.
  EXPECT_EQ(count("GET", "/v1/quota"), 3u + 3u);
  EXPECT_EQ(count("POST", "/v1/scans"), 3u);
  // Every request, quota reads included, carries the credential as a Bearer token.
  for (const auto& request : service.requests()) {
    EXPECT_EQ(request.header("Authorization"), "Bearer secret-token");
  }
}

// A listing whose collection throws fails like one whose collection answers an error: the rest
// of the page is still collected and scanned.
TEST_F(AutoScans, AListingWhoseCollectionThrowsFailsAndThePageGoesOn) {
  source->pages[1] = cards(1, 3);
  source->throwing_details = {card(2).url};
  ::testing::internal::CaptureStderr();
  // The run writes the thrown cause to stderr, which is captured here and checked last.
  auto result = run();
  const std::string cause = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (ScanProgress{2, 0, 0, 1, "jd_exhausted"}));
  EXPECT_EQ(reports,
            (std::vector<std::string>{progress(1, 0, 0, 0), progress(1, 0, 0, 1),
                                      progress(2, 0, 0, 1), progress(2, 0, 0, 1, "jd_exhausted")}));
  // Page 2 is searched and found empty, so the run still ends with jd_exhausted after the failure.
  EXPECT_EQ(source->searched, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(saved_jobs(), 2);
  EXPECT_EQ(cause, std::string(kSourceStoppedUnexpectedly) + " (cause: page reader broke)\n");
}

// A non-continuous run stops once 20 scans succeed, even though the page has 25 listings. That
// gives 20 reports plus the final one.
TEST_F(AutoScans, TargetOfTwentyNewReviewsUnlessContinuous) {
  source->pages[1] = cards(1, 25);
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (ScanProgress{20, 0, 0, 0, "target_reached"}));
  EXPECT_EQ(reports.size(), 21u);
  EXPECT_EQ(reports.back(), progress(20, 0, 0, 0, "target_reached"));
  EXPECT_EQ(count("POST", "/v1/scans"), 20u);

  // Continuous: the rest of the page is scanned (the first 20 are reused now) and the run goes on
  // until no listing is new.
  reports.clear();
  // With this analysis answer, saved reviews count as reused.
  // SavedReviewIsReusedWithoutReadingTheBalance shows that another model and prompt version makes
  // them fail instead.
  service.set_default(
      "GET", "/v1/analysis",
      ScriptedAnswer::json(200, R"({"model":"model-a","promptVersion":"scan-v2"})"));
  auto again = run(/*continuous=*/true);
  ASSERT_TRUE(again.has_value()) << again.error();
  // Cards 1 to 20 are reused and 21 to 25 scanned; page 2 is empty, which ends the run.
  EXPECT_EQ(*again, (ScanProgress{5, 20, 0, 0, "jd_exhausted"}));
}

// A reused review needs neither a balance read nor a second read of the job page.
TEST_F(AutoScans, SavedReviewIsReusedWithoutReadingTheBalance) {
  source->pages[1] = std::vector<SearchCard>{card(1)};
  ASSERT_TRUE(run().has_value());
  service.reset();
  service.set_default("GET", "/v1/quota", balance(50));
  service.set_default(
      "GET", "/v1/analysis",
      ScriptedAnswer::json(200, R"({"model":"model-a","promptVersion":"scan-v2"})"));
  reports.clear();

  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (ScanProgress{0, 1, 0, 0, "jd_exhausted"}));
  // The two quota reads are one for page 1 and one for the empty page 2.
  EXPECT_EQ(count("GET", "/v1/quota"), 2u) << "one read per page only";
  EXPECT_EQ(count("POST", "/v1/scans"), 0u);
  EXPECT_EQ(source->details_read.size(), 1u) << "the saved job is not read again";

  // A changed saved review counts as failed, still without a balance read.
  service.reset();
  service.set_default("GET", "/v1/quota", balance(50));
  // Only the analysis answer differs from the run before.
  service.set_default(
      "GET", "/v1/analysis",
      ScriptedAnswer::json(200, R"({"model":"model-b","promptVersion":"scan-v3"})"));
  result = run();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (ScanProgress{0, 0, 0, 1, "jd_exhausted"}));
  EXPECT_EQ(count("GET", "/v1/quota"), 2u);
}

TEST_F(AutoScans, EmptyBalanceStopsTheRun) {
  // Before the first page: no search at all.
  service.set_default("GET", "/v1/quota", balance(0));
  source->pages[1] = cards(1, 3);
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (ScanProgress{0, 0, 0, 0, "insufficient_balance"}));
  EXPECT_TRUE(source->searched.empty());

  // Before a new scan: the job stays saved but is not scanned.
  service.reset();
  service.set_default("POST", "/v1/scans", result_answer());
  // Queued answers are used before the default. The read before page 1 and the read before card
  // 1's scan each see 1; the read before card 2's scan sees 0.
  service.enqueue("GET", "/v1/quota", balance(1));
  service.enqueue("GET", "/v1/quota", balance(1));
  service.set_default("GET", "/v1/quota", balance(0));
  reports.clear();
  result = run();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (ScanProgress{1, 0, 0, 0, "insufficient_balance"}));
  // Card 2 gets no report of its own; the next report is the final one.
  EXPECT_EQ(reports, (std::vector<std::string>{progress(1, 0, 0, 0),
                                               progress(1, 0, 0, 0, "insufficient_balance")}));
  EXPECT_EQ(count("POST", "/v1/scans"), 1u);
}

// Each case rebuilds the fixture and arranges one fault. The run must then return that error text
// instead of a progress result.
TEST_F(AutoScans, ErrorsThatEndTheRun) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
  };
  // The run passes the throttle's bounded-retry error through unchanged.
  const std::string rate_limit(source_throttle::kBoundedRetriesExhausted);
  const Case cases[] = {
      {"balance unreadable",
       [&] { service.set_default("GET", "/v1/quota", error_record(401, "unauthorized")); },
       "Job Scan failed: unauthorized"},
      {"search error",
       [&] { source->pages[1] = std::unexpected(std::string(kAccessChallengeStopped)); },
       "SEEK Access Challenge stopped the Scan."},
      {"search task ends abnormally", [&] { source->throw_on_search = true; },
       "Job source stopped unexpectedly."},
      {"collection rate limit",
       [&] {
         source->pages[1] = cards(1, 3);
         source->details[card(2).url] = std::unexpected(rate_limit);
       },
       rate_limit},
      {"sign-in demand during collection",
       [&] {
         source->pages[1] = cards(1, 3);
         source->details[card(1).url] = std::unexpected(std::string(kAuthenticationRequired));
       },
       std::string(kAuthenticationRequired)},
      {"job page layout not recognised during collection",
       [&] {
         source->pages[1] = cards(1, 3);
         source->details[card(1).url] =
             std::unexpected(std::string(fixture_detail::kDetailSelectorMismatch));
       },
       std::string(fixture_detail::kDetailSelectorMismatch)},
      {"scan error with a run-ending code",
       [&] {
         source->pages[1] = cards(1, 2);
         service.set_default("POST", "/v1/scans", error_record(402, "insufficient_balance"));
       },
       "Job Scan failed: insufficient_balance"},
      {"no consent",
       [&] {
         // Clears consent directly in the table, so the run finds it withdrawn.
         SQLite::Database db((folder / "qep.sqlite3").string(), SQLite::OPEN_READWRITE);
         db.exec("UPDATE ai_transfer_consent SET consent = 0");
       },
       "Confirm the first-use AI data transfer disclosure before a Job Scan."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown and SetUp are called by hand so that each case starts with a new folder, service
    // state, source and report list.
    TearDown();
    service.reset();
    source = std::make_shared<ScriptedSource>();
    reports.clear();
    SetUp();
    c.arrange();
    EXPECT_EQ(run(), std::unexpected(c.error));
    // A run that ends in an error must not have sent any report with a stop reason.
    for (const auto& report : reports)
      EXPECT_NE(report.find("\"stopReason\":null"), std::string::npos);
  }
}

// Card 1 is saved and scanned, card 2's read fails with the rate limit and card 3 is never read,
// so only card 1's report is sent.
TEST_F(AutoScans, RateLimitEndsAfterEarlierItemsAreHandled) {
  source->pages[1] = cards(1, 3);
  source->details[card(2).url] =
      std::unexpected(std::string(source_throttle::kBoundedRetriesExhausted));
  EXPECT_EQ(run(), std::unexpected(std::string(source_throttle::kBoundedRetriesExhausted)));
  EXPECT_EQ(reports, std::vector<std::string>{progress(1, 0, 0, 0)});
  EXPECT_EQ(source->details_read.size(), 2u) << "the collector ends after the failure";
  EXPECT_EQ(saved_jobs(), 1);
}

// Only the first scan gets the queued 422; the second gets the default success.
TEST_F(AutoScans, PassingScanErrorsCountAsFailed) {
  source->pages[1] = cards(1, 2);
  service.enqueue("POST", "/v1/scans", error_record(422, "invalid_output"));
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (ScanProgress{1, 0, 0, 1, "jd_exhausted"}));
}

TEST_F(AutoScans, StopFlagEndsTheRun) {
  // Set before the run: nothing is asked.
  stop->store(true);
  auto result = run();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (ScanProgress{0, 0, 0, 0, "stopped"}));
  // Not even a balance read is made.
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_EQ(reports, std::vector<std::string>{progress(0, 0, 0, 0, "stopped")});

  // Set after a scan: the page ends at once.
  stop->store(false);
  reports.clear();
  source->pages[1] = cards(1, 5);
  // Setting the flag from the first report ends the page after card 1's scan.
  on_report = [this](const ScanProgress&) { stop->store(true); };
  result = run();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (ScanProgress{1, 0, 0, 0, "stopped"}));
  EXPECT_EQ(reports,
            (std::vector<std::string>{progress(1, 0, 0, 0), progress(1, 0, 0, 0, "stopped")}));
  EXPECT_EQ(count("POST", "/v1/scans"), 1u);

  // Set while the page is searched: the collector reads nothing and the next page check stops.
  stop->store(false);
  on_report = nullptr;
  reports.clear();
  source = std::make_shared<ScriptedSource>();
  source->pages[1] = cards(10, 12);
  source->on_search = [this](std::uint32_t) { stop->store(true); };
  result = run();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (ScanProgress{0, 0, 0, 0, "stopped"}));
  EXPECT_TRUE(source->details_read.empty());
  EXPECT_EQ(source->searched, std::vector<std::uint32_t>{1});
}

// ---- collect_card and the seen-listing filter ----

TEST_F(AutoScans, CollectCardReusesSavedJobsAndSavesNewOnes) {
  // The source lives on the stack and collect_card is called directly, so details_read counts only
  // its page reads.
  ScriptedSource board;
  // A listing with an external id matches by it, whatever its address.
  SearchCard moved = card(1);
  // The first collection reads the job page and saves the job.
  auto first = collect_card(folder, board, moved);
  ASSERT_TRUE(first.has_value() && first->has_value());
  moved.url = kJobPage + "1?ref=elsewhere";
  auto again = collect_card(folder, board, moved);
  ASSERT_TRUE(again.has_value() && again->has_value());
  // Same row, and no second page read.
  EXPECT_EQ((*again)->id, (*first)->id);
  EXPECT_EQ(board.details_read.size(), 1u);

  // Without an external id only the exact address text matches.
  SearchCard bare = card(1, false);
  bare.url = kJobPage + "1?x";
  // Card 1 without its id, at a new address, reads a page whose job is 'Job 2' with no id, so a
  // new row is saved.
  board.details[bare.url] = std::optional<CompleteJob>(job_for(card(2, false)));
  auto other = collect_card(folder, board, bare);
  ASSERT_TRUE(other.has_value() && other->has_value());
  EXPECT_NE((*other)->id, (*first)->id);
  EXPECT_EQ(board.details_read.size(), 2u);

  // A duplicate insert gives the saved job that holds the place, whatever its address.
  SearchCard alias = card(3);
  CompleteJob same_job = job_for(card(1));
  same_job.canonical_url = kJobPage + "1?copy";
  board.details[alias.url] = std::optional<CompleteJob>(same_job);
  // Card 3's page gives job 1's external id at yet another address, so the insert collides and the
  // existing row is answered.
  auto duplicate = collect_card(folder, board, alias);
  ASSERT_TRUE(duplicate.has_value() && duplicate->has_value());
  EXPECT_EQ((*duplicate)->id, (*first)->id);

  // A page without a complete job, and a failed read.
  board.details[card(4).url] = std::optional<CompleteJob>();
  // No complete job is a success holding nothing, not an error.
  auto none = collect_card(folder, board, card(4));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  board.details[card(5).url] = std::unexpected(std::string("nope"));
  // A read error is passed through unchanged.
  EXPECT_EQ(collect_card(folder, board, card(5)), std::unexpected(std::string("nope")));
}

// card(1) without its id shares card(1)'s address and is dropped. seen keeps its entries across
// calls, so card 2 is dropped on the second call and three entries remain.
TEST_F(AutoScans, SeenListingFilterKeepsFirstOccurrences) {
  std::unordered_set<std::string> seen;
  auto kept = keep_unseen({card(1), card(2), card(1, false)}, seen);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], card(1));
  EXPECT_EQ(kept[1], card(2));
  kept = keep_unseen({card(2), card(3)}, seen);
  EXPECT_EQ(kept, std::vector<SearchCard>{card(3)});
  EXPECT_EQ(seen.size(), 3u);
}

// ---- the anonymous source through the fake helper ----

class AutoSeekSource : public AutoScans {
 protected:
  // Live job pages answer from the fixture that makes a job of their number.
  helper_runtime::Runner runner = [this](std::string_view operation, std::string_view argument,
                                         std::size_t max_bytes) {
    // Live job-page calls get the fixture name appended as a query, so the helper answers with
    // that fixture; an empty name sends the bare address. Each address is recorded, and every call
    // goes through the pacer.
    std::string address(argument);
    if (operation == "live-detail" && !detail_fixture.empty()) {
      address += "?fixture=" + detail_fixture;
    }
    helper_arguments.push_back(address);
    return pacer.run(
        [&] { return helper_runtime::execute(fake_launch(), operation, address, max_bytes); });
  };
  // The pacer runs on the manual clock and is given the fixture's stop flag as its stop test.
  source_throttle::Pacer pacer{clock, [this] { return stop->load(); }};
  std::string detail_fixture = "job";
  std::vector<std::string> helper_arguments;
};

TEST_F(AutoSeekSource, BuildsPageAddresses) {
  // The keyword and place are trimmed and their spaces become '+', while a literal '+' is encoded
  // as %2B. A blank place is left out, and a blank keyword is an error with a field prefix.
  auto seek = AnonymousSeekSource::create("  data engineer ", "Melbourne VIC", runner);
  ASSERT_TRUE(seek.has_value()) << seek.error();
  EXPECT_EQ(seek->page_address(1),
            "https://au.seek.com/jobs?keywords=data+engineer&where=Melbourne+VIC&page=1");
  EXPECT_EQ(AnonymousSeekSource::create("c++", " ", runner)->page_address(10),
            "https://au.seek.com/jobs?keywords=c%2B%2B&page=10");
  // Page numbers are written in full up to the 32-bit maximum.
  EXPECT_TRUE(seek->page_address(4'294'967'295u).ends_with("VIC&page=4294967295"));
  auto blank = AnonymousSeekSource::create(" \t", "Sydney", runner);
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error(), "keyword: Enter a keyword.");
}

TEST_F(AutoSeekSource, SearchOutcomes) {
  struct Case {
    std::string keyword;
    Result<std::size_t> cards;
  };
  // Each keyword selects a helper fixture, whose answer is either a card count or a stop error.
  const Case cases[] = {
      {"auto-listings", 4u},
      {"many", 30u},  // more than the listing limit of 20: none is dropped
      {"auto-empty", 0u},
      {"auto-selector",
       std::unexpected(std::string("SEEK search selector mismatch stopped the Scan."))},
      {"auto-challenge", std::unexpected(std::string("SEEK Access Challenge stopped the Scan."))},
      {"auto-signin", std::unexpected(std::string(
                          "SEEK requires authentication; this version uses anonymous pages."))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    auto seek = AnonymousSeekSource::create(c.keyword, "", runner);
    ASSERT_TRUE(seek.has_value());
    // Page 2 is asked for, so the expected address shows a page other than 1.
    auto page = seek->search(2);
    if (c.cards) {
      ASSERT_TRUE(page.has_value()) << page.error();
      EXPECT_EQ(page->size(), *c.cards);
    } else {
      EXPECT_EQ(page, std::unexpected(c.cards.error()));
    }
    // These keywords need no encoding, so they appear in the address as written.
    EXPECT_EQ(helper_arguments.back(),
              "https://au.seek.com/jobs?keywords=" + c.keyword + "&page=2");
  }
}

TEST_F(AutoSeekSource, DetailOutcomes) {
  auto seek = AnonymousSeekSource::create("x", "", runner);
  ASSERT_TRUE(seek.has_value());
  // The default 'job' fixture builds a job from the listing's number.
  auto job = seek->detail(card(77));
  ASSERT_TRUE(job.has_value()) << job.error();
  ASSERT_TRUE(job->has_value());
  EXPECT_EQ((*job)->title, "Job 77");
  EXPECT_EQ((*job)->canonical_url, kJobPage + "77");

  detail_fixture = "incomplete";
  auto incomplete = seek->detail(card(78));
  ASSERT_TRUE(incomplete.has_value()) << incomplete.error();
  EXPECT_FALSE(incomplete->has_value());
  detail_fixture = "accessChallenge";
  EXPECT_EQ(seek->detail(card(79)),
            std::unexpected(std::string("SEEK Access Challenge stopped the Scan.")));
  detail_fixture = "authenticationRequired";
  EXPECT_EQ(seek->detail(card(80)),
            std::unexpected(
                std::string("SEEK requires authentication; this version uses anonymous pages.")));
  // An address outside the job pages gives the invalid-url error.
  EXPECT_EQ(seek->detail(SearchCard{.url = "https://example.com/job/1"}),
            std::unexpected(std::string(fixture_detail::kInvalidJobUrl)));
}

TEST_F(AutoSeekSource, CollectCardAnswersTheRowTheUniqueIndexesHold) {
  // The pages 501 to 504 share one canonical address; 501, 502 and 504 carry the external ids
  // A, B and A, 503 none. The listings carry none, so every page is read.
  detail_fixture.clear();
  auto seek = AnonymousSeekSource::create("x", "", runner);
  ASSERT_TRUE(seek.has_value());
  // Collects each number into the given data folder and lists the saved row ids, with -1 for a
  // failure or for no job.
  const auto saved_ids = [&](const fs::path& data, const std::vector<std::string>& numbers) {
    std::vector<std::int64_t> ids;
    for (const auto& number : numbers) {
      auto job = collect_card(data, *seek, SearchCard{.url = kJobPage + number});
      EXPECT_TRUE(job.has_value()) << job.error();
      ids.push_back(job && *job ? (**job).id : -1);
    }
    return ids;
  };
  // Pages 501 to 503 each get a new row; 504 carries 501's external id and answers row 1.
  EXPECT_EQ(saved_ids(folder, {"501", "502", "503", "504"}),
            (std::vector<std::int64_t>{1, 2, 3, 1}));
  testing::TempDir other;
  // In a new folder, 503 comes first and gets row 1, 501 gets row 2, and '503?again' answers row
  // 1.
  EXPECT_EQ(saved_ids(other.path(), {"503", "501", "503?again"}),
            (std::vector<std::int64_t>{1, 2, 1}));
}

TEST_F(AutoSeekSource, RunsAgainstTheHelper) {
  auto made = AnonymousSeekSource::create("auto-listings", "", runner);
  ASSERT_TRUE(made.has_value());
  auto result = run(false, std::make_shared<const AnonymousSeekSource>(std::move(*made)));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (ScanProgress{3, 0, 0, 0, "jd_exhausted"}));
  // The helper is called in this order: page 1 of the search, each job page with the fixture
  // query, then page 2, which is empty and ends the run.
  EXPECT_EQ(helper_arguments,
            (std::vector<std::string>{"https://au.seek.com/jobs?keywords=auto-listings&page=1",
                                      kJobPage + "701?fixture=job", kJobPage + "702?fixture=job",
                                      kJobPage + "703?fixture=job",
                                      "https://au.seek.com/jobs?keywords=auto-listings&page=2"}));
  EXPECT_EQ(saved_jobs(), 3);
}

// ---- the command's work ----

TEST_F(AutoSeekSource, StartJobScanHoldsTheSlotForTheRun) {
  // Sets the scan service address in the environment for this scope, so that start_job_scan
  // reaches the service.
  ScopedEnv api("QEP_API_URL", service.url("/"));
  collection_slot::CollectionSlot slot;
  qep::testing::RecordingEventSink events;
  const job_scan_profiles::ExpectedContext expected{snapshot.evidence_id, ReviewLanguage::en};
  DataFolderLookup lookup = [this]() -> Result<fs::path> { return folder; };
  // A zero balance ends the run before any search, so no helper call is made.
  service.set_default("GET", "/v1/quota", balance(0));

  // The slot is free again after each refused start and after the run.
  auto start = [&](std::string_view keyword, const DataFolderLookup& data,
                   job_scan_profiles::ExpectedContext context) {
    return start_job_scan(slot, data, kCredential, keyword, "", false, context, events, runner);
  };

  {
    // While this permit is held the slot is busy, so a valid start is refused.
    auto permit = slot.acquire();
    ASSERT_TRUE(permit.has_value());
    // The keyword is checked before the slot.
    EXPECT_EQ(start(" ", lookup, expected),
              std::unexpected(std::string("keyword: Enter a keyword.")));
    EXPECT_EQ(start("nurse", lookup, expected),
              std::unexpected(std::string(collection_slot::kAlreadyCollecting)));
  }
  EXPECT_EQ(start(
                "nurse", [] { return Result<fs::path>(std::unexpect, "no folder"); }, expected),
            std::unexpected(std::string("no folder")));
  EXPECT_FALSE(slot.busy());
  // An evidence id other than the selected profile's is refused.
  auto changed = start("nurse", lookup, {snapshot.evidence_id + 1, ReviewLanguage::en});
  ASSERT_FALSE(changed.has_value());
  EXPECT_FALSE(slot.busy());

  slot.with_lock([](auto&) {});
  auto result = start("nurse", lookup, expected);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (ScanProgress{0, 0, 0, 0, "insufficient_balance"}));
  EXPECT_FALSE(slot.busy());
  // Progress reaches the event sink under the name job-scan-progress, as the same JSON the run
  // reports.
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_EQ(events.events()[0].first, "job-scan-progress");
  EXPECT_EQ(events.events()[0].second.dump(), progress(0, 0, 0, 0, "insufficient_balance"));
  EXPECT_TRUE(helper_arguments.empty());
}

}  // namespace
}  // namespace qep::automatic_scans
