/*
 * Exercises collect_seek_jobs and save_seek_detail against a real database in a temporary folder.
 * A runner counts every helper call, runs the fake helper, and sends the operations that
 * helper_runtime marks as paced through a Pacer driven by a manual clock. The CollectSeekJobs
 * fixture gathers the runner, the clock and a timing stream into Dependencies. Its stop flag is
 * read both by the pacer and by the collector between addresses. CollectPipeline reuses that setup
 * for the queueing overload, which passes saved job ids to a consumer through a ScanQueue and must
 * close the queue on every way out, whether it finishes, is stopped or fails.
 */
#include "seek_collection.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "fake_helper.hpp"
#include "qep/base/result.hpp"
#include "qep/testing/temp_dir.hpp"
#include "recording_event_sink.hpp"
#include "saved_job.hpp"
#include "source_throttle.hpp"

namespace qep::seek_collection {
namespace {

using testing::fake_launch;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_store::CompleteJob;
using desktop_store::DesktopStore;
using fixture_detail::AccessChallenge;
using fixture_detail::Incomplete;
using fixture_detail::IncompleteReason;

const std::string kHost = "https://www.seek.com.au/job/";

// A live job page of the fake helper that answers with the given fixture.
std::string page(int number, const std::string& fixture = "job") {
  // For example, page(2, "incomplete") gives kHost + "2?fixture=incomplete". The query picks the
  // fake helper's answer and does not appear in the saved canonical address.
  return kHost + std::to_string(number) + "?fixture=" + fixture;
}

// Only the address and the external id vary. The tests use the external id to make saved rows
// distinct jobs or the same job.
CompleteJob stored_job(std::string url, std::optional<std::string> external_id) {
  return CompleteJob{.source = "seek",
                     .external_id = std::move(external_id),
                     .canonical_url = std::move(url),
                     .title = "Saved",
                     .company = {},
                     .location = {},
                     .employment_type = {},
                     .salary = {},
                     .posted_date = {},
                     .short_description = {},
                     .description = "Saved description"};
}

class CollectSeekJobs : public ::testing::Test {
 protected:
  // `folder` is not created here, so tests can check whether a call created the database.
  // QEP_SCAN_DIAGNOSTICS is cleared on both sides of each test, so a value set by one test never
  // turns on timing lines in another.
  void SetUp() override {
    temp.emplace("qep-collect");
    root = temp->path();
    folder = root / "data";
    ::unsetenv("QEP_SCAN_DIAGNOSTICS");
  }
  void TearDown() override {
    ::unsetenv("QEP_SCAN_DIAGNOSTICS");
    temp.reset();
  }

  // Opens the store in the test folder, which creates it if needed. Returns the saved row with its
  // id and timestamps.
  CollectedJob save(const CompleteJob& job) {
    auto store = DesktopStore::open_in(folder);
    EXPECT_TRUE(store.has_value());
    return testing::save_job(*store, job);
  }

  // Every call shares the fixture's stop flag, event sink and dependencies, so events accumulate
  // across calls in one test.
  [[nodiscard]] Result<std::vector<DetailProgress>> collect(const std::vector<std::string>& urls) {
    return collect_seek_jobs(folder, urls, stop, events, dependencies);
  }

  // Every emitted payload, which must all be "seek-collection-progress" events.
  std::vector<std::string> payloads() {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events.events()) {
      EXPECT_EQ(name, "seek-collection-progress");
      out.push_back(payload.dump());
    }
    return out;
  }

  // Held in an optional so that it can be built with its name in SetUp and removed in TearDown.
  std::optional<qep::testing::TempDir> temp;
  fs::path root;
  fs::path folder;
  std::atomic<bool> stop{false};
  qep::testing::RecordingEventSink events;
  // Pacing waits go through this clock; the timing test reads its 2000 ms wait from it.
  base::ManualClock clock;
  source_throttle::Pacer pacer{clock, [this] { return stop.load(); }};
  int helper_calls = 0;
  // The count goes up before pacing. A call stopped during its pacing wait therefore still counts
  // as a helper call.
  helper_runtime::Runner runner = [this](std::string_view operation, std::string_view argument,
                                         std::size_t max_bytes) {
    ++helper_calls;
    auto once = [&] {
      return helper_runtime::execute(fake_launch(), operation, argument, max_bytes);
    };
    return helper_runtime::is_paced(operation) ? pacer.run(once) : once();
  };
  std::ostringstream timing;
  // Dependencies holds pointers to fixture members, so the fixture must outlive every collect
  // call.
  Dependencies dependencies{.runner = &runner, .clock = &clock, .timing_log = &timing};
};

// With 51 addresses, the call is refused before the database is opened, so the folder never
// appears. Fifty already saved addresses are accepted, and each sends one event without a helper
// run.
TEST_F(CollectSeekJobs, AtMostFiftyAddresses) {
  std::vector<std::string> urls;
  for (int i = 1; i <= 51; ++i) urls.push_back(page(i));
  EXPECT_EQ(collect(urls),
            std::unexpected(std::string("Choose at most 50 listings per collection.")));
  EXPECT_FALSE(fs::exists(folder)) << "the database is not opened";
  EXPECT_TRUE(events.events().empty());

  // Fifty are allowed; saved ones are reused without running the helper.
  urls.pop_back();
  {
    auto store = DesktopStore::open_in(folder);
    ASSERT_TRUE(store.has_value());
    for (int i = 1; i <= 50; ++i) {
      // Each row gets its own external id i, so the fifty rows stay separate jobs.
      ASSERT_TRUE(
          store->insert_complete_job_classified(stored_job(urls[i - 1], std::to_string(i))));
    }
  }
  const auto records = collect(urls);
  ASSERT_TRUE(records.has_value()) << records.error();
  EXPECT_EQ(records->size(), 50u);
  EXPECT_EQ(events.events().size(), 50u);
  EXPECT_EQ(helper_calls, 0);
}

// An empty list still creates the database file, but it yields no records and no events.
TEST_F(CollectSeekJobs, EmptyListOpensTheDatabaseOnly) {
  const auto records = collect({});
  ASSERT_TRUE(records.has_value());
  EXPECT_TRUE(records->empty());
  EXPECT_TRUE(fs::exists(folder / "qep.sqlite3"));
  EXPECT_TRUE(events.events().empty());
}

TEST_F(CollectSeekJobs, DatabaseFailureEndsTheCallBeforeAnyAddress) {
  // A regular file named "file" sits where a folder is needed, so the store cannot be created
  // under root/file/data.
  std::ofstream(root / "file") << "not a folder";
  folder = root / "file" / "data";
  EXPECT_EQ(collect({page(1)}), std::unexpected(std::string(desktop_store::kFolderError)));
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(helper_calls, 0);
}

// Seven addresses give six records: the exact repeat of page(1) gets no record at all. The helper
// runs five times, for pages 1, 1&from=search, 2, 3 and 4. The repeat and the non-job address
// never reach it.
TEST_F(CollectSeekJobs, ReadsSavesAndReportsEachAddressOnce) {
  const std::vector<std::string> urls = {
      page(1),                      // read and saved
      page(1),                      // the same text again: skipped silently
      page(1) + "&from=search",     // the same job under another address: a duplicate
      "http://example.com/job/1",   // not a job page
      page(2, "incomplete"),        // read, no complete job
      page(3, "selectorMismatch"),  // the helper's error, with its report
      page(4, "crash"),             // the helper failed
  };
  const auto records = collect(urls);
  ASSERT_TRUE(records.has_value()) << records.error();
  ASSERT_EQ(records->size(), 6u);
  EXPECT_EQ(helper_calls, 5);

  const auto& first = (*records)[0];
  ASSERT_TRUE(first.outcome.has_value());
  // The query is dropped from the canonical address, and the page number becomes the external id.
  const auto& saved = std::get<Saved>(*first.outcome).job;
  EXPECT_EQ(saved.canonical_url, kHost + "1");
  EXPECT_EQ(saved.source_external_id, "1");
  ASSERT_TRUE(first.diagnostics.has_value());
  EXPECT_EQ(first.diagnostics->requestedUrl, page(1));

  const auto& duplicate = (*records)[1];
  EXPECT_EQ(duplicate.url, page(1) + "&from=search");
  // The duplicate answers with the job saved for record 0 and still carries its own diagnostics.
  EXPECT_EQ(duplicate.outcome, std::optional<SaveFixtureOutcome>(Saved{saved}));
  EXPECT_TRUE(duplicate.diagnostics.has_value());

  EXPECT_EQ((*records)[2].error, "Invalid SEEK Job URL.");
  EXPECT_EQ((*records)[3].outcome, std::optional<SaveFixtureOutcome>(
                                       NotSaved{Incomplete{IncompleteReason::missingTitle}}));
  EXPECT_TRUE((*records)[3].diagnostics.has_value());
  ASSERT_TRUE((*records)[4].error.has_value());
  // The helper's error text ends with its JSON report. A helper error carries no diagnostics.
  EXPECT_TRUE((*records)[4].error->ends_with(R"("message":"SEEK detail selector mismatch."})"));
  EXPECT_EQ((*records)[4].diagnostics, std::nullopt);
  EXPECT_EQ((*records)[5].error, std::string(helper_runtime::kStoppedUnexpectedly));

  // One event per record, in the order of handling, carrying the record.
  const auto sent = payloads();
  ASSERT_EQ(sent.size(), records->size());
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], to_json((*records)[i]).dump());
  EXPECT_EQ(sent[2],
            R"({"url":"http://example.com/job/1","outcome":null,"error":"Invalid SEEK Job URL.",)"
            R"("diagnostics":null})");
  // The comparison stops before the diagnostics, which the fixture does not pin down.
  EXPECT_EQ(sent[3].substr(0, sent[3].find(R"(,"diagnostics")")),
            R"({"url":")" + page(2, "incomplete") +
                R"(","outcome":{"kind":"notSaved","outcome":{"kind":"incomplete",)"
                R"("reason":"missingTitle"}},"error":null)");

  auto store = DesktopStore::open_in(folder);
  // Of all the addresses, only page 1 produced a saved row.
  EXPECT_EQ(store->list_saved_jobs()->size(), 1u);
}

// A saved address matches only exactly. The trailing-slash form is not matched, fails the job page
// check, and does not run the helper.
TEST_F(CollectSeekJobs, ReusesASavedJobByItsExactAddress) {
  // A saved address need not pass the job page check to be reused.
  const auto job = save(stored_job("http://example.com/job/7", std::nullopt));
  const auto records = collect({"http://example.com/job/7", "http://example.com/job/7/"});
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ(helper_calls, 0);
  EXPECT_EQ((*records)[1].error, "Invalid SEEK Job URL.");

  const auto sent = payloads();
  ASSERT_EQ(sent.size(), 2u);
  // The record serializes with camelCase keys, writes null for every empty field, and sends the
  // stored id and timestamps unchanged.
  EXPECT_EQ(sent[0],
            R"({"url":"http://example.com/job/7","outcome":{"kind":"saved","job":{"id":)" +
                std::to_string(job.id) +
                R"(,"source":"seek","sourceExternalId":null,)"
                R"("canonicalUrl":"http://example.com/job/7","title":"Saved","company":null,)"
                R"("location":null,"employmentType":null,"salary":null,"postedAt":null,)"
                R"("shortDescription":null,"description":"Saved description","createdAt":")" +
                job.created_at + R"(","updatedAt":")" + job.updated_at +
                R"("}},"error":null,"diagnostics":null})");
}

// Each of these third pages ends the whole collection: five addresses give three records and three
// events, and pages 4 and 5 are never handled.
TEST_F(CollectSeekJobs, StopsAfterAPageThatEndsTheCollection) {
  struct Case {
    const char* name;
    std::string third;
    std::optional<SaveFixtureOutcome> outcome;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"access challenge", page(3, "accessChallenge"), NotSaved{AccessChallenge{}}, {}},
      {"sign-in demand",
       page(3, "authenticationRequired"),
       NotSaved{fixture_detail::AuthenticationRequired{}},
       {}},
      // The fake helper answers "/job/429" with status 429 every time.
      {"rate limit", kHost + "429", {}, std::string(source_throttle::kBoundedRetriesExhausted)},
  };
  // The first two addresses are saved already, which spares two helper runs per case.
  save(stored_job(kHost + "1", "1"));
  save(stored_job(kHost + "2", "2"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Events accumulate over the cases, so only this case's new events are counted.
    const auto before = events.events().size();
    const auto records = collect({kHost + "1", kHost + "2", c.third, page(4), page(5)});
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 3u);
    EXPECT_EQ(events.events().size() - before, 3u);
    EXPECT_EQ(records->back().outcome, c.outcome);
    EXPECT_EQ(records->back().error, c.error);
  }
}

// A stop that is already set ends the call before the first address, with no record, no event and
// no helper run.
TEST_F(CollectSeekJobs, StopFlagIsReadBeforeEachAddress) {
  stop = true;
  auto records = collect({page(1)});
  ASSERT_TRUE(records.has_value());
  EXPECT_TRUE(records->empty());
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(helper_calls, 0);

  // Stopped while the second address waits for its pacing turn: that address gets the pacing's
  // error and the third is never handled.
  stop = false;
  // The first paced run does not wait. The second address's pacing sleep sets the stop, so that
  // address gets the wait's stop error and the third is never reached. Both addresses count as
  // helper calls.
  clock.on_sleep([this](auto) { stop = true; });
  records = collect({page(1), page(2), page(3)});
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 2u);
  EXPECT_TRUE((*records)[0].outcome.has_value());
  EXPECT_EQ((*records)[1].error, std::string(source_throttle::kStoppedDuringWait));
  EXPECT_EQ(helper_calls, 2);
}

// Only the exact value "1" turns timing on; "true", "01" and " 1" all write nothing.
TEST_F(CollectSeekJobs, TimingLinesOnlyWithDiagnosticsSetToOne) {
  save(stored_job(kHost + "5", "5"));
  for (const char* value : {"true", "01", " 1"}) {
    ::setenv("QEP_SCAN_DIAGNOSTICS", value, 1);
    ASSERT_TRUE(collect({kHost + "5"}).has_value());
  }
  EXPECT_EQ(timing.str(), "");

  // One line per handled address, a reused job included; the pacing wait counts.
  ::setenv("QEP_SCAN_DIAGNOSTICS", "1", 1);
  // The repeated page(6) is skipped, so the four addresses give three lines. The reused job and
  // the first paced run wait 0 ms, and page(7) waits 2000 ms for its pacing turn.
  ASSERT_TRUE(collect({kHost + "5", page(6), page(7), page(6)}).has_value());
  EXPECT_EQ(timing.str(),
            "qep_scan_timing source_collection_including_pacing_ms=0\n"
            "qep_scan_timing source_collection_including_pacing_ms=0\n"
            "qep_scan_timing source_collection_including_pacing_ms=2000\n");
}

// Two saved rows share an address but have external ids 8 and 9. The row with id 9 is then made
// the newest. Saving external id 8 again still finds the first row, even under another address.
// Without external ids, the address alone finds the row.
TEST_F(CollectSeekJobs, DuplicateIsMatchedToTheSavedJobItCollidedWith) {
  // Two saved jobs share an address but are different jobs; the other one is listed first.
  const auto first = save(stored_job(kHost + "8", "8"));
  const auto other = save(stored_job(kHost + "8", "9"));
  {
    SQLite::Database db((folder / "qep.sqlite3").string(), SQLite::OPEN_READWRITE);
    // Moves `other`'s created_at far ahead, so an ordering by creation time would put it first.
    SQLite::Statement newest(db, "UPDATE collected_jobs SET created_at = ?1 WHERE id = ?2");
    newest.bind(1, "2999-01-01T00:00:00.000Z");
    newest.bind(2, other.id);
    ASSERT_EQ(newest.exec(), 1);
  }
  auto again = stored_job(kHost + "8", "8");
  again.title = "Found again";
  EXPECT_EQ(save_seek_detail(folder, fixture_detail::Complete{again}),
            SaveFixtureOutcome(Saved{first}));
  // The same job under another address is still found by its external id.
  auto moved = stored_job(kHost + "8?ref=x", "8");
  EXPECT_EQ(save_seek_detail(folder, fixture_detail::Complete{moved}),
            SaveFixtureOutcome(Saved{first}));

  // Without external ids the address decides.
  const auto plain = save(stored_job("https://example.com/job", std::nullopt));
  EXPECT_EQ(save_seek_detail(folder, fixture_detail::Complete{stored_job("https://example.com/job",
                                                                         std::nullopt)}),
            SaveFixtureOutcome(Saved{plain}));
}

// The first database numbers rows from 1: 501 (A) gets 1, 502 (B) gets 2, 503 with no id gets 3,
// and 504 (A) collides with 501 and returns 1. In a fresh folder, 503 gets 1, 501 gets 2, and
// "503?again" returns 1. A record that saved nothing maps to -1.
TEST_F(CollectSeekJobs, DuplicateIsTheRowTheUniqueIndexesHold) {
  // The pages 501 to 504 share one canonical address; 501, 502 and 504 carry the external ids
  // A, B and A, 503 none. "503?again" is page 503 under another address.
  const auto saved_ids = [&](const std::vector<std::string>& numbers) {
    std::vector<std::int64_t> ids;
    std::vector<std::string> urls;
    for (const auto& number : numbers) urls.push_back(kHost + number);
    const auto records = collect(urls);
    EXPECT_TRUE(records.has_value()) << records.error();
    for (const auto& record : records.value_or(std::vector<DetailProgress>{})) {
      const auto* saved = record.outcome ? std::get_if<Saved>(&*record.outcome) : nullptr;
      ids.push_back(saved != nullptr ? saved->job.id : -1);
    }
    return ids;
  };
  EXPECT_EQ(saved_ids({"501", "502", "503", "504"}), (std::vector<std::int64_t>{1, 2, 3, 1}));
  // A new folder means a new database, so ids start again at 1.
  folder = root / "second";
  EXPECT_EQ(saved_ids({"503", "501", "503?again"}), (std::vector<std::int64_t>{1, 2, 1}));
}

// An outcome without a complete job never opens the database, and it serializes with nested "kind"
// tags.
TEST_F(CollectSeekJobs, PagesWithoutACompleteJobAreNotSavedAndNeedNoDatabase) {
  EXPECT_EQ(save_seek_detail(folder, AccessChallenge{}),
            SaveFixtureOutcome(NotSaved{AccessChallenge{}}));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(to_json(SaveFixtureOutcome(NotSaved{AccessChallenge{}})).dump(),
            R"({"kind":"notSaved","outcome":{"kind":"accessChallenge"}})");
}

// ---- the pipeline's producer ----

class CollectPipeline : public CollectSeekJobs {
 protected:
  [[nodiscard]] Result<void> produce(const std::vector<std::string>& urls) {
    return collect_seek_jobs(folder, urls, producer_stop, operation_stop, events, queue,
                             dependencies);
  }
  std::atomic<bool> producer_stop{false};
  std::atomic<bool> operation_stop{false};
  // Holds one item, so the producer has to wait for the consumer between saved jobs.
  ScanQueue queue{1};
};

// The consumer drains the queue until recv reports that it is closed and empty. Of the five
// addresses, 21 is incomplete and the ftp address is rejected. Each address still sends an event,
// but only the reused job 20 and pages 22 and 23 are queued.
TEST_F(CollectPipeline, HandsSavedJobsToTheConsumer) {
  const auto reused = save(stored_job(kHost + "20", "20"));
  std::vector<ScanQueueItem> received;
  std::jthread consumer([&] {
    while (auto item = queue.recv()) received.push_back(*item);
  });
  // The queue holds one job: the producer waits for the consumer in between.
  const auto done =
      produce({kHost + "20", page(21, "incomplete"), "ftp://x/job/1", page(22), page(23)});
  consumer.join();
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(queue.closed());
  EXPECT_FALSE(producer_stop.load());
  EXPECT_EQ(events.events().size(), 5u);

  auto store = DesktopStore::open_in(folder);
  const auto jobs = *store->list_saved_jobs();
  ASSERT_EQ(received.size(), 3u) << "records that are not saved are never queued";
  EXPECT_EQ(received[0].job_id, reused.id);
  // received[1] and received[2] should be pages 22 and 23, that is 21 + i.
  for (std::size_t i = 1; i < received.size(); ++i) {
    const auto id = received[i].job_id;
    const auto job = std::ranges::find(jobs, id, &CollectedJob::id);
    ASSERT_NE(job, jobs.end());
    EXPECT_EQ(job->canonical_url, kHost + std::to_string(21 + i));
  }
  // Queued at the instant taken after the pacing wait of each page.
  EXPECT_EQ(received[2].queued_at - received[1].queued_at, 2s);
}

// The queue is closed before the call. The first page is read and reported, and then the failed
// handoff sets producer_stop and ends the run. The second page is never read.
TEST_F(CollectPipeline, StopsWhenTheConsumerIsGone) {
  queue.close();
  ASSERT_TRUE(produce({page(30), page(31)}).has_value());
  EXPECT_TRUE(producer_stop.load());
  EXPECT_EQ(events.events().size(), 1u);
  EXPECT_EQ(helper_calls, 1);
}

// With the operation stopped, the reused first address is still handled and reported but not
// queued. The producer then stops and closes the queue.
TEST_F(CollectPipeline, OperationStopEndsAfterTheCurrentAddressWithoutQueueing) {
  save(stored_job(kHost + "40", "40"));
  operation_stop = true;
  ASSERT_TRUE(produce({kHost + "40", page(41)}).has_value());
  EXPECT_TRUE(producer_stop.load());
  EXPECT_EQ(events.events().size(), 1u);
  EXPECT_EQ(queue.try_recv(), std::nullopt);
  EXPECT_TRUE(queue.closed());
}

// A stop set before the call, and a list of 51 addresses refused as too many, both still leave
// their queue closed.
TEST_F(CollectPipeline, ProducerStopAndFailuresStillCloseTheQueue) {
  producer_stop = true;
  ASSERT_TRUE(produce({page(50)}).has_value());
  EXPECT_TRUE(events.events().empty());
  EXPECT_TRUE(queue.closed());

  ScanQueue other{1};
  std::vector<std::string> urls(51, page(1));
  EXPECT_EQ(
      collect_seek_jobs(folder, urls, producer_stop, operation_stop, events, other, dependencies),
      std::unexpected(std::string(kTooManyAddresses)));
  EXPECT_TRUE(other.closed());
}

}  // namespace
}  // namespace qep::seek_collection
