// The cover-letter store and its generate and recover flows, on a real database in a temporary
// folder and, where the service is asked, the fake scan service on 127.0.0.1.
#include "cover_letters.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "content_identity.hpp"
#include "job_reviews/review_store.hpp"
#include "qep/base/result.hpp"
#include "qep/testing/fake_scan_service.hpp"
#include "saved_job.hpp"
#include "test_support.hpp"
#include "writer_cuts_in.hpp"

namespace qep::cover_letters {
namespace {

namespace fs = std::filesystem;
using contract::CoverLetterInput;
using contract::CoverLetterResult;
using contract::ReviewLanguage;
using contract::ScanError;
using contract::ScanInput;
using job_scan_profiles::CandidateSnapshot;
using testing::FakeScanService;
using testing::ScriptedAnswer;

// The credential handed to generate and recover. kCv and kJd are the profile CV and job
// description the fixture stores, so hashes and request bodies can be compared against them.
constexpr std::string_view kCredential = "secret-token";
constexpr std::string_view kCv = "Ten years of C++.";
constexpr std::string_view kJd = "We need C++.";
// The single sentence every storage failure below maps to, whatever the database error was.
constexpr std::string_view kStorageLiteral =
    "Could not read or save Cover Letters. Retry after pending work finishes.";

// A result with the prompt version save accepts; tests change single fields of it to build invalid
// results.
CoverLetterResult letter_of(std::string text) {
  return CoverLetterResult{std::move(text), "model-a", "model-b", "cover-letter-v1"};
}

// A scan result consistent with score 85. Lowering the schema version gives a review that generate
// rejects as invalid evidence.
contract::ScanResult scan_result(std::uint8_t schema_version = 2) {
  contract::ScanResult result;
  result.prompt_version = "scan-v2";
  result.configured_model = "model-a";
  result.review.schema_version = schema_version;
  result.review.score = 85;
  result.review.summary = "Fits.";
  // The level is derived from the score, so the saved review passes verification.
  result.match_level = std::string(contract::match_level_of(85));
  result.model = "model-a";
  return result;
}

// A 200 answer whose body is the letter's own JSON text.
ScriptedAnswer letter_answer(std::string text) {
  return ScriptedAnswer::json(200, *letter_of(std::move(text)).to_json_text());
}

// A JSON error body. For example, (402, "insufficient_balance", false) gives
// {"code":"insufficient_balance","retryable":false}.
ScriptedAnswer error_record(int status, std::string_view code, bool retryable) {
  return ScriptedAnswer::json(status, std::string(R"({"code":")") + std::string(code) +
                                          R"(","retryable":)" + (retryable ? "true" : "false") +
                                          "}");
}

// Only whether it failed, and with which text.
template <class T>
[[nodiscard]] Result<void> outcome_of(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

class LettersTest : public ::testing::Test {
 protected:
  // Each test gets a fresh database. Opening JobReviews creates it, and consent is given so
  // generate passes its consent check. db_ is a second connection for inspecting and altering
  // rows. A profile saved with kCv supplies the evidence id behind snapshot_.
  void SetUp() override {
    auto opened = job_reviews::JobReviews::open_in(dir());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    ASSERT_TRUE(opened->give_consent());
    // Opened only after JobReviews has created the file, since this open lacks OPEN_CREATE.
    db_.emplace((dir() / "qep.sqlite3").string(), SQLite::OPEN_READWRITE);
    job_ = add_job("1");

    // The profile store gets its own connection to the same file.
    job_scan_profiles::JobScanProfiles profiles(
        SQLite::Database((dir() / "qep.sqlite3").string(), SQLite::OPEN_READWRITE));
    auto saved = profiles.save(std::nullopt, {"Profile", std::string(kCv), "", ReviewLanguage::en});
    ASSERT_TRUE(saved.has_value()) << saved.error();
    snapshot_ = CandidateSnapshot{std::string(kCv), "", saved->evidence_id, ReviewLanguage::en};
  }

  const fs::path& dir() const { return temp_.path(); }
  SQLite::Database& db() { return *db_; }

  // Opens the store afresh and saves a seek job with description kJd; distinct n values give
  // distinct jobs.
  std::int64_t add_job(const std::string& n) {
    auto store = desktop_store::DesktopStore::open_in(dir());
    EXPECT_TRUE(store.has_value());
    return testing::save_job(*store, testing::seek_job(n, {.description = std::string(kJd)})).id;
  }

  // A saved Job Review of the job for the profile, as a scan leaves it.
  void save_review(std::int64_t job, std::uint8_t schema_version = 2) {
    // prepare records the scan operation for the job and snapshot, and save completes it. This
    // leaves the scan_operations row whose language and jd_hash generate compares later.
    auto reviews = job_reviews::JobReviews::open_in(dir());
    ASSERT_TRUE(reviews.has_value());
    auto stored = reviews->store().get_saved_job(job);
    ASSERT_TRUE(stored.has_value());
    auto prepared = reviews->prepare(*stored, snapshot_);
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    auto saved = reviews->save(prepared->operation_key, scan_result(schema_version));
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }

  // Records a pending letter operation with a fixed candidate hash and request, for the fixture's
  // job unless another is given.
  [[nodiscard]] Result<void> record(std::string_view key,
                                    std::optional<std::int64_t> job = std::nullopt) {
    return record_pending(db(), key, job.value_or(job_), "v1:hash", R"({"request":1})");
  }

  // Returns "none" when no operation has the key.
  std::string status(std::string_view key) {
    SQLite::Statement query(db(),
                            "SELECT status FROM cover_letter_operations WHERE operation_key=?1");
    query.bind(1, std::string(key));
    return query.executeStep() ? query.getColumn(0).getString() : "none";
  }
  // False both for an emptied request and for a missing row.
  bool request_held(std::string_view key) {
    SQLite::Statement query(db(),
                            "SELECT request IS NOT NULL FROM cover_letter_operations "
                            "WHERE operation_key=?1");
    query.bind(1, std::string(key));
    return query.executeStep() && query.getColumn(0).getInt() != 0;
  }
  std::int64_t count(const std::string& sql) { return db().execAndGet(sql).getInt64(); }
  std::int64_t letter_count() { return count("SELECT COUNT(*) FROM cover_letters"); }
  std::int64_t operation_count() { return count("SELECT COUNT(*) FROM cover_letter_operations"); }

  testing::TempDir temp_;
  std::optional<SQLite::Database> db_;
  std::int64_t job_ = 0;
  CandidateSnapshot snapshot_;
};

// ---- the store ----

using LettersStore = LettersTest;

// Letters of the other job are excluded, and the rest come highest id first. The two letters of
// this job have ids 1 and 3, because k2's letter for the other job took id 2.
TEST_F(LettersStore, ListsEveryLetterOfTheJobNewestFirst) {
  auto empty = list(dir(), job_);
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(to_json(*empty).dump(), "[]");

  const std::int64_t other = add_job("2");
  ASSERT_TRUE(record("k1"));
  ASSERT_TRUE(save(dir(), "k1", letter_of("First")));
  ASSERT_TRUE(record("k2", other));
  ASSERT_TRUE(save(dir(), "k2", letter_of("Other job")));
  ASSERT_TRUE(record("k3"));
  ASSERT_TRUE(save(dir(), "k3", letter_of("Second")));

  auto letters = list(dir(), job_);
  ASSERT_TRUE(letters.has_value()) << letters.error();
  ASSERT_EQ(letters->size(), 2u);
  EXPECT_EQ((*letters)[0], (Letter{3, job_, "v1:hash", letter_of("Second")}));
  EXPECT_EQ((*letters)[1], (Letter{1, job_, "v1:hash", letter_of("First")}));
  EXPECT_EQ((*letters)[0].to_json().dump(),
            R"({"id":3,"jobId":)" + std::to_string(job_) +
                R"(,"candidateHash":"v1:hash","result":{"text":"Second","model":"model-a",)"
                R"("configuredModel":"model-b","promptVersion":"cover-letter-v1"}})");
}

TEST_F(LettersStore, AllowsOnePendingOperationPerJob) {
  ASSERT_TRUE(record("k1"));
  EXPECT_EQ(status("k1"), "pending");
  EXPECT_TRUE(request_held("k1"));
  // created_at is set from the database clock when recorded; five seconds of slack allow for a
  // slow run.
  EXPECT_EQ(count("SELECT abs(created_at-unixepoch()) <= 5 FROM cover_letter_operations"), 1);
  auto key = pending_key(db(), job_);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, "k1");

  // A second pending operation is refused whatever profile it is for.
  auto second = record_pending(db(), "k2", job_, "v1:other-profile", "{}");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), kStorageLiteral);
  // The limit is per job, so another job accepts a pending operation while k1 is still open.
  EXPECT_TRUE(record("k3", add_job("2")));

  // Once closed, the job may have a new pending operation.
  ASSERT_TRUE(terminal(dir(), "k1", ScanError{"insufficient_balance", false}));
  // With nothing pending, pending_key gives an empty optional, not an error.
  EXPECT_EQ(*pending_key(db(), job_), std::nullopt);
  EXPECT_TRUE(record("k2"));
}

TEST_F(LettersStore, SaveStoresOneLetterAndClosesTheOperationComplete) {
  ASSERT_TRUE(record("k1"));
  ASSERT_TRUE(save(dir(), "k1", letter_of("Dear team")));
  // Completing the operation also empties its stored request.
  EXPECT_EQ(status("k1"), "complete");
  EXPECT_FALSE(request_held("k1"));
  // The letter takes its job and candidate hash from the operation.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cover_letters WHERE job_id=" + std::to_string(job_) +
                  " AND candidate_hash='v1:hash' AND operation_key='k1'"),
            1);

  // The same operation's letter again: still one letter, the first one.
  ASSERT_TRUE(save(dir(), "k1", letter_of("Again")));
  auto letters = list(dir(), job_);
  ASSERT_TRUE(letters.has_value());
  ASSERT_EQ(letters->size(), 1u);
  EXPECT_EQ((*letters)[0].result.text, "Dear team");

  // A letter that arrives for a failed operation still completes it.
  ASSERT_TRUE(record("k2"));
  ASSERT_TRUE(terminal(dir(), "k2", ScanError{"capacity", false}));
  // save completes even an operation already closed as failed.
  ASSERT_TRUE(save(dir(), "k2", letter_of("Late")));
  EXPECT_EQ(status("k2"), "complete");
  EXPECT_EQ(letter_count(), 2);
}

TEST_F(LettersStore, SaveHoldsTheWriteLockFromItsFirstRead) {
  ASSERT_TRUE(record("k1"));
  // Another open writing between the save's read and its first write cannot fail the save.
  testing::WriterCutsIn writer(dir() / "qep.sqlite3");
  ASSERT_TRUE(writer.ready());
  auto saved = save(dir(), "k1", letter_of("Dear team"));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_FALSE(writer.cut_in());
  EXPECT_EQ(status("k1"), "complete");
}

TEST_F(LettersStore, SaveRefusesWithoutChangingAnything) {
  ASSERT_TRUE(record("k1"));
  // The prompt version must match "cover-letter-v1" exactly, including case and with no trailing
  // space. Text made only of newlines is refused, and an unknown key has its own sentence. None of
  // these cases may store a letter or close k1.
  struct Case {
    std::string key;
    CoverLetterResult result;
    std::string_view text;
  };
  CoverLetterResult wrong_version = letter_of("Dear team");
  wrong_version.prompt_version = "cover-letter-v2";
  CoverLetterResult wrong_case = letter_of("Dear team");
  wrong_case.prompt_version = "Cover-letter-v1";
  CoverLetterResult trailing_space = letter_of("Dear team");
  trailing_space.prompt_version = "cover-letter-v1 ";
  const std::vector<Case> cases = {
      {"k1", wrong_version, "Invalid Cover Letter result."},
      {"k1", wrong_case, "Invalid Cover Letter result."},
      {"k1", trailing_space, "Invalid Cover Letter result."},
      {"k1", letter_of("\n\n"), "Invalid Cover Letter result."},
      {"no-such-key", letter_of("Dear team"), "Pending Cover Letter identity is missing."},
  };
  for (const Case& c : cases) {
    auto saved = save(dir(), c.key, c.result);
    ASSERT_FALSE(saved.has_value()) << c.result.prompt_version;
    EXPECT_EQ(saved.error(), c.text);
  }
  EXPECT_EQ(letter_count(), 0);
  EXPECT_EQ(status("k1"), "pending");
  EXPECT_TRUE(request_held("k1"));
}

TEST_F(LettersStore, TerminalClosesFailedOnlyOnFinalLetterCodes) {
  struct Case {
    ScanError error;
    bool closes;
  };
  // In these cases, retryable errors leave the operation pending. Of the non-retryable codes,
  // provider_timeout, recovery_compensated and insufficient_balance close it failed, while
  // body_too_large and operation_not_found keep it pending.
  const std::vector<Case> cases = {
      {{"provider_timeout", true}, false},     {{"provider_timeout", false}, true},
      {{"recovery_compensated", false}, true}, {{"insufficient_balance", false}, true},
      {{"body_too_large", false}, false},      {{"operation_not_found", false}, false},
      {{"api_unavailable", true}, false},      {{"capacity", true}, false},
  };
  std::int64_t n = 0;
  for (const Case& c : cases) {
    const std::string key = "k" + std::to_string(++n);
    // Each case uses a fresh job, because a job may hold only one pending operation.
    ASSERT_TRUE(record(key, add_job("t" + std::to_string(n))));
    ASSERT_TRUE(terminal(dir(), key, c.error)) << c.error.code;
    EXPECT_EQ(status(key), c.closes ? "failed" : "pending") << c.error.code;
    // Closing as failed empties the request; staying pending keeps it.
    EXPECT_EQ(request_held(key), !c.closes) << c.error.code;
  }
  // An unknown key changes nothing and is no failure.
  EXPECT_TRUE(terminal(dir(), "no-such-key", ScanError{"capacity", false}));
}

// A stored letter with an extra key or a missing promptVersion fails the whole list rather than
// being skipped.
TEST_F(LettersStore, ListFailsWholeWhenAStoredLetterDoesNotRead) {
  ASSERT_TRUE(record("k1"));
  ASSERT_TRUE(save(dir(), "k1", letter_of("Good")));
  ASSERT_TRUE(record("k2"));
  const std::string_view extra_key =
      R"({"text":"t","model":"m","configuredModel":"c","promptVersion":"cover-letter-v1","id":1})";
  const std::string_view missing_key = R"({"text":"t","model":"m","configuredModel":"c"})";
  for (const std::string_view stored : {extra_key, missing_key}) {
    // Replaces k2's letter each round, so only one malformed row is present at a time.
    db().exec("DELETE FROM cover_letters WHERE operation_key='k2'");
    SQLite::Statement insert(db(),
                             "INSERT INTO cover_letters(job_id,candidate_hash,operation_key,result)"
                             " VALUES(?1,'h','k2',?2)");
    insert.bind(1, job_);
    insert.bind(2, std::string(stored));
    insert.exec();
    auto letters = list(dir(), job_);
    ASSERT_FALSE(letters.has_value()) << stored;
    EXPECT_EQ(letters.error(), "Saved Cover Letter is invalid.");
  }
}

TEST_F(LettersStore, DatabaseFailuresGiveTheStoreSentence) {
  ASSERT_TRUE(record("k1"));
  // A letter whose stored result is not text (a blob keeps its type in a text column).
  const std::int64_t other = add_job("2");
  ASSERT_TRUE(record("k2", other));
  db().exec("INSERT INTO cover_letters(job_id,candidate_hash,operation_key,result) VALUES(" +
            std::to_string(other) + ",'h','k2',X'3432')");
  // These triggers abort every update and insert on cover_letter_operations, so save and terminal
  // cannot close k1 and record_pending cannot insert.
  db().exec(
      "CREATE TRIGGER refuse_close BEFORE UPDATE ON cover_letter_operations "
      "BEGIN SELECT RAISE(ABORT,'refused'); END");
  db().exec(
      "CREATE TRIGGER refuse_record BEFORE INSERT ON cover_letter_operations "
      "BEGIN SELECT RAISE(ABORT,'refused'); END");
  // An empty in-memory database has no tables, so pending_key fails on its query.
  SQLite::Database bare(":memory:", SQLite::OPEN_READWRITE);

  // The results are computed in order while the vector is built, after both triggers exist.
  const std::vector<std::pair<std::string, Result<void>>> failures = {
      {"save", save(dir(), "k1", letter_of("Dear team"))},
      {"terminal", terminal(dir(), "k1", ScanError{"capacity", false})},
      {"record_pending", record("k3", add_job("3"))},
      {"list", outcome_of(list(dir(), other))},
      {"pending_key", outcome_of(pending_key(bare, job_))},
  };
  for (const auto& [name, outcome] : failures) {
    ASSERT_FALSE(outcome.has_value()) << name;
    EXPECT_EQ(outcome.error(), kStorageLiteral) << name;
  }
  // storage() maps any DbError, here code 5 with "busy", to the same sentence.
  EXPECT_EQ(storage(desktop_store::DbError{5, "busy"}), kStorageLiteral);
  // The failed save was rolled back whole.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cover_letters WHERE operation_key='k1'"), 0);
  EXPECT_EQ(status("k1"), "pending");
}

// Opening empties the requests of pending operations at least 1800 seconds old, but leaves their
// status and the job's pending key.
TEST_F(LettersStore, OpeningEmptiesRequestsFrom1800SecondsButKeepsThemPending) {
  const std::int64_t other = add_job("2");
  ASSERT_TRUE(record("young"));
  ASSERT_TRUE(record("old", other));
  // Retry when the database clock ticked between arranging and opening: "young" would have
  // turned 1800 seconds old on the way.
  bool steady = false;
  // Repeats only when unixepoch() changed during an attempt.
  for (int attempt = 0; attempt < 20 && !steady; ++attempt) {
    const std::int64_t now = count("SELECT unixepoch()");
    const std::string at = "UPDATE cover_letter_operations SET request='req', created_at=";
    db().exec(at + std::to_string(now - 1799) + " WHERE operation_key='young'");
    db().exec(at + std::to_string(now - 1800) + " WHERE operation_key='old'");
    ASSERT_TRUE(list(dir(), job_));  // any open
    steady = count("SELECT unixepoch()") == now;
  }
  ASSERT_TRUE(steady) << "clock kept ticking";
  EXPECT_TRUE(request_held("young"));
  EXPECT_FALSE(request_held("old"));
  EXPECT_EQ(status("old"), "pending");
  // Its age does not release the job: it still has its pending key.
  EXPECT_EQ(*pending_key(db(), other), "old");
}

// ---- generate and recover ----

class LettersFlow : public LettersTest {
 protected:
  // Adds the saved review that generate needs for the fixture job, and a client aimed at the fake
  // service.
  void SetUp() override {
    LettersTest::SetUp();
    save_review(job_);
    auto client = job_reviews::ScanApiClient::create(service_.url("/"));
    ASSERT_TRUE(client.has_value()) << client.error();
    client_.emplace(std::move(*client));
  }

  // Defaults to the fixture's job and snapshot; tests override them to reach the refusals.
  [[nodiscard]] Result<std::vector<Letter>> generate_letter(
      std::optional<std::int64_t> job = std::nullopt,
      std::optional<CandidateSnapshot> snapshot = {}) {
    return generate(dir(), kCredential, job.value_or(job_), *client_, snapshot.value_or(snapshot_));
  }
  [[nodiscard]] Result<std::vector<Letter>> recover_letter() {
    return recover(dir(), kCredential, job_, *client_);
  }
  // Reads the key of the single operation row; call it only when exactly one row exists.
  std::string only_key() {
    return db().execAndGet("SELECT operation_key FROM cover_letter_operations").getString();
  }

  FakeScanService service_;
  std::optional<job_reviews::ScanApiClient> client_;
};

// The older letter is saved directly. generate then returns every letter of the job, the new one
// first.
TEST_F(LettersFlow, GenerateRecordsSendsOnceAndAnswersNewestFirst) {
  ASSERT_TRUE(record("older", job_));
  ASSERT_TRUE(save(dir(), "older", letter_of("Older")));
  service_.enqueue("POST", "/v1/cover-letters", letter_answer("Dear team"));

  auto letters = generate_letter();
  ASSERT_TRUE(letters.has_value()) << letters.error();
  ASSERT_EQ(letters->size(), 2u);
  EXPECT_EQ((*letters)[0].result, letter_of("Dear team"));
  EXPECT_EQ((*letters)[1].result.text, "Older");
  const std::string hash = content_identity::candidate_hash(kCv, "");
  EXPECT_EQ((*letters)[0].candidate_hash, hash);

  // One request, under the key of the operation that now holds the letter, with the request
  // built from the profile, the job and the saved review.
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string key = db().execAndGet("SELECT operation_key FROM cover_letters WHERE id=" +
                                          std::to_string((*letters)[0].id))
                              .getString();
  // The header carries the key of the operation recorded before sending.
  EXPECT_EQ(requests[0].header("Idempotency-Key"), key);
  CoverLetterInput expected{ScanInput{std::string(kCv), "", std::string(kJd), ReviewLanguage::en},
                            scan_result().review};
  // The body is the scan input (CV, empty supplemental, JD, language) together with the saved
  // review.
  EXPECT_EQ(requests[0].body, *expected.to_json_text());
  EXPECT_EQ(status(key), "complete");
  EXPECT_FALSE(request_held(key));
}

// The operation is recorded before any request; when recording fails, nothing is sent.
TEST_F(LettersFlow, GenerateSendsNothingWhenTheOperationCannotBeRecorded) {
  db().exec(
      "CREATE TRIGGER refuse_record BEFORE INSERT ON cover_letter_operations "
      "BEGIN SELECT RAISE(ABORT,'refused'); END");
  auto letters = generate_letter();
  ASSERT_FALSE(letters.has_value());
  EXPECT_EQ(letters.error(), kStorageLiteral);
  EXPECT_EQ(service_.request_count(), 0u);
}

// Each error answer gives a sentence naming its code. A final code closes the operation failed and
// frees the job at once. Any other code leaves it pending, and the next generate is then refused
// before it sends anything.
TEST_F(LettersFlow, ServiceErrorsCloseFailedOrKeepPending) {
  struct Case {
    ScriptedAnswer answer;
    std::string_view code;
    bool closes;
  };
  // A 503 with an HTML body has no error record, so it reads as api_unavailable.
  ScriptedAnswer html;
  html.status = 503;
  html.body = "<html>down</html>";
  html.content_type = "text/html";
  const std::vector<Case> cases = {
      {html, "api_unavailable", false},
      {error_record(402, "insufficient_balance", false), "insufficient_balance", true},
      {error_record(409, "recovery_compensated", false), "recovery_compensated", true},
      {error_record(413, "body_too_large", false), "body_too_large", false},
      {error_record(504, "provider_timeout", true), "provider_timeout", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Clears operations and service state each round, so only_key sees one row and request counts
    // start from zero.
    db().exec("DELETE FROM cover_letter_operations");
    service_.reset();
    service_.enqueue("POST", "/v1/cover-letters", c.answer);
    auto letters = generate_letter();
    ASSERT_FALSE(letters.has_value());
    EXPECT_EQ(letters.error(), "Cover Letter failed: " + std::string(c.code) +
                                   ". Recover pending results before retrying uncertain work.");
    const std::string key = only_key();
    EXPECT_EQ(status(key), c.closes ? "failed" : "pending");
    EXPECT_EQ(request_held(key), !c.closes);

    // A failed operation frees the job at once; a pending one blocks it without a request.
    service_.enqueue("POST", "/v1/cover-letters", letter_answer("Dear team"));
    auto again = generate_letter();
    if (c.closes) {
      ASSERT_TRUE(again.has_value()) << again.error();
      EXPECT_EQ(service_.request_count(), 2u);
    } else {
      ASSERT_FALSE(again.has_value());
      EXPECT_EQ(again.error(),
                "Recover the pending Cover Letter before requesting another version.");
      EXPECT_EQ(service_.request_count(), 1u);
    }
    // Removes the letter that the retry stored in the closing cases.
    db().exec("DELETE FROM cover_letters");
  }
}

// Every refusal comes before an operation is recorded or a request sent. The cases cover no
// consent and no review. They also cover a language, CV or JD changed since the review, a missing
// language or jd_hash on the scan operation, and a schema-version-1 review.
TEST_F(LettersFlow, GenerateRefusesBeforeRecordingAnything) {
  const std::int64_t unreviewed = add_job("2");
  const std::int64_t legacy = add_job("3");
  // Saved with schema version 1, which generate refuses as invalid evidence.
  save_review(legacy, 1);
  CandidateSnapshot chinese = snapshot_;
  chinese.language = ReviewLanguage::zh_tw;
  CandidateSnapshot edited = snapshot_;
  edited.cv = "Eleven years of C++.";
  const std::string job = std::to_string(job_);

  struct Case {
    std::string name;
    std::string setup_sql;
    std::int64_t job;
    CandidateSnapshot snapshot;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {"no consent", "UPDATE ai_transfer_consent SET consent=0", job_, snapshot_, kConsentRequired},
      {"no review", "", unreviewed, snapshot_, kReviewMissing},
      {"language changed", "", job_, chinese, kIdentityChanged},
      {"cv changed", "", job_, edited, kIdentityChanged},
      {"jd changed", "UPDATE collected_jobs SET description='We need Rust.' WHERE id=" + job, job_,
       snapshot_, kIdentityChanged},
      {"no language recorded", "UPDATE scan_operations SET language=NULL WHERE job_id=" + job, job_,
       snapshot_, kIdentityChanged},
      {"no jd hash recorded", "UPDATE scan_operations SET jd_hash=NULL WHERE job_id=" + job, job_,
       snapshot_, kIdentityChanged},
      {"schema version 1", "", legacy, snapshot_, kEvidenceInvalid},
  };
  for (const Case& c : cases) {
    if (!c.setup_sql.empty()) db().exec(c.setup_sql);
    auto letters = generate_letter(c.job, c.snapshot);
    ASSERT_FALSE(letters.has_value()) << c.name;
    EXPECT_EQ(letters.error(), c.text) << c.name;
    EXPECT_EQ(operation_count(), 0) << c.name;
    // Put the fixture back for the next case.
    db().exec("UPDATE ai_transfer_consent SET consent=1");
    db().exec("UPDATE collected_jobs SET description='We need C++.'");
    // Restores the language and JD hash to values that match the fixture's saved review.
    db().exec("UPDATE scan_operations SET language='en', jd_hash='" +
              content_identity::jd_hash(kJd) + "'");
  }
  EXPECT_EQ(service_.request_count(), 0u);
  // Pins the exact text of the identity sentence.
  EXPECT_EQ(kIdentityChanged,
            "Candidate content or JD changed. Explicitly Scan again before generating a Cover "
            "Letter.");
}

// With nothing pending, recover only lists letters and sends no request.
TEST_F(LettersFlow, RecoverWithoutPendingOperationOnlyLists) {
  auto letters = recover_letter();
  ASSERT_TRUE(letters.has_value()) << letters.error();
  EXPECT_TRUE(letters->empty());
  EXPECT_EQ(service_.request_count(), 0u);
}

// A retryable error leaves the operation pending. Backdating it and opening the store empties its
// request, yet generate stays blocked. Recovery sends a GET by key: operation_not_found keeps the
// operation pending, and a later letter completes it.
TEST_F(LettersFlow, OldPendingOperationBlocksGenerationAndIsRecoveredByKey) {
  service_.enqueue("POST", "/v1/cover-letters", error_record(503, "busy", true));
  ASSERT_FALSE(generate_letter().has_value());
  const std::string key = only_key();
  // 2000 seconds is past the 1800-second limit, so the next open empties the request.
  db().exec("UPDATE cover_letter_operations SET created_at=unixepoch()-2000");
  ASSERT_TRUE(list(dir(), job_));  // an open empties its request
  ASSERT_FALSE(request_held(key));

  auto blocked = generate_letter();
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), kPendingExists);

  const std::string path = "/v1/cover-letters/" + key;
  service_.enqueue("GET", path, error_record(404, "operation_not_found", false));
  auto missing = recover_letter();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "Cover Letter recovery: operation_not_found. Accounting remains server-owned.");
  EXPECT_EQ(status(key), "pending");

  service_.enqueue("GET", path, letter_answer("Recovered"));
  auto letters = recover_letter();
  ASSERT_TRUE(letters.has_value()) << letters.error();
  ASSERT_EQ(letters->size(), 1u);
  EXPECT_EQ((*letters)[0].result.text, "Recovered");
  EXPECT_EQ(status(key), "complete");
  const auto requests = service_.requests();
  // The failed POST comes first, then the two recovery GETs.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].path, path);
}

// invalid_input met during recovery is final, so the operation closes failed and its request is
// emptied.
TEST_F(LettersFlow, RecoveryErrorWithAFinalCodeClosesFailed) {
  service_.enqueue("POST", "/v1/cover-letters", error_record(503, "busy", true));
  ASSERT_FALSE(generate_letter().has_value());
  const std::string key = only_key();
  service_.enqueue("GET", "/v1/cover-letters/" + key, error_record(400, "invalid_input", false));
  auto outcome = recover_letter();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(),
            "Cover Letter recovery: invalid_input. Accounting remains server-owned.");
  EXPECT_EQ(status(key), "failed");
  EXPECT_FALSE(request_held(key));
}

}  // namespace
}  // namespace qep::cover_letters
