// The saved reviews (listing, judging against the current job, the answer written from rows)
// against a real database in a temporary folder. Past 600 lines because each case writes the
// reviews and jobs it needs in place, beside what it checks.
#include "job_reviews/saved_reviews.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "content_identity.hpp"
#include "job_reviews/review_store.hpp"
#include "qep/base/text.hpp"
#include "qep/base/uuid.hpp"
#include "saved_job.hpp"
#include "test_support.hpp"

namespace qep::job_reviews {
namespace {

// Every allocation of this test program passes here, so that a test can see what a writer meets
// at the moment the saved-reviews answer's buffer is made: a second connection to the store tries
// to take the write lock then, without waiting. Only allocations of at least `watched_size`
// while a file is watched are looked at.
namespace lock_probe {
std::atomic<sqlite3*> writer{nullptr};
std::atomic<std::size_t> watched_size{0};
std::atomic<int> seen{0};
std::atomic<int> refused{0};
thread_local bool probing = false;

void probe(std::size_t size) {
  sqlite3* db = writer.load();
  if (db == nullptr || size < watched_size.load() || probing) return;
  probing = true;
  ++seen;
  // EXCLUSIVE: it waits for no reader either, as a writer's commit must.
  if (sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  } else {
    ++refused;
  }
  probing = false;
}
}  // namespace lock_probe

}  // namespace
}  // namespace qep::job_reviews

void* operator new(std::size_t size) {
  qep::job_reviews::lock_probe::probe(size);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// std::stable_sort's buffer comes from here and goes back through the sized delete below: both
// must be malloc's (AddressSanitizer would otherwise see its own new meet free()).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  qep::job_reviews::lock_probe::probe(size);
  return std::malloc(size == 0 ? 1 : size);
}
// The compiler sees free() meet a block from operator new; the new above takes it from malloc().
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
#pragma GCC diagnostic pop

namespace qep::job_reviews {
namespace {

namespace fs = std::filesystem;
using contract::AnalysisMetadata;
using contract::ReviewLanguage;
using contract::ScanResult;
using Notes = std::vector<std::string>;
using testing::result_with;

const AnalysisMetadata kSettings{"model-a", "scan-v2"};
const std::string kJdHash = content_identity::jd_hash("We need C++.");

// ---- judging one review ----

struct JudgeCase {
  const char* name;
  std::function<void(SavedReview&)> change;
  std::int64_t evidence_id = 7;
  ReviewLanguage language = ReviewLanguage::en;
  std::string current_jd_hash = kJdHash;
  std::optional<AnalysisMetadata> settings = kSettings;
  Notes notes;
  std::optional<std::string_view> notice;
  bool reusable = false;
};

TEST(ReviewsValidity, NotesNoticeAndReuseFollowTheComparisonData) {
  const std::string legacy(kLegacyNotice);
  const std::string unavailable(kSettingsNotice);
  const std::vector<JudgeCase> cases = {
      {"everything equal",
       [](SavedReview&) {},
       7,
       ReviewLanguage::en,
       kJdHash,
       kSettings,
       {},
       std::nullopt,
       true},
      {"other profile",
       [](SavedReview&) {},
       8,
       ReviewLanguage::en,
       kJdHash,
       kSettings,
       {"Profile changed"}},
      {"description changed",
       [](SavedReview&) {},
       7,
       ReviewLanguage::en,
       "v1:other",
       kSettings,
       {"JD changed"}},
      {"other language",
       [](SavedReview&) {},
       7,
       ReviewLanguage::zh_tw,
       kJdHash,
       kSettings,
       {"Review language differs"}},
      {"no settings",
       [](SavedReview&) {},
       7,
       ReviewLanguage::en,
       kJdHash,
       std::nullopt,
       {},
       kSettingsNotice},
      {"no settings hides model and prompt notes",
       [](SavedReview& r) {
         r.result.configured_model = "old";
         r.result.prompt_version = "v1";
       },
       7,
       ReviewLanguage::en,
       kJdHash,
       std::nullopt,
       {},
       kSettingsNotice},
      {"actual model differs",
       [](SavedReview& r) { r.result.model = "model-b"; },
       7,
       ReviewLanguage::en,
       kJdHash,
       kSettings,
       {"Actual model identity unknown"}},
      {"configured model differs though the actual one matches",
       [](SavedReview& r) { r.result.configured_model = "model-old"; },
       7,
       ReviewLanguage::en,
       kJdHash,
       kSettings,
       {"Model changed"}},
      {"prompt changed",
       [](SavedReview& r) { r.result.prompt_version = "scan-v1"; },
       7,
       ReviewLanguage::en,
       kJdHash,
       kSettings,
       {"Prompt changed"}},
      {"every note, in order",
       [](SavedReview& r) {
         r.result.configured_model = "model-old";
         r.result.prompt_version = "scan-v1";
       },
       8,
       ReviewLanguage::zh_tw,
       "v1:other",
       kSettings,
       {"Profile changed", "JD changed", "Review language differs", "Model changed",
        "Prompt changed"}},
      {"no description hash: no JD note even when it changed",
       [](SavedReview& r) { r.jd_hash.reset(); },
       7,
       ReviewLanguage::en,
       "v1:other",
       kSettings,
       {},
       kLegacyNotice},
      {"no language",
       [](SavedReview& r) { r.language.reset(); },
       7,
       ReviewLanguage::zh_tw,
       kJdHash,
       kSettings,
       {},
       kLegacyNotice},
      {"no configured model: no model note",
       [](SavedReview& r) {
         r.result.configured_model.reset();
         r.result.model = "model-b";
       },
       7,
       ReviewLanguage::en,
       kJdHash,
       kSettings,
       {},
       kLegacyNotice},
      {"no prompt version, no settings: the legacy notice wins",
       [](SavedReview& r) { r.result.prompt_version.reset(); },
       7,
       ReviewLanguage::en,
       kJdHash,
       std::nullopt,
       {},
       kLegacyNotice},
      {"comparisons are exact",
       [](SavedReview& r) { r.result.prompt_version = "Scan-v2"; },
       7,
       ReviewLanguage::en,
       kJdHash,
       kSettings,
       {"Prompt changed"}},
  };
  for (const JudgeCase& c : cases) {
    SavedReview review;
    review.evidence_id = 7;
    review.jd_hash = kJdHash;
    review.language = "en";
    review.result = result_with(85);
    review.validity = {"stale"};
    review.metadata_notice = "stale";
    c.change(review);
    judge(review, c.evidence_id, c.language, c.current_jd_hash, c.settings);
    EXPECT_EQ(review.validity, c.notes) << c.name;
    EXPECT_EQ(review.metadata_notice,
              c.notice ? std::optional<std::string>(std::string(*c.notice)) : std::nullopt)
        << c.name;
    EXPECT_EQ(review.reusable, c.reusable) << c.name;
  }
  EXPECT_EQ(legacy,
            "This saved Review predates comparison metadata. Its original JD, language or prompt "
            "cannot be verified. The saved result remains available.");
  EXPECT_EQ(unavailable,
            "Current analysis settings are unavailable. The saved result remains available.");
}

// ---- reading saved reviews ----

class ReviewsSaved : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = JobReviews::open_in(temp_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    reviews_.emplace(std::move(*opened));
    for (int i = 1; i <= 9; ++i) add_job(i);
    evidence_a_ = add_evidence("CV A");
    evidence_b_ = add_evidence("CV B");
  }

  JobReviews& reviews() { return *reviews_; }
  SQLite::Database& db() { return reviews_->connection(); }

  void add_job(int n) {
    testing::save_job(reviews().store(), testing::seek_job(std::to_string(n), {.title = "Job"}));
  }

  std::int64_t add_evidence(const std::string& cv) {
    SQLite::Statement insert(db(),
                             "INSERT INTO candidate_evidence(cv,supplemental,content_hash) "
                             "VALUES(?1,'',?2)");
    insert.bind(1, cv);
    insert.bind(2, content_identity::candidate_hash(cv, ""));
    insert.exec();
    return db().getLastInsertRowid();
  }

  // A saved review with its own completed operation; the hash and language of the operation may
  // be missing as in databases of earlier releases.
  void add_review(std::int64_t id, std::int64_t job_id, std::int64_t evidence_id,
                  const std::string& result, std::optional<std::string> jd_hash = kJdHash,
                  std::optional<std::string> language = "en") {
    const std::string key = base::new_uuid_v4();
    SQLite::Statement operation(db(),
                                "INSERT INTO scan_operations VALUES(?1,?2,?3,'','complete',"
                                "unixepoch(),?4,?5)");
    operation.bind(1, key);
    operation.bind(2, job_id);
    operation.bind(3, evidence_id);
    jd_hash ? operation.bind(4, *jd_hash) : operation.bind(4);
    language ? operation.bind(5, *language) : operation.bind(5);
    operation.exec();
    SQLite::Statement review(db(), "INSERT INTO job_reviews VALUES(?1,?2,?3,?4,?5)");
    review.bind(1, id);
    review.bind(2, job_id);
    review.bind(3, evidence_id);
    review.bind(4, key);
    review.bind(5, result);
    review.exec();
  }

  static std::string text(std::uint8_t score) { return *result_with(score).to_json_text(); }

  std::vector<std::pair<std::int64_t, std::int64_t>> ids_and_jobs() {
    auto all = reviews().all();
    EXPECT_TRUE(all) << all.error();
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const SavedReview& r : all.value_or(std::vector<SavedReview>{})) {
      out.emplace_back(r.id, r.job_id);
    }
    return out;
  }

  testing::TempDir temp_{"qep-saved"};
  std::optional<JobReviews> reviews_;
  std::int64_t evidence_a_ = 0;
  std::int64_t evidence_b_ = 0;
};

TEST_F(ReviewsSaved, AllSortsByScoreThenJobAndKeepsTheNewestUsableReviewOfEachPair) {
  add_review(1, 5, evidence_a_, text(70));
  add_review(2, 9, evidence_a_, text(90));
  add_review(3, 2, evidence_a_, text(70));
  // Job 4 for two profiles, equal scores: higher review id first.
  add_review(4, 4, evidence_a_, text(50));
  add_review(5, 4, evidence_b_, text(50));
  // Job 6: an older valid review, a newer one that fails validation and a newest unreadable one.
  add_review(6, 6, evidence_a_, text(30));
  ScanResult contradicting = result_with(85);
  contradicting.match_level = "low_match";
  add_review(7, 6, evidence_a_, *contradicting.to_json_text());
  add_review(8, 6, evidence_a_, R"({"unexpected":true})");
  // Job 1: two valid reviews of one pair: only the newer.
  add_review(9, 1, evidence_a_, text(20));
  add_review(10, 1, evidence_a_, text(25));

  EXPECT_EQ(ids_and_jobs(), (std::vector<std::pair<std::int64_t, std::int64_t>>{
                                {2, 9}, {3, 2}, {1, 5}, {5, 4}, {4, 4}, {6, 6}, {10, 1}}));
  auto all = reviews().all();
  ASSERT_TRUE(all);
  for (const SavedReview& r : *all) {
    EXPECT_TRUE(r.validity.empty());
    EXPECT_FALSE(r.metadata_notice);
    EXPECT_FALSE(r.reusable);
  }
  // Broken reviews stay stored.
  EXPECT_EQ(db().execAndGet("SELECT count(*) FROM job_reviews").getInt64(), 10);
}

TEST_F(ReviewsSaved, ListHistoryAndLatestNarrowByProfileAndJob) {
  add_review(1, 4, evidence_a_, text(50));
  add_review(2, 4, evidence_b_, text(60));
  add_review(3, 5, evidence_a_, text(70));
  add_review(4, 6, evidence_a_, "garbage");

  auto list = reviews().list(evidence_a_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, 3);
  EXPECT_EQ((*list)[1].id, 1);
  auto history = reviews().history(4, evidence_b_);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ(history->front().id, 2);
  EXPECT_EQ(reviews().latest(4, evidence_b_)->value().id, 2);

  // No readable review: an empty history and no latest review.
  EXPECT_EQ(reviews().history(6, evidence_a_)->size(), 0u);
  EXPECT_EQ(*reviews().latest(6, evidence_a_), std::nullopt);
  EXPECT_EQ(*reviews().latest(7, evidence_a_), std::nullopt);
}

TEST_F(ReviewsSaved, RowsCarryTheEvidenceHashOperationDataAndProtection) {
  add_review(1, 3, evidence_a_, text(85));
  add_review(2, 4, evidence_a_, text(85), std::nullopt, std::nullopt);
  db().exec("INSERT INTO job_protection(job_id,protected) VALUES(3,1),(4,0)");
  auto all = reviews().all();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  const SavedReview& current = (*all)[0];
  EXPECT_EQ(current.candidate_hash, content_identity::candidate_hash("CV A", ""));
  EXPECT_EQ(current.jd_hash, kJdHash);
  EXPECT_EQ(current.language, "en");
  EXPECT_TRUE(current.is_protected);
  EXPECT_EQ(current.result, result_with(85));
  const SavedReview& legacy = (*all)[1];
  EXPECT_FALSE(legacy.jd_hash);
  EXPECT_FALSE(legacy.language);
  EXPECT_FALSE(legacy.is_protected);

  const std::string json = *base::json::write_compact(legacy.to_json());
  EXPECT_EQ(json, R"({"candidateHash":")" + legacy.candidate_hash +
                      R"(","jdHash":null,"language":null,"protected":false,"validity":[],)"
                      R"("metadataNotice":null,"reusable":false,"id":2,"jobId":4,"evidenceId":)" +
                      std::to_string(evidence_a_) + R"(,"result":)" + text(85) + "}");
  const std::string outcome = *base::json::write_compact(ReviewOutcome{legacy, true}.to_json());
  EXPECT_EQ(outcome, R"({"review":)" + json + R"(,"reused":true})");
}

TEST_F(ReviewsSaved, DisplayJudgesEveryEntryAgainstTheCurrentJob) {
  add_review(1, 3, evidence_a_, text(85));
  add_review(2, 4, evidence_a_, text(80), std::nullopt);
  add_review(3, 5, evidence_b_, text(75));
  db().exec("UPDATE collected_jobs SET description='We need Rust.' WHERE id IN (3,4)");

  auto shown = reviews().display(evidence_a_, ReviewLanguage::en, kSettings);
  ASSERT_TRUE(shown) << shown.error();
  ASSERT_EQ(shown->size(), 3u);
  EXPECT_EQ((*shown)[0].validity, Notes{"JD changed"});
  EXPECT_FALSE((*shown)[0].reusable);
  EXPECT_EQ((*shown)[1].validity, Notes{});  // no hash recorded: not comparable
  EXPECT_EQ((*shown)[1].metadata_notice, std::string(kLegacyNotice));
  EXPECT_EQ((*shown)[2].validity, Notes{"Profile changed"});

  auto matching = reviews().display(evidence_b_, ReviewLanguage::en, kSettings);
  ASSERT_TRUE(matching);
  EXPECT_TRUE((*matching)[2].reusable);
  EXPECT_FALSE((*matching)[2].metadata_notice);
  auto unknown = reviews().display(evidence_b_, ReviewLanguage::en, std::nullopt);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE((*unknown)[2].reusable);
  EXPECT_EQ((*unknown)[2].metadata_notice, std::string(kSettingsNotice));
}

// The saved-reviews answer as it was first built, display() through SavedReview::to_json() and
// the lossy writer, next to the answer written from the rows.
std::string answer_from_records(JobReviews& reviews, std::int64_t evidence_id,
                                ReviewLanguage language,
                                const std::optional<AnalysisMetadata>& settings) {
  auto shown = reviews.display(evidence_id, language, settings);
  if (!shown) return "failed: " + shown.error();
  base::json::OrderedJson list = base::json::OrderedJson::array();
  for (const SavedReview& review : *shown) list.push_back(review.to_json());
  return base::json::write_compact_lossy(list);
}
std::string answer_from_rows(JobReviews& reviews, std::int64_t evidence_id, ReviewLanguage language,
                             const std::optional<AnalysisMetadata>& settings) {
  auto written = reviews.display_json(evidence_id, language, settings);
  return written ? *written : "failed: " + written.error();
}

TEST_F(ReviewsSaved, AnswerWrittenFromTheRowsIsTheBytesOfTheRecords) {
  // Results as the store writes them, with text that writers get wrong in every field.
  std::int64_t id = 0;
  for (std::string text : testing::odd_texts()) {
    if (!base::is_valid_utf8(text)) continue;  // the store never writes such a result
    text = "x" + text.substr(0, 900);
    ScanResult odd = result_with(61);
    odd.prompt_version = text;
    odd.configured_model = text;
    odd.model = text;
    odd.review.summary = text;
    odd.review.evidence = {contract::Evidence{text, text, text, "cv"}};
    odd.review.constraint_conflicts = {contract::Evidence{text, text, text, "supplemental"}};
    odd.review.key_requirements = odd.review.matches = odd.review.gaps =
        odd.review.unknowns = {text, text};
    ++id;
    add_review(id, id, id % 2 ? evidence_a_ : evidence_b_, *odd.to_json_text(), text, text);
  }
  ASSERT_GE(id, 4);
  // A version 1 result stored without its defaults, from an operation without hash or language.
  add_review(++id, 5, evidence_b_,
             R"({"review":{"score":55,"summary":"s","keyRequirements":["k"],"matches":[],)"
             R"("gaps":[],"unknowns":[]},"matchLevel":"low_match","model":"gpt"})",
             std::nullopt, std::nullopt);
  // Valid results in other spellings: spaced out, escaped letters, keys in another order.
  ScanResult plain = result_with(70);
  plain.review.summary = "caf\xc3\xa9";
  add_review(++id, 6, evidence_a_, plain.to_json().dump(2));
  add_review(
      ++id, 7, evidence_a_,
      R"({"configuredModel":"model-a","promptVersion":"scan-v2","review":{"score":75,)"
      R"("summary":"caf\u00e9 \/","keyRequirements":[],"matches":[],"gaps":[],)"
      R"("unknowns":[],"schemaVersion":2},"matchLevel":"potential_match","model":"model-a"})");
  // Job 8: an older valid review under a newer one that fails validation and a newest unreadable.
  add_review(++id, 8, evidence_a_, text(40));
  ScanResult contradicting = result_with(85);
  contradicting.match_level = "low_match";
  add_review(++id, 8, evidence_a_, *contradicting.to_json_text());
  add_review(++id, 8, evidence_a_, "garbage");
  // Job 9, protected, scanned for a profile whose stored hash is not UTF-8, for an older prompt.
  const std::int64_t evidence_c = add_evidence("CV C");
  db().exec("UPDATE candidate_evidence SET content_hash = CAST(X'FF41C0AF' AS TEXT) WHERE id = " +
            std::to_string(evidence_c));
  ScanResult older = result_with(90);
  older.prompt_version = "scan-v1";
  older.configured_model = "model-old";
  add_review(++id, 9, evidence_c, *older.to_json_text(), kJdHash, "zh-TW");
  db().exec("INSERT INTO job_protection(job_id,protected) VALUES(9,1),(2,0)");
  db().exec("UPDATE collected_jobs SET description='We need Rust.' WHERE id = 3");

  const std::optional<AnalysisMetadata> settings[] = {kSettings, std::nullopt,
                                                      AnalysisMetadata{"model-b", "scan-v1"}};
  for (std::int64_t evidence_id : {evidence_a_, evidence_b_, evidence_c, std::int64_t{0}}) {
    for (ReviewLanguage language : {ReviewLanguage::en, ReviewLanguage::zh_tw}) {
      for (const auto& current : settings) {
        const std::string expected = answer_from_records(reviews(), evidence_id, language, current);
        ASSERT_EQ(answer_from_rows(reviews(), evidence_id, language, current), expected)
            << evidence_id;
        ASSERT_TRUE(expected.starts_with("[{")) << expected;
      }
    }
  }

  // A job that cannot be read fails both alike.
  db().exec("PRAGMA foreign_keys=OFF");
  db().exec("DELETE FROM collected_jobs WHERE id=9");
  EXPECT_EQ(answer_from_rows(reviews(), evidence_a_, ReviewLanguage::en, kSettings),
            "failed: " + std::string(desktop_store::kReadJobError));
  EXPECT_EQ(answer_from_records(reviews(), evidence_a_, ReviewLanguage::en, kSettings),
            answer_from_rows(reviews(), evidence_a_, ReviewLanguage::en, kSettings));
}

// The statements a connection runs, each with whether it ran inside an explicit transaction.
class StatementLog {
 public:
  explicit StatementLog(SQLite::Database& db) : db_(db.getHandle()) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementLog::record, this);
  }
  ~StatementLog() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;

  // Statements other than BEGIN that ran outside a transaction, and how often BEGIN ran.
  std::vector<std::string> outside;
  int begins = 0;

 private:
  static int record(unsigned, void* self, void* statement, void*) {
    auto* log = static_cast<StatementLog*>(self);
    const std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (sql == "BEGIN") {
      ++log->begins;
    } else if (sqlite3_get_autocommit(log->db_) != 0) {
      log->outside.push_back(sql);
    }
    return 0;
  }
  sqlite3* db_;
};

TEST_F(ReviewsSaved, TheListingAndEveryJobItJudgesAreReadInOneTransaction) {
  // Outside a transaction SQLite takes its lock and looks at the file for every statement run,
  // and a description could come from a later state than the listing.
  for (int job = 1; job <= 5; ++job) add_review(job, job, evidence_a_, text(60));
  const std::function<bool()> reads[] = {
      [&] { return reviews().display(evidence_a_, ReviewLanguage::en, kSettings).has_value(); },
      [&] {
        return reviews().display_json(evidence_a_, ReviewLanguage::en, kSettings).has_value();
      },
  };
  for (const auto& read : reads) {
    StatementLog log(db());
    ASSERT_TRUE(read());
    EXPECT_EQ(log.begins, 1);
    EXPECT_EQ(log.outside, std::vector<std::string>{});
    EXPECT_NE(sqlite3_get_autocommit(db().getHandle()), 0) << "the transaction was left open";
  }
}

TEST_F(ReviewsSaved, TheAnswerIsWrittenAfterTheReadTransactionHasEnded) {
  // While the read lock is held no writer can commit: at 50 calls a second during a run, opens
  // of the database (which write) waited past their busy timeout behind answers being written.
  ScanResult large = result_with(60);
  large.review.key_requirements.assign(16, std::string(contract::kMaxListTextBytes, 'k'));
  const std::string result = *large.to_json_text();
  constexpr int kReviews = 4;
  for (int job = 1; job <= kReviews; ++job) add_review(job, job, evidence_a_, result);

  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db().getFilename().c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  // Only the answer's buffer grows to half the answer: each row and result is a quarter of it.
  lock_probe::watched_size = kReviews * result.size() / 2;
  lock_probe::seen = 0;
  lock_probe::refused = 0;
  lock_probe::writer = writer;
  const auto answer = reviews().display_json(evidence_a_, ReviewLanguage::en, kSettings);
  lock_probe::writer = nullptr;
  sqlite3_close(writer);

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_GE(answer->size(), kReviews * result.size());
  EXPECT_GE(lock_probe::seen.load(), 1);
  EXPECT_EQ(lock_probe::refused.load(), 0);
}

TEST_F(ReviewsSaved, AnswerOfAnEmptyStoreIsAnEmptyArray) {
  EXPECT_EQ(answer_from_rows(reviews(), evidence_a_, ReviewLanguage::en, std::nullopt), "[]");
}

TEST_F(ReviewsSaved, OnlyTheJobsOfListedReviewsAreRead) {
  // Job 3 is listed. Job 4's only review does not read and job 5's fails validation, so neither
  // job is listed. Job 6's review, of the other profile, is listed all the same.
  add_review(1, 3, evidence_a_, text(85));
  add_review(2, 4, evidence_a_, "garbage");
  ScanResult contradicting = result_with(85);
  contradicting.match_level = "low_match";
  add_review(3, 5, evidence_b_, *contradicting.to_json_text());
  add_review(4, 6, evidence_b_, text(70));
  const auto answers = [&] {
    std::vector<std::string> out;
    for (std::int64_t evidence_id : {evidence_a_, evidence_b_}) {
      out.push_back(answer_from_rows(reviews(), evidence_id, ReviewLanguage::en, kSettings));
      out.push_back(answer_from_records(reviews(), evidence_id, ReviewLanguage::en, kSettings));
    }
    return out;
  };
  const std::vector<std::string> before = answers();
  ASSERT_TRUE(before[0].starts_with("[{")) << before[0];

  // Descriptions that do not read as text: a read of these jobs would fail and say why on
  // standard error.
  db().exec("UPDATE collected_jobs SET description = X'00' WHERE id IN (4, 5)");
  ::testing::internal::CaptureStderr();
  const std::vector<std::string> after = answers();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(after, before);

  // The listed jobs are still read: a changed description is judged, and one that does not read
  // fails the answer, with its cause on standard error once.
  db().exec("UPDATE collected_jobs SET description = 'We need Rust.' WHERE id = 3");
  auto shown = reviews().display(evidence_a_, ReviewLanguage::en, kSettings);
  ASSERT_TRUE(shown) << shown.error();
  ASSERT_EQ(shown->size(), 2u);
  EXPECT_EQ((*shown)[0].validity, Notes{"JD changed"});
  db().exec("UPDATE collected_jobs SET description = X'00' WHERE id = 6");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(answer_from_rows(reviews(), evidence_a_, ReviewLanguage::en, kSettings),
            "failed: " + std::string(desktop_store::kReadJobError));
  const std::string cause = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(cause.starts_with(std::string(desktop_store::kReadJobError) + " (cause: ")) << cause;
  EXPECT_EQ(std::count(cause.begin(), cause.end(), '\n'), 1) << cause;
}

TEST_F(ReviewsSaved, TheFirstListedJobByIdThatCannotBeReadFailsTheWholeAnswerAndIsNamed) {
  add_review(1, 3, evidence_a_, text(85));
  add_review(2, 5, evidence_a_, text(80));
  add_review(3, 7, evidence_b_, text(75));
  db().exec("PRAGMA foreign_keys=OFF");
  const std::string fails = "failed: " + std::string(desktop_store::kReadJobError);
  const std::string start = std::string(desktop_store::kReadJobError) + " (cause: ";
  // Each step breaks one more listed job; the lowest id among the broken ones is named, with
  // what was wrong and without the job's text.
  struct Step {
    const char* breaks;
    std::string named;
  };
  const Step steps[] = {
      {"UPDATE collected_jobs SET description = CAST('private words' AS BLOB) WHERE id = 7",
       start + "saved job 7 is unreadable: unexpected type in column 11"},
      {"DELETE FROM collected_jobs WHERE id = 5", start + "saved job 5 is missing)\n"},
      {"UPDATE collected_jobs SET description = X'00' WHERE id = 3",
       start + "saved job 3 is unreadable: unexpected type in column 11"},
  };
  for (const auto& [breaks, named] : steps) {
    SCOPED_TRACE(breaks);
    db().exec(breaks);
    for (const auto answer_of : {answer_from_rows, answer_from_records}) {
      ::testing::internal::CaptureStderr();
      const std::string answer = answer_of(reviews(), evidence_a_, ReviewLanguage::en, kSettings);
      const std::string said = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(answer, fails);
      EXPECT_TRUE(said.starts_with(named)) << said;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_EQ(said.find("private"), std::string::npos) << said;
    }
  }
}

}  // namespace
}  // namespace qep::job_reviews
