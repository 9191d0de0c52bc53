/*
 * Exercises the content-identity layer on a real SQLite store in a temporary folder: fixed
 * candidate and JD hashes, the steps opening runs on older databases, review verification, the
 * retention contract and snapshot pruning. Seed writes rows straight into the tables, so each test
 * controls exact ids, statuses and timestamps. The small helpers read one cell back through
 * execAndGet. Several tests close the store and open the folder again, so the opening steps act on
 * rows arranged under the previous connection.
 */
#include "content_identity.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "desktop_store.hpp"
#include "test_support.hpp"

namespace qep::content_identity {
namespace {

namespace fs = std::filesystem;
using desktop_store::DesktopStore;

// Reads the first column of the first row as an integer, for counts, ids and clock values.
std::int64_t count(SQLite::Database& db, const std::string& sql) {
  return db.execAndGet(sql).getInt64();
}

// As count, but for a text cell, such as a group_concat list.
std::string text(SQLite::Database& db, const std::string& sql) {
  return db.execAndGet(sql).getString();
}

// Builds a stored review result with the given score and level and otherwise fixed fields. For
// example, (85, "strong_match") ends in "matchLevel":"strong_match","model":"m"}. The closing
// brace is the last character, which the extra-key case below relies on.
std::string result_json(int score, const char* level) {
  return std::string(R"({"promptVersion":"p1","configuredModel":"m","review":{"score":)") +
         std::to_string(score) +
         R"(,"summary":"Fits.","keyRequirements":[],"matches":[],"gaps":[],"unknowns":[]},)"
         R"("matchLevel":")" +
         level + R"(","model":"m"})";
}

// Builds a scan request; jd and language are pasted in as they are, so arguments must not contain
// quotes or backslashes.
std::string request_json(const std::string& jd, const char* language) {
  return R"({"cv":"CV","supplemental":"","jd":")" + jd + R"(","language":")" + language + R"("})";
}

// Arranges rows directly, as earlier runs of the program would have left them.
struct Seed {
  SQLite::Database& db;

  std::int64_t job(const std::string& external_id) {
    SQLite::Statement insert(
        db,
        "INSERT INTO collected_jobs (source, source_external_id, canonical_url, "
        "title, description, created_at, updated_at) VALUES ('seek', ?1, ?2, "
        "'t', 'd', 'c', 'c')");
    insert.bind(1, external_id);
    insert.bind(2, "https://x/" + external_id);
    insert.exec();
    return db.getLastInsertRowid();
  }
  // Stores the same content_hash the program computes, so lookups by hash find these rows.
  std::int64_t evidence(const std::string& cv, const std::string& supplemental = "") {
    SQLite::Statement insert(
        db, "INSERT INTO candidate_evidence (cv, supplemental, content_hash) VALUES (?1, ?2, ?3)");
    insert.bind(1, cv);
    insert.bind(2, supplemental);
    insert.bind(3, candidate_hash(cv, supplemental));
    insert.exec();
    return db.getLastInsertRowid();
  }
  // Puts the evidence in use by a scan profile, which retention and pruning treat as kept.
  void profile(std::int64_t evidence_id) {
    SQLite::Statement insert(
        db, "INSERT INTO job_scan_profiles (name, evidence_id, language) VALUES ('p', ?1, 'en')");
    insert.bind(1, evidence_id);
    insert.exec();
  }
  // When created_at is absent, ?6 stays unbound, so it is NULL and COALESCE falls back to the
  // database's current unixepoch().
  void operation(const std::string& key, std::int64_t job_id, std::int64_t evidence_id,
                 const std::string& status, const std::string& request = "",
                 std::optional<std::int64_t> created_at = std::nullopt) {
    SQLite::Statement insert(db,
                             "INSERT INTO scan_operations (operation_key, job_id, evidence_id, "
                             "request, status, created_at) VALUES (?1, ?2, ?3, ?4, ?5, "
                             "COALESCE(?6, unixepoch()))");
    insert.bind(1, key);
    insert.bind(2, job_id);
    insert.bind(3, evidence_id);
    insert.bind(4, request);
    insert.bind(5, status);
    if (created_at) insert.bind(6, *created_at);
    insert.exec();
  }
  // Writes a complete operation under the key first, then the review with an explicit id, so tests
  // can choose ids such as 17. The column-less INSERT assumes job_reviews has exactly these five
  // columns in this order.
  void review(std::int64_t id, std::int64_t job_id, std::int64_t evidence_id,
              const std::string& key, const std::string& result = result_json(85, "strong_match")) {
    operation(key, job_id, evidence_id, "complete");
    SQLite::Statement insert(db, "INSERT INTO job_reviews VALUES (?1, ?2, ?3, ?4, ?5)");
    insert.bind(1, id);
    insert.bind(2, job_id);
    insert.bind(3, evidence_id);
    insert.bind(4, key);
    insert.bind(5, result);
    insert.exec();
  }
};

// Opening runs the store's setup and upgrade steps on the database file in the folder.
DesktopStore open(const fs::path& folder) {
  auto store = DesktopStore::open_in(folder);
  EXPECT_TRUE(store.has_value()) << store.error();
  return std::move(*store);
}

// The set of applied migration versions, so tests can compare exactly which steps are recorded.
std::set<int> versions(SQLite::Database& db) {
  std::set<int> out;
  SQLite::Statement query(db, "SELECT version FROM schema_migrations");
  while (query.executeStep()) out.insert(query.getColumn(0).getInt());
  return out;
}

TEST(StoreContentHashes, KnownValues) {
  struct Case {
    std::string cv, supplemental, expected;
  };
  // Pinned values fix the hash format. "ab"+"c" and "a"+"bc" hash differently, so the two fields
  // are not simply joined.
  const std::vector<Case> cases = {
      {"", "", "v1:65bebafab56d815a49d76de19f58522efec7ee9bf66ec2b827eb4ba7522424ba"},
      {"ab", "c", "v1:6b3a89705d9a483abbaff7d0d7590580743b39ebb1bb24e05cdcdde0b4064f07"},
      {"a", "bc", "v1:5c10f00f8d49dd491a539c967ebab620414442d203b056faf442b3397ffcaca2"},
      {"Résumé ✓", "extra", "v1:b903f5f1202a75da0c731154a37ac5c41981da637ac2bca543a6d22283677f32"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(candidate_hash(c.cv, c.supplemental), c.expected) << c.cv << "|" << c.supplemental;
  }
  // Trailing whitespace is hashed, not trimmed.
  EXPECT_NE(candidate_hash("CV ", ""), candidate_hash("CV", ""));
  // A hash is the "v1:" prefix plus 64 characters, 67 in all.
  EXPECT_EQ(candidate_hash("x", "y").size(), 67u);
  EXPECT_EQ(jd_hash("abc"), "v1:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(jd_hash(""), "v1:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Bytes as given: an embedded NUL is hashed, not a terminator.
  EXPECT_NE(candidate_hash(std::string("a\0b", 3), ""), candidate_hash("a", ""));
}

// The hand-built database has migrations 1, 2, 4 and 5 and no content_hash column. Opening must
// fill hashes for the existing rows before creating the candidate_content_hash index. It then
// records 6, 9, 10 and 12; 3 and 11 stay unapplied here.
TEST(StoreIdentityMigration, DatabaseFromBeforeStep6GetsHashesBeforeTheIndex) {
  testing::TempDir temp;
  {
    SQLite::Database db((temp.path() / "qep.sqlite3").string(),
                        SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(R"sql(
      CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL);
      INSERT INTO schema_migrations VALUES (1, '2024-01-01 00:00:00'), (2, '2024-01-01 00:00:00'),
        (4, '2024-01-01 00:00:00'), (5, '2024-01-01 00:00:00');
      CREATE TABLE collected_jobs (id INTEGER PRIMARY KEY, source TEXT NOT NULL,
        source_external_id TEXT, canonical_url TEXT NOT NULL, title TEXT NOT NULL, company TEXT,
        location TEXT, employment_type TEXT, salary TEXT, posted_at TEXT, short_description TEXT,
        description TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
      CREATE TABLE candidate_evidence (id INTEGER PRIMARY KEY, cv TEXT NOT NULL,
        supplemental TEXT NOT NULL, UNIQUE(cv, supplemental));
      INSERT INTO candidate_evidence (cv, supplemental) VALUES ('ab', 'c'), ('a', 'bc');
      CREATE TABLE scan_operations (operation_key TEXT PRIMARY KEY, job_id INTEGER NOT NULL,
        evidence_id INTEGER NOT NULL, request TEXT NOT NULL, status TEXT NOT NULL,
        created_at INTEGER NOT NULL);
    )sql");
  }
  auto store = open(temp.path());
  auto& db = store.connection();
  // The hashes are listed in id order, which is the order the two rows were inserted.
  EXPECT_EQ(text(db,
                 "SELECT group_concat(content_hash, ' ') FROM (SELECT content_hash FROM "
                 "candidate_evidence ORDER BY id)"),
            candidate_hash("ab", "c") + " " + candidate_hash("a", "bc"));
  EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_master WHERE name = 'candidate_content_hash'"),
            1);
  EXPECT_EQ(versions(db), (std::set<int>{1, 2, 4, 5, 6, 9, 10, 12}));
}

// Retries because the check depends on the database clock. Rows are seeded relative to now, and
// the reopen must happen within that same second. If unixepoch() has moved on, the attempt is
// discarded; after 20 attempts the test fails.
TEST(StoreIdentityMigration, RefreshFillsMissingHashesAndClearsOldPendingRequests) {
  testing::TempDir temp;
  // The first open creates the schema, so the seeding block has tables to write into.
  open(temp.path());
  for (int attempt = 0; attempt < 20; ++attempt) {
    {
      auto store = open(temp.path());
      auto& db = store.connection();
      // Each attempt starts with no operations; evidence and jobs made on the first attempt are
      // reused by later ones.
      db.exec("DELETE FROM scan_operations");
      Seed seed{db};
      const auto evidence = count(db, "SELECT count(*) FROM candidate_evidence") == 0
                                ? seed.evidence("CV")
                                : count(db, "SELECT min(id) FROM candidate_evidence");
      if (count(db, "SELECT count(*) FROM collected_jobs") == 0) {
        for (const char* id : {"1", "2", "3", "4", "5"}) seed.job(id);
      }
      const std::int64_t now = count(db, "SELECT unixepoch()");
      // now - 1800 is exactly at the age limit and now - 1799 is one second under it; only the
      // first loses its request.
      seed.operation("old-pending", 1, evidence, "pending", request_json("JD one", "en"),
                     now - 1800);
      seed.operation("young-pending", 2, evidence, "pending", request_json("JD two", "zh-TW"),
                     now - 1799);
      seed.operation("old-complete", 3, evidence, "complete", request_json("JD three", "en"),
                     now - 5000);
      // A request without jd and language gives nothing to hash, so the row is left as it is.
      seed.operation("unreadable", 4, evidence, "pending", R"({"cv":"x","extra":1})", now);
      seed.operation("hashed", 5, evidence, "failed", request_json("JD five", "en"), now);
      // A row that already has jd_hash and language must keep them rather than have them refilled
      // from its request.
      db.exec(
          "UPDATE scan_operations SET jd_hash = 'kept', language = 'zh-TW' "
          "WHERE operation_key = 'hashed'");
    }
    auto store = open(temp.path());
    auto& db = store.connection();
    const auto column = [&](const char* key, const char* name) {
      SQLite::Statement query(
          db, std::string("SELECT ") + name + " FROM scan_operations WHERE operation_key = ?1");
      query.bind(1, key);
      query.executeStep();
      return query.getColumn(0).isNull() ? std::string("NULL") : query.getColumn(0).getString();
    };
    // The last two rows were created at now, so a nonzero difference means a second passed and the
    // ages above no longer hold.
    if (count(db, "SELECT unixepoch() - max(created_at) FROM scan_operations") != 0) continue;
    EXPECT_EQ(column("old-pending", "request"), "");
    EXPECT_EQ(column("young-pending", "request"), request_json("JD two", "zh-TW"));
    EXPECT_EQ(column("old-complete", "request"), request_json("JD three", "en"));
    // Hashes are filled from the request even when it is then cleared.
    EXPECT_EQ(column("old-pending", "jd_hash"), jd_hash("JD one"));
    EXPECT_EQ(column("young-pending", "jd_hash"), jd_hash("JD two"));
    EXPECT_EQ(column("young-pending", "language"), "zh-TW");
    EXPECT_EQ(column("old-complete", "language"), "en");
    EXPECT_EQ(column("unreadable", "jd_hash"), "NULL");
    EXPECT_EQ(column("unreadable", "request"), R"({"cv":"x","extra":1})");
    EXPECT_EQ(column("hashed", "jd_hash"), "kept");
    EXPECT_EQ(column("hashed", "language"), "zh-TW");
    return;
  }
  FAIL() << "clock kept ticking";
}

// The review id sequence must end at or above the largest id ever handed out. That id may come
// from job_reviews itself or from a legacy sqlite_sequence row.
TEST(StoreIdentityMigration, ReviewSequenceNeverFallsBelowAnyIdGivenOut) {
  testing::TempDir temp;
  {
    auto store = open(temp.path());
    auto& db = store.connection();
    Seed seed{db};
    const auto job = seed.job("1");
    const auto evidence = seed.evidence("CV");
    seed.review(17, job, evidence, "k17");
  }
  // The highest review id present counts.
  EXPECT_EQ(count(open(temp.path()).connection(), "SELECT last_id FROM review_id_sequence"), 17);
  {
    auto store = open(temp.path());
    auto& db = store.connection();
    // A legacy AUTOINCREMENT counter for reviews.
    db.exec(
        "CREATE TABLE legacy(id INTEGER PRIMARY KEY AUTOINCREMENT);"
        "INSERT INTO legacy DEFAULT VALUES;"
        "INSERT INTO sqlite_sequence(name, seq) VALUES ('job_reviews', 40);");
  }
  auto store = open(temp.path());
  EXPECT_EQ(count(store.connection(), "SELECT last_id FROM review_id_sequence"), 40);
  // Lowering the legacy counter to 3 must not pull last_id down on the next open; the sequence
  // only moves up.
  store.connection().exec("UPDATE sqlite_sequence SET seq = 3 WHERE name = 'job_reviews'");
  store = open(temp.path());
  EXPECT_EQ(count(store.connection(), "SELECT last_id FROM review_id_sequence"), 40);
}

// Review verification is checked on one good row and then on broken ones. A single review that
// fails to parse, carries an undefined key, or has a score that does not fit its level fails the
// whole check with one sentence.
TEST(StoreVerifiedReviews, EveryResultMustReadAndValidate) {
  testing::TempDir temp;
  auto store = open(temp.path());
  auto& db = store.connection();
  Seed seed{db};
  const auto job = seed.job("1");
  const auto evidence = seed.evidence("CV");
  seed.review(3, job, evidence, "k3", result_json(65, "potential_match"));
  auto reviews = verified_reviews(db);
  ASSERT_TRUE(reviews.has_value());
  ASSERT_EQ(reviews->size(), 1u);
  EXPECT_EQ((*reviews)[0].first, 3);

  // The extra-key case drops the closing brace and appends a field.
  const std::vector<std::string> broken = {
      // A key that the record does not define.
      result_json(85, "strong_match").substr(0, result_json(85, "strong_match").size() - 1) +
          R"(,"extra":1})",
      // A score that does not fit its match level.
      result_json(85, "low_match"),
      "not json",
  };
  for (const auto& result : broken) {
    // Removes review 4 and its operation so Seed::review can insert both again with the next
    // broken result.
    db.exec(
        "DELETE FROM job_reviews WHERE id = 4; DELETE FROM scan_operations WHERE "
        "operation_key = 'k4'");
    seed.review(4, job, evidence, "k4", result);
    EXPECT_EQ(verified_reviews(db).error(),
              "Saved Reviews did not pass compatibility verification.")
        << result;
  }
  // A blob that cannot be read as text gives the read sentence rather than the verification
  // sentence.
  db.exec("UPDATE job_reviews SET result = X'00' WHERE id = 4");
  EXPECT_EQ(verified_reviews(db).error(), "Could not read Reviews for verification.");
}

// Job A with the used evidence has reviews 4, 9 and 7, and only 9, the highest id, survives. Job
// B's single review 5 and review 6 for job A with the old evidence are each the only one in their
// pair, giving 5,6,9.
TEST(StoreRetentionContract, KeepsNewestReviewPerPairAndPrunesSnapshots) {
  testing::TempDir temp;
  auto store = open(temp.path());
  auto& db = store.connection();
  Seed seed{db};
  const auto job_a = seed.job("1");
  const auto job_b = seed.job("2");
  const auto used = seed.evidence("Current CV");
  const auto old = seed.evidence("Old CV", "old extra");
  seed.profile(used);
  seed.review(4, job_a, used, "k4");
  seed.review(9, job_a, used, "k9");
  seed.review(7, job_a, used, "k7");
  seed.review(5, job_b, used, "k5");
  seed.review(6, job_a, old, "k6");
  // The unique index exists before the contract; afterwards exactly one of it and
  // retained_review_bucket remains.
  db.exec(
      "CREATE UNIQUE INDEX collected_jobs_canonical_url_unique ON collected_jobs(canonical_url)");

  ASSERT_TRUE(contract(db).has_value());
  EXPECT_EQ(text(db, "SELECT group_concat(id) FROM (SELECT id FROM job_reviews ORDER BY id)"),
            "5,6,9");
  // Pruned reviews leave their scan operations in place.
  EXPECT_EQ(count(db, "SELECT count(*) FROM scan_operations"), 5);  // operations stay
  EXPECT_TRUE(versions(db).contains(3));
  EXPECT_TRUE(versions(db).contains(11));
  EXPECT_EQ(count(db,
                  "SELECT count(*) FROM sqlite_master WHERE name IN "
                  "('retained_review_bucket', 'collected_jobs_canonical_url_unique')"),
            1);
  // The contract leaves no temporary tables on the connection.
  EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_temp_master"), 0);
  SQLite::Statement evidence(db, "SELECT cv, supplemental FROM candidate_evidence WHERE id = ?1");
  evidence.bind(1, old);
  ASSERT_TRUE(evidence.executeStep());
  // Evidence used by no profile is stripped: cv is emptied and supplemental replaced by the
  // content hash, so the identity stays without the text.
  EXPECT_EQ(evidence.getColumn(0).getString(), "");
  EXPECT_EQ(evidence.getColumn(1).getString(), candidate_hash("Old CV", "old extra"));
  EXPECT_EQ(text(db, "SELECT cv FROM candidate_evidence WHERE id = " + std::to_string(used)),
            "Current CV");
}

// The contract is refused first while a scan is pending, and then while a review fails
// verification. In both cases review ids, applied versions and schema names must be unchanged.
TEST(StoreRetentionContract, BlockedContractChangesNothing) {
  testing::TempDir temp;
  auto store = open(temp.path());
  auto& db = store.connection();
  Seed seed{db};
  const auto job = seed.job("1");
  const auto evidence = seed.evidence("CV");
  seed.profile(evidence);
  seed.review(1, job, evidence, "k1");
  seed.review(2, job, evidence, "k2");
  seed.operation("pending", job, evidence, "pending", request_json("JD", "en"));
  // Review ids, applied versions and schema object names, joined, as one comparable string.
  const auto snapshot = [&] {
    return text(db, "SELECT group_concat(id) FROM job_reviews") + "|" +
           text(db, "SELECT group_concat(version) FROM schema_migrations") + "|" +
           text(db, "SELECT group_concat(name) FROM sqlite_master");
  };
  const auto before = snapshot();
  EXPECT_EQ(contract(db).error(),
            "Contract blocked: verify expand, foreign keys and pending Scans first.");
  EXPECT_EQ(snapshot(), before);

  // An invalid review blocks it too, before the batch.
  db.exec("DELETE FROM scan_operations WHERE status = 'pending'");
  db.exec("UPDATE job_reviews SET result = '{}' WHERE id = 1");
  EXPECT_EQ(contract(db).error(), "Saved Reviews did not pass compatibility verification.");
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_temp_master"), 0);
}

// The first call changes only the one unused row. The second call changes nothing, so rows already
// pruned are not rewritten.
TEST(StorePruneSnapshots, OnlyUnusedRowsOnce) {
  testing::TempDir temp;
  auto store = open(temp.path());
  auto& db = store.connection();
  Seed seed{db};
  const auto used = seed.evidence("Used");
  seed.evidence("Unused", "s");
  seed.profile(used);
  ASSERT_TRUE(prune_snapshots(db).has_value());
  // getChanges counts rows changed by the connection's most recent statement.
  EXPECT_EQ(db.getChanges(), 1);
  EXPECT_EQ(text(db,
                 "SELECT group_concat(cv, '|') FROM (SELECT cv FROM candidate_evidence ORDER "
                 "BY id)"),
            "Used|");
  ASSERT_TRUE(prune_snapshots(db).has_value());
  EXPECT_EQ(db.getChanges(), 0);
}

}  // namespace
}  // namespace qep::content_identity
