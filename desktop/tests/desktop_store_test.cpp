// The local database module against real SQLite files in temporary folders: opening (schema,
// connection settings, private files, concurrent opens, failure texts) and how failures are
// reported. The saved jobs are in desktop_store_saved_jobs_test.cpp, of the same test program.
#include "desktop_store.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "desktop_store_support.hpp"
#include "test_support.hpp"

namespace qep::desktop_store {
namespace {

namespace fs = std::filesystem;
using test::open;
using test::raw;

std::int64_t count(SQLite::Database& db, const std::string& sql) {
  return db.execAndGet(sql).getInt64();
}

// A set makes the comparison ignore row order and shows only which migration versions are
// recorded.
std::set<int> versions(SQLite::Database& db) {
  std::set<int> out;
  SQLite::Statement query(db, "SELECT version FROM schema_migrations");
  while (query.executeStep()) out.insert(query.getColumn(0).getInt());
  return out;
}

// `sql IS NOT NULL` leaves out the indexes SQLite makes by itself for UNIQUE and PRIMARY KEY
// constraints, because those have no SQL text, so only explicitly created tables and indexes are
// compared.
std::set<std::string> schema_names(SQLite::Database& db, const char* type) {
  std::set<std::string> out;
  SQLite::Statement query(db, "SELECT name FROM sqlite_master WHERE type = ?1 AND sql IS NOT NULL");
  query.bind(1, type);
  while (query.executeStep()) out.insert(query.getColumn(0).getString());
  return out;
}

// The folder and both of its parents are missing, so open_in must create the whole path and then
// the file.
TEST(StoreOpen, FreshFolderGetsWholeSchemaWithoutRetentionSteps) {
  testing::TempDir temp;
  const fs::path folder = temp.path() / "missing" / "parents";
  ASSERT_TRUE(DesktopStore::open_in(folder).has_value());
  ASSERT_TRUE(fs::is_regular_file(folder / "qep.sqlite3"));

  auto db = raw(folder);
  // The set has gaps, so recording any skipped version number on a fresh file would make this
  // fail.
  EXPECT_EQ(versions(db), (std::set<int>{1, 2, 4, 5, 6, 9, 10, 12}));
  EXPECT_EQ(
      schema_names(db, "table"),
      (std::set<std::string>{
          "schema_migrations", "collected_jobs", "candidate_evidence", "job_scan_profiles",
          "selected_job_scan_profile", "ai_transfer_consent", "scan_operations", "job_reviews",
          "job_protection", "review_id_sequence", "cover_letter_operations", "cover_letters"}));
  EXPECT_EQ(
      schema_names(db, "index"),
      (std::set<std::string>{"collected_jobs_source_external_id_unique",
                             "collected_jobs_canonical_url_fallback_unique", "pending_scan_unique",
                             "candidate_content_hash", "pending_letter_unique"}));
  // With no triggers or views in the schema, the constraint rules checked in the next test come
  // only from table definitions and indexes.
  EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_master WHERE type IN ('trigger','view')"), 0);
  // cid counts from 0, so content_hash must be the fourth column of candidate_evidence.
  EXPECT_EQ(count(db,
                  "SELECT count(*) FROM pragma_table_info('candidate_evidence') "
                  "WHERE name = 'content_hash' AND cid = 3"),
            1);
  // Only the column count is fixed here; a column added to scan_operations changes 8 and fails
  // this check.
  EXPECT_EQ(count(db, "SELECT count(*) FROM pragma_table_info('scan_operations')"), 8);
  // The singleton rows are seeded at creation: no profile selected, consent off and the review id
  // counter at 0.
  EXPECT_EQ(count(db, "SELECT profile_id IS NULL FROM selected_job_scan_profile"), 1);
  EXPECT_EQ(count(db, "SELECT consent FROM ai_transfer_consent WHERE singleton = 1"), 0);
  EXPECT_EQ(count(db, "SELECT last_id FROM review_id_sequence"), 0);
}

// The constraints of the schema, run in order on one connection with foreign keys on.
TEST(StoreOpen, SchemaConstraintsHold) {
  // Each case below relies on rows left by earlier accepted cases (job 1, evidence 1, operation
  // keys 'c1', 'p1' and 'l1'), so reordering the list changes the results. For example, the second
  // evidence row is refused for repeating hash 'h1', and the third is refused although its hash is
  // new, because it repeats the first row's text. A second pending scan, or a second pending
  // letter, for job 1 is refused, while a complete one is accepted. References to job 9 or
  // evidence 9, which do not exist, are refused.
  testing::TempDir temp;
  auto store = open(temp.path());
  auto& db = store.connection();
  const std::vector<std::pair<const char*, bool>> cases = {
      {"INSERT INTO collected_jobs (source, canonical_url, title, description, created_at, "
       "updated_at) VALUES ('seek', 'u', 't', 'd', 'c', 'c')",
       true},
      {"INSERT INTO candidate_evidence (cv, supplemental, content_hash) VALUES ('a', '', 'h1')",
       true},
      {"INSERT INTO candidate_evidence (cv, supplemental, content_hash) VALUES ('b', '', 'h1')",
       false},
      {"INSERT INTO candidate_evidence (cv, supplemental, content_hash) VALUES ('a', '', 'h2')",
       false},
      {"INSERT INTO job_scan_profiles (name, evidence_id, language) VALUES ('p', 1, 'fr')", false},
      {"INSERT INTO job_scan_profiles (name, evidence_id, language, archived) "
       "VALUES ('p', 1, 'en', 2)",
       false},
      {"INSERT INTO job_scan_profiles (name, evidence_id, language) VALUES ('p', 9, 'en')", false},
      {"INSERT INTO job_scan_profiles (name, evidence_id, language) VALUES ('p', 1, 'zh-TW')",
       true},
      {"UPDATE selected_job_scan_profile SET profile_id = 9", false},
      {"INSERT INTO selected_job_scan_profile VALUES (2, NULL)", false},
      {"INSERT INTO ai_transfer_consent VALUES (2, 0)", false},
      {"INSERT INTO scan_operations (operation_key, job_id, evidence_id, request, status, "
       "created_at) VALUES ('p1', 1, 1, '', 'pending', 0)",
       true},
      {"INSERT INTO scan_operations (operation_key, job_id, evidence_id, request, status, "
       "created_at) VALUES ('p2', 1, 1, '', 'pending', 0)",
       false},
      {"INSERT INTO scan_operations (operation_key, job_id, evidence_id, request, status, "
       "created_at) VALUES ('c1', 1, 1, '', 'complete', 0)",
       true},
      {"INSERT INTO scan_operations (operation_key, job_id, evidence_id, request, status, "
       "created_at) VALUES ('x1', 9, 1, '', 'complete', 0)",
       false},
      {"INSERT INTO job_reviews VALUES (1, 1, 1, 'nope', '{}')", false},
      {"INSERT INTO job_reviews VALUES (1, 1, 1, 'c1', '{}')", true},
      {"INSERT INTO job_reviews VALUES (2, 1, 1, 'c1', '{}')", false},
      {"INSERT INTO job_reviews VALUES (3, 1, 1, 'p1', '{}')", true},  // no bucket index yet
      {"INSERT INTO job_protection (job_id, protected) VALUES (1, 2)", false},
      {"INSERT INTO job_protection (job_id) VALUES (9)", false},
      {"INSERT INTO review_id_sequence VALUES (2, 0)", false},
      {"INSERT INTO cover_letter_operations VALUES ('l1', 1, 'h', NULL, 'pending', 0)", true},
      {"INSERT INTO cover_letter_operations VALUES ('l2', 1, 'h', NULL, 'pending', 0)", false},
      {"INSERT INTO cover_letter_operations VALUES ('l3', 9, 'h', NULL, 'failed', 0)", false},
      {"INSERT INTO cover_letters (job_id, candidate_hash, operation_key, result) "
       "VALUES (1, 'h', 'nope', '{}')",
       false},
      {"INSERT INTO cover_letters (job_id, candidate_hash, operation_key, result) "
       "VALUES (1, 'h', 'l1', '{}')",
       true},
  };
  // Each statement runs on its own; any exception counts as a refusal, and the SQL is streamed so
  // a failing case names itself.
  for (const auto& [sql, succeeds] : cases) {
    bool done = true;
    try {
      db.exec(sql);
    } catch (const std::exception&) {
      done = false;
    }
    EXPECT_EQ(done, succeeds) << sql;
  }
  // These check the defaults: the profile inserted without `archived` gets 0, and a protection row
  // inserted without `protected` gets 1.
  EXPECT_EQ(count(db, "SELECT archived FROM job_scan_profiles"), 0);
  db.exec("INSERT INTO job_protection (job_id) VALUES (1)");
  EXPECT_EQ(count(db, "SELECT protected FROM job_protection"), 1);
}

TEST(StoreOpen, ConnectionSettings) {
  testing::TempDir temp;
  auto store = open(temp.path());
  auto& db = store.connection();
  EXPECT_EQ(count(db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(count(db, "PRAGMA secure_delete"), 1);
  EXPECT_EQ(count(db, "PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "delete");
}

// The first open records the migrations; two more opens must leave every version and applied_at
// unchanged and must not seed the singleton rows again.
TEST(StoreOpen, ReopeningAddsNothing) {
  testing::TempDir temp;
  open(temp.path());
  std::string before;
  {
    // The raw connection is closed at the end of this block, before the next opens.
    auto db = raw(temp.path());
    before = db.execAndGet("SELECT group_concat(version || applied_at) FROM schema_migrations")
                 .getString();
  }
  open(temp.path());
  open(temp.path());
  auto db = raw(temp.path());
  EXPECT_EQ(db.execAndGet("SELECT group_concat(version || applied_at) FROM schema_migrations")
                .getString(),
            before);
  EXPECT_EQ(count(db, "SELECT count(*) FROM selected_job_scan_profile"), 1);
  EXPECT_EQ(count(db, "SELECT count(*) FROM ai_transfer_consent"), 1);
  EXPECT_EQ(count(db, "SELECT count(*) FROM review_id_sequence"), 1);
}

// A cover-letter operation aged 1800 seconds or more has its request cleared on open, whatever its
// status; one aged 1799 seconds keeps it.
TEST(StoreOpen, ClearsCoverLetterRequestsFromExactly1800SecondsAnyStatus) {
  testing::TempDir temp;
  open(temp.path());
  // Retry when the database clock ticked between arranging and opening.
  for (int attempt = 0; attempt < 20; ++attempt) {
    // unixepoch() counts whole seconds. If a second passes between reading `now` and the open, a
    // row made at now-1799 is already 1800 seconds old, so the attempt is discarded and repeated,
    // up to 20 times.
    auto db = raw(temp.path());
    db.exec("DELETE FROM cover_letter_operations");
    // Foreign keys are turned off on this connection only, so rows can name jobs 1 to 4, which do
    // not exist.
    db.exec("PRAGMA foreign_keys = OFF");
    const std::int64_t now = count(db, "SELECT unixepoch()");
    // ?4 takes a different job id for each row, because two pending letters for one job are
    // refused (see the constraint cases above).
    SQLite::Statement insert(
        db, "INSERT INTO cover_letter_operations VALUES (?1, ?4, 'h', 'req', ?2, ?3)");
    const std::vector<std::tuple<std::string, std::string, std::int64_t>> rows = {
        {"old-pending", "pending", now - 1800},
        {"old-complete", "complete", now - 1800},
        {"young-pending", "pending", now - 1799},
        {"young-failed", "failed", now - 1799}};
    int job_id = 0;
    for (const auto& [key, status, created] : rows) {
      insert.bind(4, ++job_id);
      insert.bind(1, key);
      insert.bind(2, status);
      insert.bind(3, created);
      insert.exec();
      insert.reset();
    }
    open(temp.path());
    // If the clock moved during the open, the ages are off by one second and the result proves
    // nothing, so this attempt is retried.
    if (count(db, "SELECT unixepoch()") != now) continue;
    // The subquery sorts the keys, so group_concat gives a fixed order to compare.
    EXPECT_EQ(db.execAndGet("SELECT group_concat(operation_key) FROM (SELECT operation_key FROM "
                            "cover_letter_operations WHERE request IS NULL ORDER BY 1)")
                  .getString(),
              "old-complete,old-pending");
    EXPECT_EQ(count(db, "SELECT count(*) FROM cover_letter_operations WHERE request = 'req'"), 2);
    return;
  }
  FAIL() << "clock kept ticking";
}

TEST(StoreOpen, MissingStep2BuildsFallbackIndexOrFailsWholeFirstTransaction) {
  // Builds a file as an older build would leave it: only version 1 recorded and two jobs from one
  // source with no external id. With duplicate_urls both jobs share a canonical URL, so the
  // fallback unique index cannot be built.
  const auto legacy = [](const fs::path& folder, bool duplicate_urls) {
    fs::create_directories(folder);
    auto db = raw(folder);
    db.exec(
        "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL);"
        "INSERT INTO schema_migrations VALUES (1, datetime('now'));"
        "CREATE TABLE collected_jobs (id INTEGER PRIMARY KEY, source TEXT NOT NULL, "
        "source_external_id TEXT, canonical_url TEXT NOT NULL, title TEXT NOT NULL, company TEXT, "
        "location TEXT, employment_type TEXT, salary TEXT, posted_at TEXT, short_description TEXT, "
        "description TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
        "INSERT INTO collected_jobs (source, canonical_url, title, description, created_at, "
        "updated_at) VALUES ('seek', 'https://x/1', 't', 'd', 'c', 'u');");
    SQLite::Statement second(
        db,
        "INSERT INTO collected_jobs (source, canonical_url, title, description, "
        "created_at, updated_at) VALUES ('seek', ?1, 't', 'd', 'c', 'u')");
    second.bind(1, duplicate_urls ? "https://x/1" : "https://x/2");
    second.exec();
  };

  testing::TempDir good;
  legacy(good.path(), false);
  // With distinct URLs the later steps apply, including step 2 and its fallback index.
  ASSERT_TRUE(DesktopStore::open_in(good.path()).has_value());
  {
    auto db = raw(good.path());
    EXPECT_TRUE(versions(db).contains(2));
    EXPECT_TRUE(schema_names(db, "index").contains("collected_jobs_canonical_url_fallback_unique"));
  }

  testing::TempDir bad;
  legacy(bad.path(), true);
  // The failure repeats on every open, and the checks after the loop show the whole first
  // transaction was rolled back: only version 1 and the two original tables remain.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto store = DesktopStore::open_in(bad.path());
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error(),
              "QEP could not update its local database. Your saved jobs were not changed; restart "
              "QEP and try again.");
  }
  auto db = raw(bad.path());
  EXPECT_EQ(versions(db), (std::set<int>{1}));
  EXPECT_EQ(schema_names(db, "table"),
            (std::set<std::string>{"schema_migrations", "collected_jobs"}));
}

// Each kind of failure must map to its own fixed text.
TEST(StoreOpen, FailureTexts) {
  testing::TempDir temp;
  std::ofstream(temp.path() / "file") << "x";
  // A regular file stands where a folder is needed, so the folder cannot be created.
  auto under_file = DesktopStore::open_in(temp.path() / "file" / "data");
  ASSERT_FALSE(under_file.has_value());
  EXPECT_EQ(under_file.error(), kFolderError);
  EXPECT_EQ(under_file.error(),
            "QEP could not create its local data folder. Check that the Application Support folder "
            "is writable.");

  // The embedded NUL makes the path unusable; no folder named by the part before the NUL may be
  // left behind.
  const std::string with_nul = (temp.path() / "a").string() + std::string(1, '\0') + "b";
  auto nul = DesktopStore::open_in(fs::path(with_nul));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error(),
            "QEP could not open its local database. Check that the QEP data folder is writable.");
  EXPECT_FALSE(fs::exists(temp.path() / "a"));

  // A directory stands where the database file should be, so the open itself fails.
  fs::create_directories(temp.path() / "dir" / "qep.sqlite3");
  auto directory = DesktopStore::open_in(temp.path() / "dir");
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error(), kOpenError);

  // 4096 bytes of 'x' do not form a database; as the expected value shows, this is reported as a
  // migration failure and not as an open failure.
  fs::create_directories(temp.path() / "garbage");
  std::ofstream(temp.path() / "garbage" / "qep.sqlite3", std::ios::binary)
      << std::string(4096, 'x');
  auto garbage = DesktopStore::open_in(temp.path() / "garbage");
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error(), kMigrationError);
}

fs::perms mode_of(const fs::path& path) {
  // The mask keeps only the permission bits, so the checks below ignore the file type.
  return fs::status(path).permissions() & fs::perms::mask;
}

// Sets the file-creation mask for one scope.
class ScopedUmask {
 public:
  // umask returns the previous mask, which the destructor puts back so the setting does not reach
  // later tests. The mask applies to the whole process.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(StoreOpen, WhatOpeningCreatesIsPrivate) {
  // With the common 022 mask, new folders would be 0755 and new files 0644; open_in must still
  // create 0700 folders, including the missing parent, and a 0600 file.
  ScopedUmask usual(022);
  testing::TempDir temp;
  const fs::path folder = temp.path() / "missing" / "data";
  auto store = DesktopStore::open_in(folder);
  ASSERT_TRUE(store.has_value()) << store.error();
  EXPECT_EQ(mode_of(temp.path() / "missing"), fs::perms::owner_all);
  EXPECT_EQ(mode_of(folder), fs::perms::owner_all);
  EXPECT_EQ(mode_of(folder / "qep.sqlite3"), fs::perms::owner_read | fs::perms::owner_write);

  // The journal of a write in progress has the database file's mode.
  store->connection().exec("BEGIN IMMEDIATE");
  // BEGIN IMMEDIATE and an uncommitted write make SQLite create the rollback journal (journal_mode
  // is delete). It is checked while it exists and rolled back afterwards.
  store->connection().exec("UPDATE ai_transfer_consent SET consent = 1");
  ASSERT_TRUE(fs::exists(folder / "qep.sqlite3-journal"));
  EXPECT_EQ(mode_of(folder / "qep.sqlite3-journal"),
            fs::perms::owner_read | fs::perms::owner_write);
  store->connection().exec("ROLLBACK");
}

// The folder is made by the test, standing in for a user's folder, and is readable by others. Only
// the database file is loosened between the two opens.
TEST(StoreOpen, AnExistingDatabaseReadableByOthersIsMadePrivate) {
  testing::TempDir temp;
  const fs::path folder = temp.path() / "data";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  ASSERT_TRUE(DesktopStore::open_in(folder).has_value());
  fs::permissions(folder / "qep.sqlite3", fs::perms::owner_read | fs::perms::owner_write |
                                              fs::perms::group_read | fs::perms::others_read);
  // The second open finds a 0644 file and must narrow it back to 0600.
  ASSERT_TRUE(DesktopStore::open_in(folder).has_value());
  EXPECT_EQ(mode_of(folder / "qep.sqlite3"), fs::perms::owner_read | fs::perms::owner_write);
  // The user's own folder keeps the mode it was given.
  EXPECT_EQ(mode_of(folder), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
}

// Every open writes, so concurrent opens serialise on the write lock; none may fail.
TEST(StoreOpen, ConcurrentOpensNeverFail) {
  // Eight threads each open the store 50 times, 400 opens in all. The 5000 ms busy timeout lets a
  // blocked open wait for the write lock instead of failing.
  testing::TempDir temp;
  std::atomic<int> failures = 0;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (!DesktopStore::open_in(temp.path())) ++failures;
      }
    });
  }
  // Destroying each jthread joins it, so failures is read only after every open has finished.
  threads.clear();
  EXPECT_EQ(failures.load(), 0);
  auto db = raw(temp.path());
  // However the opens interleave, the schema ends up with the same versions as a single open.
  EXPECT_EQ(versions(db), (std::set<int>{1, 2, 4, 5, 6, 9, 10, 12}));
}

TEST(StoreErrors, FailuresKeepSQLitesExtendedCodeAndGoToStandardError) {
  // guarded turns a thrown SQLite error into a DbError that keeps the extended code. Here 2067 is
  // SQLITE_CONSTRAINT_UNIQUE, and primary() gives its low byte, 19, which is SQLITE_CONSTRAINT.
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
  db.exec("CREATE TABLE t (a UNIQUE)");
  db.exec("INSERT INTO t VALUES (1)");
  auto failed = guarded([&] { db.exec("INSERT INTO t VALUES (1)"); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_EQ(failed.error().primary(), SQLITE_CONSTRAINT);

  ::testing::internal::CaptureStderr();
  // reported returns the user text unchanged and writes it to standard error with the cause: the
  // SQLite message and the extended code.
  EXPECT_EQ(reported(kSaveJobError, failed.error()), kSaveJobError);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string(kSaveJobError) +
                " (cause: UNIQUE constraint failed: t.a; SQLite extended code 2067)\n");

  // A failure that did not come from SQLite has no code to tell.
  ::testing::internal::CaptureStderr();
  // Code 0 stands for no SQLite code, so the cause shows only the message.
  EXPECT_EQ(reported(kListJobsError, DbError{0, "bad_alloc"}), kListJobsError);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string(kListJobsError) + " (cause: bad_alloc)\n");
}

}  // namespace
}  // namespace qep::desktop_store
