#include "job_reviews/review_store.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "content_identity.hpp"
#include "saved_job.hpp"
#include "test_support.hpp"

namespace qep::job_reviews {
namespace {

namespace fs = std::filesystem;
using contract::ReviewLanguage;
using contract::ScanInput;
using contract::ScanResult;
using desktop_store::CollectedJob;
using desktop_store::CompleteJob;
using desktop_store::DesktopStore;
using job_scan_profiles::CandidateSnapshot;

// Builds a result whose match level comes from the score through contract::match_level_of, so it
// passes validation; tests make a contradicting result by overwriting match_level afterwards.
ScanResult result_with(std::uint8_t score, std::string_view summary = "Fits.") {
  ScanResult result;
  result.prompt_version = "scan-v2";
  result.configured_model = "model-a";
  result.review.schema_version = 2;
  result.review.score = score;
  result.review.summary = std::string(summary);
  result.match_level = std::string(contract::match_level_of(score));
  result.model = "model-a";
  return result;
}

class ReviewsStore : public ::testing::Test {
 protected:
  // An ASSERT in SetUp stops the test before job_ and snapshot_ are built if the store cannot
  // open; otherwise every test starts with one job, one profile and no operations.
  void SetUp() override {
    auto opened = JobReviews::open_in(temp_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    reviews_.emplace(std::move(*opened));
    job_ = add_job("1", "We need C++.");
    snapshot_ = add_profile("Ten years of C++.");
  }

  JobReviews& reviews() { return *reviews_; }
  SQLite::Database& db() { return reviews_->connection(); }

  CollectedJob add_job(const std::string& external_id, const std::string& description) {
    return testing::save_job(reviews().store(),
                             testing::seek_job(external_id, {.title = "Developer " + external_id,
                                                             .description = description}));
  }

  CandidateSnapshot add_profile(const std::string& cv) {
    // Opens its own connection to the store's database file; the evidence id saved here is what
    // ties the snapshot to rows in scan_operations.
    job_scan_profiles::JobScanProfiles profiles(
        SQLite::Database((temp_.path() / "qep.sqlite3").string(), SQLite::OPEN_READWRITE));
    auto saved = profiles.save(std::nullopt, {"Profile", cv, "", ReviewLanguage::en});
    EXPECT_TRUE(saved.has_value());
    return CandidateSnapshot{cv, "", saved->evidence_id, ReviewLanguage::en};
  }

  PreparedScan prepare() {
    auto prepared = reviews().prepare(job_, snapshot_);
    EXPECT_TRUE(prepared.has_value()) << prepared.error();
    // A failed prepare fails the test but still returns an empty PreparedScan, so the caller keeps
    // running.
    return prepared.value_or(PreparedScan{});
  }

  // Reads the first column of the first row as an integer; also used for scalar queries such as
  // unixepoch() and max(id), not only count(*).
  std::int64_t count(const std::string& sql) { return db().execAndGet(sql).getInt64(); }

  // The column name is pasted into the SQL, so only fixed column names from these tests are
  // passed; a key with no row fails the expectation.
  std::string operation_text(const std::string& key, const std::string& column) {
    SQLite::Statement query(db(),
                            "SELECT " + column + " FROM scan_operations WHERE operation_key=?1");
    query.bind(1, key);
    EXPECT_TRUE(query.executeStep());
    return query.getColumn(0).getString();
  }

  // Makes the operation `age` seconds old and runs `body`; again when the database clock ticked
  // in between, so that the age seen by `body` is exact.
  template <class F>
  auto at_age(const std::string& key, std::int64_t age, F body) {
    // Example: with age 1800 and now 1000, created_at becomes 800; if the clock reads 1001 after
    // body, the age seen may have been 1801, so it retries, and after the twentieth attempt it
    // returns that outcome anyway.
    for (int attempt = 0;; ++attempt) {
      const std::int64_t now = count("SELECT unixepoch()");
      SQLite::Statement update(db(),
                               "UPDATE scan_operations SET created_at=?1 WHERE operation_key=?2");
      update.bind(1, now - age);
      update.bind(2, key);
      update.exec();
      auto outcome = body();
      if (count("SELECT unixepoch()") == now || attempt == 19) return outcome;
    }
  }

  testing::TempDir temp_{"qep-reviews"};
  std::optional<JobReviews> reviews_;
  CollectedJob job_;
  CandidateSnapshot snapshot_;
};

TEST_F(ReviewsStore, ConsentStartsWithdrawnAndStaysGiven) {
  EXPECT_EQ(reviews().consent(), false);
  ASSERT_TRUE(reviews().give_consent());
  // A second give_consent must succeed as well, so giving consent is idempotent.
  ASSERT_TRUE(reviews().give_consent());
  EXPECT_EQ(reviews().consent(), true);
  // Also on the connection of a store that the caller keeps.
  auto store = DesktopStore::open_in(temp_.path());
  ASSERT_TRUE(store);
  EXPECT_EQ(JobReviews::over(*store).consent(), true);
  // A missing consent row is a database failure, not a refusal.
  db().exec("DELETE FROM ai_transfer_consent");
  EXPECT_EQ(reviews().consent().error(), kStorageError);
}

TEST_F(ReviewsStore, PrepareRecordsANewPendingOperation) {
  const std::int64_t before = count("SELECT unixepoch()");
  const PreparedScan prepared = prepare();
  const std::int64_t after = count("SELECT unixepoch()");
  // The key must have the version-4 UUID form: the third group starts with 4 and the fourth with
  // 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(prepared.operation_key,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                          "[0-9a-f]{12}")));
  EXPECT_EQ(prepared.input, (ScanInput{snapshot_.cv, snapshot_.supplemental, job_.description,
                                       ReviewLanguage::en}));
  const std::string& key = prepared.operation_key;
  EXPECT_EQ(operation_text(key, "status"), "pending");
  EXPECT_EQ(operation_text(key, "request"), *prepared.input.to_json_text());
  EXPECT_EQ(operation_text(key, "jd_hash"), content_identity::jd_hash(job_.description));
  EXPECT_EQ(operation_text(key, "language"), "en");
  EXPECT_EQ(count("SELECT job_id FROM scan_operations"), job_.id);
  EXPECT_EQ(count("SELECT evidence_id FROM scan_operations"), snapshot_.evidence_id);
  const std::int64_t created = count("SELECT created_at FROM scan_operations");
  EXPECT_GE(created, before);  // recorded while prepare ran
  EXPECT_LE(created, after);
}

TEST_F(ReviewsStore, PrepareResumesAPendingOperationAsStored) {
  const PreparedScan first = prepare();
  // The profile and the job changed since: the same key must still carry the same request.
  CollectedJob changed_job = job_;
  changed_job.description = "We need Rust now.";
  CandidateSnapshot changed = snapshot_;
  changed.cv = "Five years of Rust.";
  changed.language = ReviewLanguage::zh_tw;
  // The changed job and snapshot keep the same job id and evidence id, so prepare finds the
  // pending operation for that pair and returns its stored input, not one built from the new text.
  auto again = reviews().prepare(changed_job, changed);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->operation_key, first.operation_key);
  EXPECT_EQ(again->input, first.input);
  // Only the first call recorded it.
  EXPECT_TRUE(first.recorded);
  EXPECT_FALSE(again->recorded);
  EXPECT_EQ(count("SELECT count(*) FROM scan_operations"), 1);
}

TEST_F(ReviewsStore, ThePendingAgeDecidesBetweenResumeAndRefusal) {
  const std::string key = prepare().operation_key;
  struct Case {
    std::int64_t age;
    bool resumed;
  };
  // The boundary is 1800 seconds: 1799 still resumes, while 1800 and older are refused and the
  // operation is left pending rather than closed.
  for (const Case c : {Case{600, true}, Case{1799, true}, Case{1800, false}, Case{7200, false}}) {
    auto outcome = at_age(key, c.age, [&] { return reviews().prepare(job_, snapshot_); });
    if (c.resumed) {
      ASSERT_TRUE(outcome) << c.age << ": " << outcome.error();
      EXPECT_EQ(outcome->operation_key, key);
    } else {
      ASSERT_FALSE(outcome) << c.age;
      EXPECT_EQ(outcome.error(), kOutsideRecoveryWindow);
      EXPECT_EQ(operation_text(key, "status"), "pending");
    }
  }
  EXPECT_EQ(count("SELECT count(*) FROM scan_operations"), 1);
}

TEST_F(ReviewsStore, PrepareRefusesBadInputsAndUnreadablePendingRequests) {
  CandidateSnapshot blank = snapshot_;
  // Whitespace alone, a no-break space included, counts as an empty CV.
  blank.cv = " \n\u00a0";
  EXPECT_EQ(reviews().prepare(job_, blank).error(), kInputInvalidOrOversized);
  CandidateSnapshot oversized = snapshot_;
  // One byte past the CV limit.
  oversized.cv = std::string(contract::kMaxCvBytes + 1, 'a');
  EXPECT_EQ(reviews().prepare(job_, oversized).error(), kInputInvalidOrOversized);
  // Refused inputs record no operation.
  EXPECT_EQ(count("SELECT count(*) FROM scan_operations"), 0);

  const std::string key = prepare().operation_key;
  // An empty request, JSON lacking fields and text that is not JSON each make the stored request
  // unreadable; the UPDATE has no WHERE because only one operation exists.
  for (const char* stored : {"", "{\"cv\":\"a\"}", "not json"}) {
    SQLite::Statement update(db(), "UPDATE scan_operations SET request=?1");
    update.bind(1, stored);
    update.exec();
    EXPECT_EQ(reviews().prepare(job_, snapshot_).error(), kPendingInvalid) << stored;
  }
}

TEST_F(ReviewsStore, PendingStateListsPendingOperationsWithTheirRequestFlag) {
  const std::string held = prepare().operation_key;
  const CollectedJob second = add_job("2", "Second job.");
  auto emptied = reviews().prepare(second, snapshot_);
  ASSERT_TRUE(emptied);
  // Blanking the request leaves this operation pending but holding nothing.
  db().exec("UPDATE scan_operations SET request='' WHERE job_id=" + std::to_string(second.id));
  const CollectedJob third = add_job("3", "Third job.");
  auto closed = reviews().prepare(third, snapshot_);
  // The third operation is closed, so pending_state must leave it out.
  ASSERT_TRUE(closed && reviews().mark_failed(closed->operation_key));

  auto pending = reviews().pending_state();
  ASSERT_TRUE(pending);
  // The test does not fix the order of pending_state; sorting by the flag puts the held request
  // first.
  std::sort(pending->begin(), pending->end(),
            [](const auto& a, const auto& b) { return a.request_held > b.request_held; });
  EXPECT_EQ(*pending,
            (std::vector<PendingOperation>{{held, true}, {emptied->operation_key, false}}));
}

TEST_F(ReviewsStore, NewestPendingKeyIsThatOfTheJobsPendingOperationForTheEvidence) {
  const auto newest = [&](std::int64_t job_id, std::int64_t evidence_id) {
    auto key = reviews().newest_pending_key(job_id, evidence_id);
    EXPECT_TRUE(key) << key.error();
    return key.value_or(std::nullopt);
  };
  EXPECT_EQ(newest(job_.id, snapshot_.evidence_id), std::nullopt);
  ASSERT_TRUE(reviews().mark_failed(prepare().operation_key));
  EXPECT_EQ(newest(job_.id, snapshot_.evidence_id), std::nullopt);  // closed: not pending
  const std::string pending = prepare().operation_key;
  EXPECT_EQ(newest(job_.id, snapshot_.evidence_id), pending);
  // Another evidence id, or a job with no pending operation, gives no key.
  EXPECT_EQ(newest(job_.id, snapshot_.evidence_id + 1), std::nullopt);
  EXPECT_EQ(newest(add_job("2", "Second job.").id, snapshot_.evidence_id), std::nullopt);
}

TEST_F(ReviewsStore, MarkFailedClosesTheOperationAndIgnoresUnknownKeys) {
  const std::string key = prepare().operation_key;
  ASSERT_TRUE(reviews().mark_failed(key));
  EXPECT_EQ(operation_text(key, "status"), "failed");
  // Closing clears the stored request.
  EXPECT_EQ(operation_text(key, "request"), "");
  EXPECT_TRUE(reviews().mark_failed("00000000-0000-4000-8000-000000000000"));
  // The pair may be scanned again under a new key.
  EXPECT_NE(prepare().operation_key, key);
}

TEST_F(ReviewsStore, DiscardUnsentRemovesOnlyAPendingOperation) {
  const std::string pending = prepare().operation_key;
  ASSERT_TRUE(reviews().discard_unsent(pending));
  EXPECT_EQ(count("SELECT count(*) FROM scan_operations"), 0);
  EXPECT_TRUE(reviews().pending_state().value().empty());
  // A closed operation stays as it was closed; an unknown key changes nothing.
  const std::string closed = prepare().operation_key;
  ASSERT_TRUE(reviews().mark_failed(closed));
  EXPECT_TRUE(reviews().discard_unsent(closed));
  EXPECT_TRUE(reviews().discard_unsent("00000000-0000-4000-8000-000000000000"));
  EXPECT_EQ(operation_text(closed, "status"), "failed");
}

TEST_F(ReviewsStore, SaveStoresTheResultAndClosesTheOperation) {
  const std::string key = prepare().operation_key;
  auto saved = reviews().save(key, result_with(85));
  ASSERT_TRUE(saved) << saved.error();
  // The first saved review gets id 1, drawn from review_id_sequence, whose last_id is checked
  // below.
  EXPECT_EQ(saved->id, 1);
  EXPECT_EQ(saved->job_id, job_.id);
  EXPECT_EQ(saved->evidence_id, snapshot_.evidence_id);
  EXPECT_EQ(saved->result, result_with(85));
  EXPECT_EQ(saved->jd_hash, content_identity::jd_hash(job_.description));
  EXPECT_EQ(saved->language, "en");
  EXPECT_EQ(saved->candidate_hash, content_identity::candidate_hash(snapshot_.cv, ""));
  EXPECT_EQ(operation_text(key, "status"), "complete");
  EXPECT_EQ(operation_text(key, "request"), "");
  EXPECT_EQ(count("SELECT last_id FROM review_id_sequence"), 1);
}

TEST_F(ReviewsStore, SaveRefusesBadResultsAndUnknownKeysWithoutChangingAnything) {
  const std::string key = prepare().operation_key;
  ScanResult contradicting = result_with(85);
  contradicting.match_level = "potential_match";
  // A match level that contradicts the score is rejected before anything is written, so the
  // operation stays pending.
  EXPECT_EQ(reviews().save(key, contradicting).error(), kOutputInvalid);
  EXPECT_EQ(operation_text(key, "status"), "pending");

  // Saving under an unknown key is a storage error, not an output error; neither refusal uses up a
  // review id.
  EXPECT_EQ(reviews().save("00000000-0000-4000-8000-000000000000", result_with(85)).error(),
            kStorageError);
  EXPECT_EQ(count("SELECT count(*) FROM job_reviews"), 0);
  EXPECT_EQ(count("SELECT last_id FROM review_id_sequence"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM scan_operations WHERE status='pending'"), 1);
}

TEST_F(ReviewsStore, ANewerOperationsReviewReplacesTheOlderAndIsNeverReplacedByIt) {
  const std::string older = prepare().operation_key;
  ASSERT_TRUE(reviews().mark_failed(older));  // frees the pair for a second operation
  const std::string newer = prepare().operation_key;

  // The saves run in reverse order: first the newer operation, then the older one that was already
  // failed.
  ASSERT_TRUE(reviews().save(newer, result_with(90)));
  auto late = reviews().save(older, result_with(40));
  ASSERT_TRUE(late) << late.error();
  // The late save returns the newer review instead of storing 40, and it still closes the older
  // operation.
  EXPECT_EQ(late->result.review.score, 90);
  EXPECT_EQ(operation_text(older, "status"), "complete");  // a failed operation completes too
  EXPECT_EQ(operation_text(older, "request"), "");
  EXPECT_EQ(count("SELECT count(*) FROM job_reviews"), 1);

  // In the other order the newer result replaces the older review.
  const CollectedJob other = add_job("2", "Other job.");
  auto first = reviews().prepare(other, snapshot_);
  ASSERT_TRUE(first && reviews().save(first->operation_key, result_with(40)));
  auto second = reviews().prepare(other, snapshot_);
  ASSERT_TRUE(second && second->operation_key != first->operation_key);
  auto replaced = reviews().save(second->operation_key, result_with(70));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->result.review.score, 70);
  // Only one review is kept for this job and profile.
  EXPECT_EQ(count("SELECT count(*) FROM job_reviews WHERE job_id=" + std::to_string(other.id)), 1);
}

TEST_F(ReviewsStore, SavingTwiceKeepsTheFirstReviewAndReviewIdsOnlyGrow) {
  const std::string key = prepare().operation_key;
  ASSERT_TRUE(reviews().save(key, result_with(85, "First.")));
  // Saving again under a completed key returns the review already stored, id 1 with summary First.
  auto again = reviews().save(key, result_with(50, "Second."));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, 1);
  EXPECT_EQ(again->result.review.summary, "First.");
  // The repeated save still drew id 2 from the sequence, so the three jobs below get ids 3, 4 and
  // 5.
  EXPECT_EQ(count("SELECT last_id FROM review_id_sequence"), 2);

  for (int i = 2; i <= 4; ++i) {
    auto prepared = reviews().prepare(add_job(std::to_string(i), "Job."), snapshot_);
    ASSERT_TRUE(prepared && reviews().save(prepared->operation_key, result_with(60)));
  }
  EXPECT_EQ(count("SELECT max(id) FROM job_reviews"), 5);
  // The next id is 6 even with the table empty, so ids come from review_id_sequence, not from the
  // rows that remain.
  db().exec("DELETE FROM job_reviews");
  auto next = reviews().prepare(add_job("9", "Job."), snapshot_);
  ASSERT_TRUE(next);
  auto saved = reviews().save(next->operation_key, result_with(60));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->id, 6);
}

TEST_F(ReviewsStore, ASaveThatFailsHalfwayLeavesNothingBehind) {
  const std::string first = prepare().operation_key;
  ASSERT_TRUE(reviews().save(first, result_with(85)));
  const std::string second = prepare().operation_key;
  // The older review is deleted before the insert refuses: the whole call must be undone.
  db().exec(
      "CREATE TRIGGER refuse_review BEFORE INSERT ON job_reviews "
      "BEGIN SELECT RAISE(ABORT,'refused'); END");
  // The trigger aborts the insert; the save reports a storage error, and the checks below show
  // that the deletion and the id draw were undone.
  EXPECT_EQ(reviews().save(second, result_with(60)).error(), kStorageError);
  EXPECT_EQ(count("SELECT count(*) FROM job_reviews WHERE operation_key='" + first + "'"), 1);
  EXPECT_EQ(count("SELECT last_id FROM review_id_sequence"), 1);
  EXPECT_EQ(operation_text(second, "status"), "pending");
  // The operation still holds its request.
  EXPECT_NE(operation_text(second, "request"), "");
  EXPECT_NE(sqlite3_get_autocommit(db().getHandle()), 0);  // the connection left the transaction
}

TEST_F(ReviewsStore, EveryDatabaseFailureGivesTheStoreSentence) {
  const std::string key = prepare().operation_key;
  // This job is added before writes are blocked, because saving a job writes too.
  const CollectedJob other = add_job("2", "x");
  db().exec("PRAGMA query_only=1");  // every write now fails
  EXPECT_EQ(reviews().give_consent().error(), kStorageError);
  EXPECT_EQ(reviews().mark_failed(key).error(), kStorageError);
  EXPECT_EQ(reviews().discard_unsent(key).error(), kStorageError);
  EXPECT_EQ(reviews().save(key, result_with(85)).error(), kStorageError);
  // other has no operation yet, so prepare must insert one, and that insert fails.
  EXPECT_EQ(reviews().prepare(other, snapshot_).error(), kStorageError);
  db().exec("PRAGMA query_only=0");

  // Foreign keys are turned off so the drops are not checked against rows that reference these
  // tables; after the drops, the reads fail as well.
  db().exec("PRAGMA foreign_keys=OFF");
  db().exec("DROP TABLE job_reviews");
  db().exec("DROP TABLE scan_operations");
  EXPECT_EQ(reviews().pending_state().error(), kStorageError);
  // job_ has a pending operation, but reading it fails once scan_operations is gone.
  EXPECT_EQ(reviews().prepare(job_, snapshot_).error(), kStorageError);
  EXPECT_EQ(reviews().all().error(), kStorageError);
  EXPECT_EQ(reviews().latest(job_.id, snapshot_.evidence_id).error(), kStorageError);
  EXPECT_EQ(std::string(kStorageError), "QEP could not read or save local Job Reviews.");
}

}  // namespace
}  // namespace qep::job_reviews
