/*
 * Brings the database schema up to date in numbered steps whose versions are kept in
 * schema_migrations. apply_first_steps holds the write lock for its whole run. Steps 1 and 2 run
 * only when their version rows are missing, while steps 4 and 5 are written to be harmless when
 * repeated. apply_cover_letter_step runs step 12 statement by statement, with no transaction
 * around it. Version rows come both from record_version and from INSERT statements inside the step
 * scripts.
 */
#include "desktop_store/schema_steps.hpp"

#include <SQLiteCpp/Statement.h>

#include "desktop_store/transaction.hpp"

namespace qep::desktop_store {

namespace {

constexpr const char* kCreateSchemaMigrations =
    "CREATE TABLE IF NOT EXISTS schema_migrations ("
    "version INTEGER PRIMARY KEY, "
    "applied_at TEXT NOT NULL)";

constexpr const char* kVersionRecorded = "SELECT 1 FROM schema_migrations WHERE version = ?1";

constexpr const char* kRecordVersion =
    "INSERT INTO schema_migrations (version, applied_at) VALUES (?1, datetime('now'))";

// Step 1: saved jobs. A fresh database records version 2 here, so step 2 is skipped.
constexpr const char* kStep1 = R"sql(
CREATE TABLE collected_jobs (
  id INTEGER PRIMARY KEY,
  source TEXT NOT NULL,
  source_external_id TEXT,
  canonical_url TEXT NOT NULL,
  title TEXT NOT NULL,
  company TEXT,
  location TEXT,
  employment_type TEXT,
  salary TEXT,
  posted_at TEXT,
  short_description TEXT,
  description TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE UNIQUE INDEX collected_jobs_source_external_id_unique
  ON collected_jobs(source, source_external_id) WHERE source_external_id IS NOT NULL;
CREATE UNIQUE INDEX collected_jobs_canonical_url_fallback_unique
  ON collected_jobs(canonical_url) WHERE source_external_id IS NULL;
INSERT INTO schema_migrations VALUES(2,datetime('now'));
)sql";

// Step 2: only for databases that recorded 1 but not 2.
constexpr const char* kStep2 = R"sql(
CREATE UNIQUE INDEX collected_jobs_canonical_url_fallback_unique
  ON collected_jobs(canonical_url) WHERE source_external_id IS NULL;
)sql";

// Step 4: profiles. Repeatable; runs on every open.
constexpr const char* kStep4 = R"sql(
CREATE TABLE IF NOT EXISTS candidate_evidence (
  id INTEGER PRIMARY KEY,
  cv TEXT NOT NULL,
  supplemental TEXT NOT NULL,
  UNIQUE(cv, supplemental)
);
CREATE TABLE IF NOT EXISTS job_scan_profiles (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  evidence_id INTEGER NOT NULL REFERENCES candidate_evidence(id),
  language TEXT NOT NULL CHECK(language IN ('en', 'zh-TW')),
  archived INTEGER NOT NULL DEFAULT 0 CHECK(archived IN (0, 1))
);
CREATE TABLE IF NOT EXISTS selected_job_scan_profile (
  singleton INTEGER PRIMARY KEY CHECK(singleton = 1),
  profile_id INTEGER REFERENCES job_scan_profiles(id)
);
INSERT OR IGNORE INTO selected_job_scan_profile(singleton, profile_id) VALUES(1, NULL);
INSERT OR IGNORE INTO schema_migrations(version, applied_at) VALUES(4, datetime('now'));
)sql";

// Step 5: consent, scan operations and reviews. Repeatable; runs on every open.
constexpr const char* kStep5 = R"sql(
CREATE TABLE IF NOT EXISTS ai_transfer_consent (
  singleton INTEGER PRIMARY KEY CHECK(singleton = 1),
  consent INTEGER NOT NULL DEFAULT 0
);
INSERT OR IGNORE INTO ai_transfer_consent VALUES(1, 0);
CREATE TABLE IF NOT EXISTS scan_operations (
  operation_key TEXT PRIMARY KEY,
  job_id INTEGER NOT NULL REFERENCES collected_jobs(id),
  evidence_id INTEGER NOT NULL REFERENCES candidate_evidence(id),
  request TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS pending_scan_unique ON scan_operations(job_id, evidence_id) WHERE status = 'pending';
CREATE TABLE IF NOT EXISTS job_reviews (
  id INTEGER PRIMARY KEY,
  job_id INTEGER NOT NULL REFERENCES collected_jobs(id),
  evidence_id INTEGER NOT NULL REFERENCES candidate_evidence(id),
  operation_key TEXT NOT NULL UNIQUE REFERENCES scan_operations(operation_key),
  result TEXT NOT NULL
);
INSERT OR IGNORE INTO schema_migrations(version, applied_at) VALUES(5, datetime('now'));
)sql";

// True when the version's row exists; the selected value itself is never read.
bool version_recorded(SQLite::Database& db, int version) {
  SQLite::Statement query(db, kVersionRecorded);
  query.bind(1, version);
  return query.executeStep();
}

// Called only after version_recorded found no row, since a second row for the same version breaks
// the primary key.
void record_version(SQLite::Database& db, int version) {
  SQLite::Statement insert(db, kRecordVersion);
  insert.bind(1, version);
  insert.exec();
}

}  // namespace

void apply_first_steps(SQLite::Database& db) {
  Transaction tx(db, kBeginImmediate);
  // Created first, inside the transaction, because every version check below reads this table.
  db.exec(kCreateSchemaMigrations);
  // On a fresh database step 1 records version 2 itself, and then version 1 is recorded here. The
  // check for 2 then finds its row and skips step 2, whose index step 1 already made and whose
  // CREATE without IF NOT EXISTS would fail a second time.
  if (!version_recorded(db, 1)) {
    db.exec(kStep1);
    record_version(db, 1);
  }
  if (!version_recorded(db, 2)) {
    // If the table already holds two jobs without an external id at one canonical_url, the unique
    // index cannot be built, and the throw rolls back every step of this open.
    db.exec(kStep2);
    record_version(db, 2);
  }
  // Steps 4 and 5 use IF NOT EXISTS and INSERT OR IGNORE, so repeating them on each open changes
  // nothing once they are done.
  db.exec(kStep4);
  db.exec(kStep5);
  // Nothing above is kept until this commit; any earlier throw leaves tx to roll back.
  tx.commit();
}

namespace {

// Step 12: cover letters. Runs on every open outside an explicit transaction, so each statement
// commits by itself. The last statement clears requests 1800 seconds old or older, any status.
constexpr const char* kStep12 = R"sql(
CREATE TABLE IF NOT EXISTS cover_letter_operations (
  operation_key TEXT PRIMARY KEY,
  job_id INTEGER NOT NULL REFERENCES collected_jobs(id),
  candidate_hash TEXT NOT NULL,
  request TEXT,
  status TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS pending_letter_unique ON cover_letter_operations(job_id) WHERE status='pending';
INSERT OR IGNORE INTO schema_migrations(version, applied_at) VALUES(12, datetime('now'));
CREATE TABLE IF NOT EXISTS cover_letters (
  id INTEGER PRIMARY KEY,
  job_id INTEGER NOT NULL REFERENCES collected_jobs(id),
  candidate_hash TEXT NOT NULL,
  operation_key TEXT NOT NULL UNIQUE REFERENCES cover_letter_operations(operation_key),
  result TEXT NOT NULL
);
UPDATE cover_letter_operations SET request=NULL WHERE created_at<=unixepoch()-1800;
)sql";

}  // namespace

void apply_cover_letter_step(SQLite::Database& db) {
  // A failure partway leaves the earlier statements committed. Since each statement creates only
  // what is missing or ignores a row already present, the next open carries on from there.
  db.exec(kStep12);
}

}  // namespace qep::desktop_store
