// The local database module against real SQLite files in temporary folders: opening (schema,
// connection settings, private files, concurrent opens, failure texts) and the saved jobs. Past
// 600 lines because each case builds the database it needs in place, so the SQL that sets a case
// up stands beside what the case checks.
#include "desktop_store.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "test_support.hpp"

namespace qep::desktop_store {
namespace {

namespace fs = std::filesystem;

// A second, plain connection for looking at and arranging the file.
SQLite::Database raw(const fs::path& folder) {
  return SQLite::Database((folder / "qep.sqlite3").string(),
                          SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
}

std::int64_t count(SQLite::Database& db, const std::string& sql) {
  return db.execAndGet(sql).getInt64();
}

std::set<int> versions(SQLite::Database& db) {
  std::set<int> out;
  SQLite::Statement query(db, "SELECT version FROM schema_migrations");
  while (query.executeStep()) out.insert(query.getColumn(0).getInt());
  return out;
}

std::set<std::string> schema_names(SQLite::Database& db, const char* type) {
  std::set<std::string> out;
  SQLite::Statement query(db, "SELECT name FROM sqlite_master WHERE type = ?1 AND sql IS NOT NULL");
  query.bind(1, type);
  while (query.executeStep()) out.insert(query.getColumn(0).getString());
  return out;
}

CompleteJob job(std::optional<std::string> external_id, std::string url) {
  CompleteJob out;
  out.source = "seek";
  out.external_id = std::move(external_id);
  out.canonical_url = std::move(url);
  out.title = "Platform Engineer";
  out.company = "Acme";
  out.location = "Sydney NSW";
  out.employment_type = "Full time";
  out.salary = "$150k";
  out.posted_date = "2026-12-01";
  out.short_description = "Build things.";
  out.description = "Build and run the platform.";
  return out;
}

DesktopStore open(const fs::path& folder) {
  auto store = DesktopStore::open_in(folder);
  EXPECT_TRUE(store.has_value()) << store.error();
  return std::move(*store);
}

TEST(StoreOpen, FreshFolderGetsWholeSchemaWithoutRetentionSteps) {
  testing::TempDir temp;
  const fs::path folder = temp.path() / "missing" / "parents";
  ASSERT_TRUE(DesktopStore::open_in(folder).has_value());
  ASSERT_TRUE(fs::is_regular_file(folder / "qep.sqlite3"));

  auto db = raw(folder);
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
  EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_master WHERE type IN ('trigger','view')"), 0);
  EXPECT_EQ(count(db,
                  "SELECT count(*) FROM pragma_table_info('candidate_evidence') "
                  "WHERE name = 'content_hash' AND cid = 3"),
            1);
  EXPECT_EQ(count(db, "SELECT count(*) FROM pragma_table_info('scan_operations')"), 8);
  EXPECT_EQ(count(db, "SELECT profile_id IS NULL FROM selected_job_scan_profile"), 1);
  EXPECT_EQ(count(db, "SELECT consent FROM ai_transfer_consent WHERE singleton = 1"), 0);
  EXPECT_EQ(count(db, "SELECT last_id FROM review_id_sequence"), 0);
}

// The constraints of the schema, run in order on one connection with foreign keys on.
TEST(StoreOpen, SchemaConstraintsHold) {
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
  for (const auto& [sql, succeeds] : cases) {
    bool done = true;
    try {
      db.exec(sql);
    } catch (const std::exception&) {
      done = false;
    }
    EXPECT_EQ(done, succeeds) << sql;
  }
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

TEST(StoreOpen, ReopeningAddsNothing) {
  testing::TempDir temp;
  open(temp.path());
  std::string before;
  {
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

TEST(StoreOpen, ClearsCoverLetterRequestsFromExactly1800SecondsAnyStatus) {
  testing::TempDir temp;
  open(temp.path());
  // Retry when the database clock ticked between arranging and opening.
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto db = raw(temp.path());
    db.exec("DELETE FROM cover_letter_operations");
    db.exec("PRAGMA foreign_keys = OFF");
    const std::int64_t now = count(db, "SELECT unixepoch()");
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
    if (count(db, "SELECT unixepoch()") != now) continue;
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
  ASSERT_TRUE(DesktopStore::open_in(good.path()).has_value());
  {
    auto db = raw(good.path());
    EXPECT_TRUE(versions(db).contains(2));
    EXPECT_TRUE(schema_names(db, "index").contains("collected_jobs_canonical_url_fallback_unique"));
  }

  testing::TempDir bad;
  legacy(bad.path(), true);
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

TEST(StoreOpen, FailureTexts) {
  testing::TempDir temp;
  std::ofstream(temp.path() / "file") << "x";
  auto under_file = DesktopStore::open_in(temp.path() / "file" / "data");
  ASSERT_FALSE(under_file.has_value());
  EXPECT_EQ(under_file.error(), kFolderError);
  EXPECT_EQ(under_file.error(),
            "QEP could not create its local data folder. Check that the Application Support folder "
            "is writable.");

  const std::string with_nul = (temp.path() / "a").string() + std::string(1, '\0') + "b";
  auto nul = DesktopStore::open_in(fs::path(with_nul));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error(),
            "QEP could not open its local database. Check that the QEP data folder is writable.");
  EXPECT_FALSE(fs::exists(temp.path() / "a"));

  fs::create_directories(temp.path() / "dir" / "qep.sqlite3");
  auto directory = DesktopStore::open_in(temp.path() / "dir");
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error(), kOpenError);

  fs::create_directories(temp.path() / "garbage");
  std::ofstream(temp.path() / "garbage" / "qep.sqlite3", std::ios::binary)
      << std::string(4096, 'x');
  auto garbage = DesktopStore::open_in(temp.path() / "garbage");
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error(), kMigrationError);
}

fs::perms mode_of(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::mask;
}

// Sets the file-creation mask for one scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(StoreOpen, WhatOpeningCreatesIsPrivate) {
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
  store->connection().exec("UPDATE ai_transfer_consent SET consent = 1");
  ASSERT_TRUE(fs::exists(folder / "qep.sqlite3-journal"));
  EXPECT_EQ(mode_of(folder / "qep.sqlite3-journal"),
            fs::perms::owner_read | fs::perms::owner_write);
  store->connection().exec("ROLLBACK");
}

TEST(StoreOpen, AnExistingDatabaseReadableByOthersIsMadePrivate) {
  testing::TempDir temp;
  const fs::path folder = temp.path() / "data";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  ASSERT_TRUE(DesktopStore::open_in(folder).has_value());
  fs::permissions(folder / "qep.sqlite3", fs::perms::owner_read | fs::perms::owner_write |
                                              fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(DesktopStore::open_in(folder).has_value());
  EXPECT_EQ(mode_of(folder / "qep.sqlite3"), fs::perms::owner_read | fs::perms::owner_write);
  // The user's own folder keeps the mode it was given.
  EXPECT_EQ(mode_of(folder), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
}

// Every open writes, so concurrent opens serialise on the write lock; none may fail.
TEST(StoreOpen, ConcurrentOpensNeverFail) {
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
  threads.clear();
  EXPECT_EQ(failures.load(), 0);
  auto db = raw(temp.path());
  EXPECT_EQ(versions(db), (std::set<int>{1, 2, 4, 5, 6, 9, 10, 12}));
}

TEST(StoreSavedJobs, InsertClassifiesDuplicatesByExternalIdOrFallbackUrl) {
  testing::TempDir temp;
  auto store = open(temp.path());
  const auto inserted = [&](const CompleteJob& j) {
    auto outcome = store.insert_complete_job_classified(j);
    EXPECT_TRUE(outcome.has_value()) << outcome.error();
    return outcome && std::holds_alternative<Inserted>(*outcome);
  };
  EXPECT_TRUE(inserted(job("111", "https://www.seek.com.au/job/111")));
  EXPECT_FALSE(inserted(job("111", "https://www.seek.com.au/job/other")));  // same external id
  EXPECT_TRUE(inserted(job("222", "https://www.seek.com.au/job/111")));     // same URL, other id
  EXPECT_TRUE(inserted(job(std::nullopt, "https://example.com/a")));
  EXPECT_FALSE(inserted(job(std::nullopt, "https://example.com/a")));
  EXPECT_TRUE(inserted(job("333", "https://example.com/a")));
  auto other_source = job("111", "https://example.com/b");
  other_source.source = "other";
  EXPECT_TRUE(inserted(other_source));
  EXPECT_EQ(store.list_saved_jobs()->size(), 5u);
}

TEST(StoreSavedJobs, UniqueKeyLookupFindsTheRowTheIndexesHold) {
  testing::TempDir temp;
  auto store = open(temp.path());
  const std::string shared = "https://www.seek.com.au/job/500";
  auto other_source = job("A", "https://example.com/a");
  other_source.source = "other";
  std::map<std::string, std::int64_t> ids;
  for (const auto& [name, saved] :
       std::vector<std::pair<std::string, CompleteJob>>{{"A", job("A", shared)},
                                                        {"B", job("B", shared)},
                                                        {"none", job(std::nullopt, shared)},
                                                        {"other A", other_source}}) {
    auto outcome = store.insert_complete_job_classified(saved);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    ids[name] = std::get<Inserted>(*outcome).job.id;
  }

  struct Case {
    std::string source;
    std::optional<std::string> external_id;
    std::string url;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"seek", "A", "https://elsewhere/1", "A"},  // the external id decides, not the address
      {"seek", "B", shared, "B"},
      {"other", "A", shared, "other A"},
      {"seek", std::nullopt, shared, "none"},   // only jobs without an external id count
      {"other", std::nullopt, shared, "none"},  // the fallback index has no source
      {"seek", "C", shared, std::nullopt},
      {"seek", std::nullopt, "https://example.com/a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " " + c.external_id.value_or("-") + " " + c.url);
    auto found = store.find_by_unique_key(c.source, c.external_id, c.url);
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->has_value(), c.found.has_value());
    if (*found && c.found) {
      EXPECT_EQ((*found)->id, ids[*c.found]);
    }
  }

  // Each lookup is one search of its own partial unique index.
  auto db = raw(temp.path());
  for (const auto& [sql, index] :
       {std::pair{kJobByExternalId, "collected_jobs_source_external_id_unique"},
        std::pair{kJobWithoutExternalIdByUrl, "collected_jobs_canonical_url_fallback_unique"}}) {
    SQLite::Statement plan(db, std::string("EXPLAIN QUERY PLAN ") + sql);
    std::vector<std::string> steps;
    while (plan.executeStep()) steps.push_back(plan.getColumn(3).getString());
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_TRUE(steps[0].starts_with(std::string("SEARCH collected_jobs USING INDEX ") + index))
        << steps[0];
  }

  // By address alone: the newest job of the source at that address, external id or not.
  store.connection().exec(
      "UPDATE collected_jobs SET created_at = CASE source_external_id WHEN 'B' THEN "
      "'2026-01-03T00:00:00.000Z' ELSE '2026-01-01T00:00:00.000Z' END");
  auto newest = store.find_newest_at_address("seek", shared);
  ASSERT_TRUE(newest.has_value() && newest->has_value());
  EXPECT_EQ((*newest)->id, ids["B"]);
  auto none = store.find_newest_at_address("other", shared);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  store.connection().exec("UPDATE collected_jobs SET description = X'00'");
  EXPECT_EQ(store.find_by_unique_key("seek", "A", shared).error(), kListJobsError);
  EXPECT_EQ(store.find_newest_at_address("seek", shared).error(), kListJobsError);
}

TEST(StoreSavedJobs, InsertedJobIsReadBackWithEqualTimes) {
  testing::TempDir temp;
  auto store = open(temp.path());
  const auto input = job("42", "https://www.seek.com.au/job/42");
  auto outcome = store.insert_complete_job_classified(input);
  ASSERT_TRUE(outcome.has_value());
  const CollectedJob& saved = std::get<Inserted>(*outcome).job;
  EXPECT_GT(saved.id, 0);
  EXPECT_EQ(saved.source, "seek");
  EXPECT_EQ(saved.source_external_id, "42");
  EXPECT_EQ(saved.canonical_url, input.canonical_url);
  EXPECT_EQ(saved.posted_at, input.posted_date);
  EXPECT_EQ(saved.short_description, input.short_description);
  EXPECT_EQ(saved.description, input.description);
  EXPECT_EQ(saved.created_at, saved.updated_at);
  EXPECT_TRUE(
      std::regex_match(saved.created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << saved.created_at;
  EXPECT_EQ(store.get_saved_job(saved.id), saved);
}

TEST(StoreSavedJobs, ListIsNewestFirst) {
  testing::TempDir temp;
  auto store = open(temp.path());
  for (const char* id : {"1", "2", "3"}) {
    ASSERT_TRUE(store.insert_complete_job_classified(job(id, std::string("https://x/") + id)));
  }
  store.connection().exec(
      "UPDATE collected_jobs SET created_at = CASE source_external_id WHEN '1' THEN "
      "'2026-01-02T00:00:00.000Z' WHEN '2' THEN '2026-01-03T00:00:00.000Z' ELSE "
      "'2026-01-01T00:00:00.000Z' END, updated_at = created_at");
  auto jobs = store.list_saved_jobs();
  ASSERT_TRUE(jobs.has_value());
  std::vector<std::string> order;
  for (const auto& j : *jobs) order.push_back(*j.source_external_id);
  EXPECT_EQ(order, (std::vector<std::string>{"2", "1", "3"}));
}

TEST(StoreSavedJobs, ReadAndListFailures) {
  testing::TempDir temp;
  auto store = open(temp.path());
  for (std::int64_t id : {0, 1, 999}) {
    EXPECT_EQ(store.get_saved_job(id).error(),
              "QEP could not read the saved job. Restart QEP and try again.");
  }
  auto outcome = store.insert_complete_job_classified(job("1", "https://x/1"));
  const auto id = std::get<Inserted>(*outcome).job.id;
  // A column of the wrong kind fails the read and the whole listing.
  store.connection().exec("UPDATE collected_jobs SET description = X'00'");
  EXPECT_EQ(store.get_saved_job(id).error(), kReadJobError);
  EXPECT_EQ(store.list_saved_jobs().error(),
            "QEP could not read saved jobs. Restart QEP and try again.");
}

TEST(StoreSavedJobs, InsertFailureThatIsNotAConstraint) {
  testing::TempDir temp;
  auto store = open(temp.path());
  store.connection().exec("PRAGMA query_only = ON");
  ::testing::internal::CaptureStderr();
  auto outcome = store.insert_complete_job_classified(job("1", "https://x/1"));
  const std::string cause = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "QEP could not save this job to local storage. No job was saved.");
  // The page gets the fixed text; the cause is on standard error.
  EXPECT_EQ(cause, std::string(kSaveJobError) +
                       " (cause: attempt to write a readonly database; SQLite extended code 8)\n");
}

TEST(StoreErrors, FailuresKeepSQLitesExtendedCodeAndGoToStandardError) {
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
  db.exec("CREATE TABLE t (a UNIQUE)");
  db.exec("INSERT INTO t VALUES (1)");
  auto failed = guarded([&] { db.exec("INSERT INTO t VALUES (1)"); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_EQ(failed.error().primary(), SQLITE_CONSTRAINT);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(reported(kSaveJobError, failed.error()), kSaveJobError);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string(kSaveJobError) +
                " (cause: UNIQUE constraint failed: t.a; SQLite extended code 2067)\n");

  // A failure that did not come from SQLite has no code to tell.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(reported(kListJobsError, DbError{0, "bad_alloc"}), kListJobsError);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string(kListJobsError) + " (cause: bad_alloc)\n");
}

TEST(StoreSavedJobs, JsonForms) {
  testing::TempDir temp;
  auto empty = load_saved_jobs(temp.path() / "data");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*base::json::write_compact(to_json(*empty)), R"({"jobs":[]})");

  CompleteJob bare;
  bare.source = "seek";
  bare.canonical_url = "https://www.seek.com.au/job/7";
  bare.title = "Nurse";
  bare.description = "Care \"well\".";
  {
    auto store = open(temp.path() / "data");
    ASSERT_TRUE(store.insert_complete_job_classified(bare));
  }
  auto state = load_saved_jobs(temp.path() / "data");
  ASSERT_TRUE(state.has_value());
  ASSERT_EQ(state->jobs.size(), 1u);
  const auto& saved = state->jobs[0];
  EXPECT_EQ(*base::json::write_compact(to_json(*state)),
            R"({"jobs":[{"id":1,"source":"seek","sourceExternalId":null,)"
            R"("canonicalUrl":"https://www.seek.com.au/job/7","title":"Nurse","company":null,)"
            R"("location":null,"employmentType":null,"salary":null,"postedAt":null,)"
            R"("shortDescription":null,"description":"Care \"well\".","createdAt":")" +
                saved.created_at + R"(","updatedAt":")" + saved.updated_at + R"("}]})");
}

// The saved-jobs answer as it was first built, from the records through a JSON tree and the
// lossy writer, and as it is written now straight from the rows.
std::string answer_from_records(const fs::path& folder) {
  auto state = load_saved_jobs(folder);
  return state ? base::json::write_compact_lossy(to_json(*state)) : "failed: " + state.error();
}
std::string answer_from_rows(const fs::path& folder) {
  auto written = load_saved_jobs_json(folder);
  return written ? *written : "failed: " + written.error();
}

TEST(StoreSavedJobs, AnswerWrittenFromTheRowsIsTheBytesOfTheRecords) {
  testing::TempDir temp;
  EXPECT_EQ(answer_from_rows(temp.path()), R"({"jobs":[]})");
  {
    auto store = open(temp.path());
    int n = 0;
    for (const std::string& text : testing::odd_texts()) {
      CompleteJob odd;
      odd.source = text;
      odd.external_id = text + std::to_string(++n);
      odd.canonical_url = text;
      odd.title = text;
      odd.company = odd.location = odd.employment_type = odd.salary = odd.posted_date =
          odd.short_description = text;
      odd.description = text;
      ASSERT_TRUE(store.insert_complete_job_classified(odd));
    }
    CompleteJob bare;  // every optional field absent
    bare.source = "seek";
    bare.canonical_url = "https://www.seek.com.au/job/7";
    bare.title = "Nurse";
    bare.description = "Care.";
    ASSERT_TRUE(store.insert_complete_job_classified(bare));
    // Equal creation times keep SQLite's order, the same for both.
    store.connection().exec("UPDATE collected_jobs SET created_at = '2026-01-01T00:00:00.000Z'");
  }
  const std::string answer = answer_from_rows(temp.path());
  EXPECT_EQ(answer, answer_from_records(temp.path()));
  EXPECT_NE(answer.find("\u0000"), std::string::npos);
  EXPECT_NE(answer.find("\ufffd"), std::string::npos);
  EXPECT_NE(answer.find("\"sourceExternalId\":null"), std::string::npos);

  // A column of the wrong kind fails both the same way.
  raw(temp.path()).exec("UPDATE collected_jobs SET company = X'00' WHERE title = 'Nurse'");
  EXPECT_EQ(answer_from_rows(temp.path()), "failed: " + std::string(kListJobsError));
  EXPECT_EQ(answer_from_records(temp.path()), answer_from_rows(temp.path()));
  std::ofstream(temp.path() / "file") << "x";
  EXPECT_EQ(answer_from_rows(temp.path() / "file"), "failed: " + std::string(kFolderError));
}

TEST(StoreSavedJobs, DescriptionsAreReadAsReadingTheJobReadsThem) {
  testing::TempDir temp;
  auto store = open(temp.path());
  std::vector<std::int64_t> ids;
  for (const std::string& text : testing::odd_texts()) {
    CompleteJob odd = job(std::nullopt, "https://x/" + std::to_string(ids.size()));
    odd.description = text.empty() ? "x" : text;
    ids.push_back(std::get<Inserted>(*store.insert_complete_job_classified(odd)).job.id);
  }
  store.connection().exec("UPDATE collected_jobs SET salary = X'00' WHERE id = 2");
  SavedJobDescriptions descriptions(store);
  // Each id twice, a missing one and a broken row between them: one statement serves them all.
  for (int round = 0; round < 2; ++round) {
    for (std::int64_t id : {ids[0], std::int64_t{999}, ids[1], ids[2], ids.back()}) {
      auto expected = store.get_saved_job(id);
      auto found = descriptions.description(id);
      ASSERT_EQ(found.has_value(), expected.has_value()) << id;
      if (found) {
        EXPECT_EQ(*found, expected->description) << id;
      } else {
        EXPECT_EQ(found.error(), kReadJobError);
      }
    }
  }
}

// The description of the columns against the table that opening leaves: the same columns in
// the same order, each of the type and nullability that its member reads.
TEST(StoreSavedJobs, ColumnsAreThoseOfTheTable) {
  testing::TempDir temp;
  open(temp.path());
  struct Column {
    std::string name;
    std::string type;
    bool not_null = false;
    bool key = false;
    bool operator==(const Column&) const = default;
  };
  std::vector<Column> table;
  auto db = raw(temp.path());
  SQLite::Statement info(
      db, "SELECT name, type, \"notnull\", pk FROM pragma_table_info('collected_jobs')");
  while (info.executeStep()) {
    table.push_back({info.getColumn(0).getString(), info.getColumn(1).getString(),
                     info.getColumn(2).getInt() != 0, info.getColumn(3).getInt() != 0});
  }
  std::vector<Column> described;
  for_each_job_column([&](auto, const auto& column) {
    using Value = ColumnValue<decltype(column)>;
    described.push_back({std::string(column.name),
                         std::is_same_v<Value, std::int64_t> ? "INTEGER" : "TEXT",
                         std::is_same_v<Value, std::string>,
                         std::is_same_v<std::remove_cvref_t<decltype(column.written)>, RowId>});
  });
  EXPECT_EQ(described.size(), table.size());
  for (std::size_t i = 0; i < std::min(described.size(), table.size()); ++i) {
    EXPECT_EQ(described[i], table[i]) << "column " << i << ": " << described[i].name << " is "
                                      << table[i].name << " in the table";
  }
}

// Each field of a saved job to its own column, back into its own member and out under its own key.
TEST(StoreSavedJobs, EveryFieldTravelsByItsOwnColumnAndKey) {
  testing::TempDir temp;
  const CompleteJob input{.source = "v-source",
                          .external_id = "v-external",
                          .canonical_url = "https://www.seek.com.au/job/v-url",
                          .title = "v-title",
                          .company = "v-company",
                          .location = "v-location",
                          .employment_type = "v-type",
                          .salary = "v-salary",
                          .posted_date = "v-posted",
                          .short_description = "v-short",
                          .description = "v-description"};
  CollectedJob saved;
  {
    auto store = open(temp.path());
    auto outcome = store.insert_complete_job_classified(input);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    saved = std::get<Inserted>(*outcome).job;
  }

  {
    auto db = raw(temp.path());
    SQLite::Statement row(db,
                          "SELECT source, source_external_id, canonical_url, title, company, "
                          "location, employment_type, salary, posted_at, short_description, "
                          "description, created_at = updated_at FROM collected_jobs");
    ASSERT_TRUE(row.executeStep());
    const std::vector<std::string> stored = {
        "v-source", "v-external",    "https://www.seek.com.au/job/v-url",
        "v-title",  "v-company",     "v-location",
        "v-type",   "v-salary",      "v-posted",
        "v-short",  "v-description", "1"};
    for (int i = 0; i < static_cast<int>(stored.size()); ++i) {
      EXPECT_EQ(row.getColumn(i).getString(), stored[i]) << row.getColumnName(i);
    }
  }

  EXPECT_EQ(saved,
            (CollectedJob{1, "v-source", "v-external", "https://www.seek.com.au/job/v-url",
                          "v-title", "v-company", "v-location", "v-type", "v-salary", "v-posted",
                          "v-short", "v-description", saved.created_at, saved.created_at}));
  const std::string json =
      R"({"jobs":[{"id":1,"source":"v-source","sourceExternalId":"v-external",)"
      R"("canonicalUrl":"https://www.seek.com.au/job/v-url","title":"v-title",)"
      R"("company":"v-company","location":"v-location","employmentType":"v-type",)"
      R"("salary":"v-salary","postedAt":"v-posted","shortDescription":"v-short",)"
      R"("description":"v-description","createdAt":")" +
      saved.created_at + R"(","updatedAt":")" + saved.created_at + R"("}]})";
  EXPECT_EQ(answer_from_rows(temp.path()), json);
  EXPECT_EQ(answer_from_records(temp.path()), json);
}

TEST(StoreSavedJobs, LoadPassesOpeningTextOn) {
  testing::TempDir temp;
  std::ofstream(temp.path() / "file") << "x";
  EXPECT_EQ(load_saved_jobs(temp.path() / "file").error(), kFolderError);
}

}  // namespace
}  // namespace qep::desktop_store
