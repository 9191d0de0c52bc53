/*
 * Computes the versioned content hashes for candidate evidence (CV plus supplemental text) and for
 * job descriptions, and runs the store's identity schema steps around them. migrate() applies
 * steps 6 and 9 when they are not yet recorded, then refreshes stored scan requests and reapplies
 * step 10 on every call, all inside one immediate transaction. contract() can only succeed after
 * that: its batch checks that version 10 is recorded, that no scan is pending, and that every
 * review was parsed, validated and copied into a temporary table within the same transaction. Only
 * then does it delete superseded reviews and strip CV snapshots.
 */
#include "content_identity.hpp"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <array>
#include <optional>
#include <tuple>

#include "qep/base/sha256.hpp"
#include "qep/contract/scan_api.hpp"

namespace qep::content_identity {

namespace {

using desktop_store::guarded;
using desktop_store::integer_column;
using desktop_store::kBeginImmediate;
using desktop_store::reported;
using desktop_store::text_column;
using desktop_store::Transaction;

// Both hash functions put this before the hex digest, so a stored hash reads "v1:" followed by 64
// hex characters.
constexpr std::string_view kHashPrefix = "v1:";
// Fed to the digest first, so a candidate hash is never the plain SHA-256 of the text alone, as
// jd_hash() is.
constexpr std::string_view kCandidateTag = "qep-candidate-v1";

// ---- identity migration ----

constexpr const char* kVersion6Recorded = "SELECT 1 FROM schema_migrations WHERE version=6";
constexpr const char* kVersion9Recorded = "SELECT 1 FROM schema_migrations WHERE version=9";

// The empty default lets existing rows meet NOT NULL until apply_step6() backfills them; the
// unique index comes only in kStep6Finish, since every row would collide on '' before that.
constexpr const char* kStep6Columns =
    "ALTER TABLE candidate_evidence ADD COLUMN content_hash TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE scan_operations ADD COLUMN jd_hash TEXT;"
    "ALTER TABLE scan_operations ADD COLUMN language TEXT;";
constexpr const char* kStep6ReadEvidence = "SELECT id,cv,supplemental FROM candidate_evidence";
constexpr const char* kStep6StoreHash = "UPDATE candidate_evidence SET content_hash=?1 WHERE id=?2";
constexpr const char* kStep6Finish =
    "CREATE UNIQUE INDEX candidate_content_hash ON candidate_evidence(content_hash);"
    "INSERT INTO schema_migrations VALUES(6,datetime('now'));";

// CREATE TABLE IF NOT EXISTS keeps the step from failing on a table that already exists, while the
// plain INSERT still records version 9.
constexpr const char* kStep9 =
    "CREATE TABLE IF NOT EXISTS job_protection(job_id INTEGER PRIMARY KEY REFERENCES "
    "collected_jobs(id),protected INTEGER NOT NULL DEFAULT 1 CHECK(protected IN(0,1)));"
    "INSERT INTO schema_migrations VALUES(9,datetime('now'));";

// migrate() runs this on every call, so each statement must be repeatable: INSERT OR IGNORE seeds
// the row once, and max() only ever raises last_id to the highest review id.
constexpr const char* kStep10 = R"sql(
-- Additive only. Keep legacy Review rows, IDs, table definitions and snapshots.
CREATE TABLE IF NOT EXISTS review_id_sequence(
  singleton INTEGER PRIMARY KEY CHECK(singleton=1),
  last_id INTEGER NOT NULL);
INSERT OR IGNORE INTO review_id_sequence VALUES(1,0);
UPDATE review_id_sequence SET last_id=max(last_id,COALESCE((SELECT max(id) FROM job_reviews),0));
INSERT OR IGNORE INTO schema_migrations VALUES(10,datetime('now'));
)sql";

// SQLite creates sqlite_sequence only once some AUTOINCREMENT table exists, so the catch-up below
// would fail without this check.
constexpr const char* kHasSqliteSequence =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name='sqlite_sequence')";
// The AUTOINCREMENT counter can be above max(id) after the newest reviews were deleted; taking it
// keeps last_id from handing out an id that was used before.
constexpr const char* kSequenceCatchUp =
    "UPDATE review_id_sequence SET last_id=max(last_id,COALESCE((SELECT seq FROM sqlite_sequence "
    "WHERE name='job_reviews'),0)) WHERE singleton=1";

// ---- refresh ----

constexpr const char* kStoredRequests =
    "SELECT operation_key,request FROM scan_operations WHERE request<>''";
// COALESCE fills only NULL columns, so an operation that already has a hash or language keeps it.
constexpr const char* kFillRequestHashes =
    "UPDATE scan_operations SET jd_hash=COALESCE(jd_hash,?1),language=COALESCE(language,?2) "
    "WHERE operation_key=?3";
// The cutoff uses the database's own clock in seconds, the same scale as the 1800 subtracted
// below.
constexpr const char* kDatabaseNow = "SELECT unixepoch()";
// Blanks the stored request of pending operations at least 30 minutes old; with now=10000, rows
// created at or before 8200 are cleared, and their status stays pending.
constexpr const char* kClearOldPendingRequests =
    "UPDATE scan_operations SET request='' WHERE status='pending' AND request<>'' AND "
    "created_at<=?1-1800";

// ---- contract ----

constexpr const char* kReadReviews = "SELECT id,result FROM job_reviews";
// Holds only the reviews that parsed and validated; the contract batch counts and matches
// job_reviews against it row by row.
constexpr const char* kCreateVerifiedCopy =
    "CREATE TEMP TABLE verified_contract_reviews(id INTEGER PRIMARY KEY,result TEXT NOT NULL)";
constexpr const char* kInsertVerified = "INSERT INTO verified_contract_reviews VALUES(?1,?2)";
constexpr const char* kDropVerifiedCopy = "DROP TABLE verified_contract_reviews";

// Every preflight row must be 1, or its CHECK aborts the batch. Without the verified copy the
// batch fails on the missing table.
constexpr const char* kContractBatch = R"sql(
-- Automatic contract in the same startup, after expand, refreshed data verification and backup.
-- The startup coordinator owns the transaction; invalid Reviews abort instead of being erased.
PRAGMA foreign_keys=ON;
CREATE TEMP TABLE contract_preflight(ok INTEGER NOT NULL CHECK(ok=1));
INSERT INTO contract_preflight SELECT EXISTS(SELECT 1 FROM schema_migrations WHERE version=10);
INSERT INTO contract_preflight SELECT NOT EXISTS(SELECT 1 FROM pragma_foreign_key_check);
INSERT INTO contract_preflight SELECT
  (SELECT count(*) FROM verified_contract_reviews)=(SELECT count(*) FROM job_reviews);
INSERT INTO contract_preflight SELECT NOT EXISTS(SELECT 1 FROM job_reviews r
  LEFT JOIN verified_contract_reviews v ON v.id=r.id AND v.result=r.result WHERE v.id IS NULL);
INSERT INTO contract_preflight SELECT NOT EXISTS(SELECT 1 FROM scan_operations WHERE status='pending');
DELETE FROM job_reviews
  WHERE id NOT IN (SELECT max(id) FROM job_reviews GROUP BY job_id,evidence_id);
CREATE UNIQUE INDEX IF NOT EXISTS retained_review_bucket ON job_reviews(job_id,evidence_id);
UPDATE candidate_evidence SET cv='',supplemental=content_hash WHERE id NOT IN (SELECT evidence_id FROM job_scan_profiles) AND cv<>'';
DROP INDEX IF EXISTS collected_jobs_canonical_url_unique;
INSERT OR IGNORE INTO schema_migrations VALUES(3,datetime('now'));
INSERT OR IGNORE INTO schema_migrations VALUES(11,datetime('now'));
DROP TABLE contract_preflight;
)sql";

// The same update as the one in the contract batch. Evidence no profile refers to loses its CV,
// and its content hash is kept in supplemental.
constexpr const char* kPruneSnapshots =
    "UPDATE candidate_evidence SET cv='',supplemental=content_hash WHERE id NOT IN (SELECT "
    "evidence_id FROM job_scan_profiles) AND cv<>''";

// True when the query yields any row at all; column values are not read.
bool has_row(SQLite::Database& db, const char* sql) {
  SQLite::Statement query(db, sql);
  return query.executeStep();
}

// False both when there is no row and when the first column is 0.
bool first_flag(SQLite::Database& db, const char* sql) {
  SQLite::Statement query(db, sql);
  return query.executeStep() && integer_column(query, 0) != 0;
}

// Eight-byte big-endian length. For example, 300 becomes 00 00 00 00 00 00 01 2C.
std::string length_be64(std::size_t length) {
  std::string out(8, '\0');
  auto value = static_cast<std::uint64_t>(length);
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  return out;
}

// All rows are read, and the read statement is destroyed, before any update touches the same
// table.
void apply_step6(SQLite::Database& db) {
  db.exec(kStep6Columns);
  std::vector<std::tuple<std::int64_t, std::string, std::string>> rows;
  {
    SQLite::Statement read(db, kStep6ReadEvidence);
    while (read.executeStep()) {
      rows.emplace_back(integer_column(read, 0), text_column(read, 1), text_column(read, 2));
    }
  }
  // One prepared statement is reused; reset() after each exec lets it be bound again for the next
  // row.
  SQLite::Statement store(db, kStep6StoreHash);
  for (const auto& [id, cv, supplemental] : rows) {
    store.bind(1, candidate_hash(cv, supplemental));
    store.bind(2, id);
    store.exec();
    store.reset();
  }
  // Two evidence rows with the same CV and supplemental text make the unique index fail; the
  // exception then rolls back the whole migration.
  db.exec(kStep6Finish);
}

void refresh_requests(SQLite::Database& db) {
  std::vector<std::pair<std::string, std::string>> stored;
  {
    SQLite::Statement read(db, kStoredRequests);
    while (read.executeStep()) stored.emplace_back(text_column(read, 0), text_column(read, 1));
  }
  SQLite::Statement fill(db, kFillRequestHashes);
  for (const auto& [key, request] : stored) {
    // A request that does not read is left alone; it is looked at again on the next open.
    auto input = contract::ScanInput::from_json_text(request);
    if (!input) continue;
    fill.bind(1, jd_hash(input->jd));
    fill.bind(2, std::string(contract::to_string(input->language)));
    fill.bind(3, key);
    fill.exec();
    fill.reset();
  }
  std::int64_t now = 0;
  {
    SQLite::Statement clock(db, kDatabaseNow);
    // Thrown so that guarded() reports it like any other database failure.
    if (!clock.executeStep()) throw SQLite::Exception("no database time", SQLITE_ERROR);
    now = integer_column(clock, 0);
  }
  SQLite::Statement clear(db, kClearOldPendingRequests);
  clear.bind(1, now);
  clear.exec();
}

}  // namespace

// Each field is preceded by its length, so ("ab","c") and ("a","bc") feed different bytes to the
// digest.
std::string candidate_hash(std::string_view cv, std::string_view supplemental) {
  base::Sha256 digest;
  digest.update(kCandidateTag);
  digest.update(length_be64(cv.size()));
  digest.update(cv);
  digest.update(length_be64(supplemental.size()));
  digest.update(supplemental);
  return std::string(kHashPrefix) + digest.hex_digest();
}

std::string jd_hash(std::string_view description) {
  return std::string(kHashPrefix) + base::sha256_hex(description);
}

// A throw from any step leaves the transaction uncommitted, so either every step of this call
// lands or none does.
DbResult<void> migrate(SQLite::Database& db) {
  // The transaction reads before it writes: take the write lock at once so that concurrent opens
  // wait for each other instead of failing on the lock upgrade.
  return guarded([&] {
    Transaction tx(db, kBeginImmediate);
    if (!has_row(db, kVersion6Recorded)) apply_step6(db);
    if (!has_row(db, kVersion9Recorded)) db.exec(kStep9);
    refresh_requests(db);
    db.exec(kStep10);
    if (first_flag(db, kHasSqliteSequence)) db.exec(kSequenceCatchUp);
    tx.commit();
  });
}

// Runs the same fill and clear as migrate(), without opening a transaction of its own.
DbResult<void> refresh(SQLite::Database& db) {
  return guarded([&] { refresh_requests(db); });
}

// All rows are read first and then parsed; one unreadable or invalid review fails the whole list
// with kReviewsInvalid, and nothing is returned partially.
Result<std::vector<VerifiedReview>> verified_reviews(SQLite::Database& db) {
  auto rows = guarded([&] {
    std::vector<VerifiedReview> out;
    SQLite::Statement read(db, kReadReviews);
    while (read.executeStep()) out.emplace_back(integer_column(read, 0), text_column(read, 1));
    return out;
  });
  if (!rows) return std::unexpected(reported(kReadReviewsError, rows.error()));
  for (const auto& [id, text] : *rows) {
    auto result = contract::ScanResult::from_json_text(text);
    if (!result || !result->validate()) return std::unexpected(std::string(kReviewsInvalid));
  }
  return std::move(*rows);
}

Result<void> contract(SQLite::Database& db) {
  std::optional<Transaction> tx;
  // The transaction lives in an optional so a failure to take the write lock is reported before
  // any other step runs.
  if (auto locked = guarded([&] { tx.emplace(db, kBeginImmediate); }); !locked) {
    return std::unexpected(reported(kLockError, locked.error()));
  }
  // From here on, leaving early drops `tx`, which rolls everything back.
  if (auto prepared = guarded([&] { db.exec(kCreateVerifiedCopy); }); !prepared) {
    return std::unexpected(reported(kPrepareVerificationError, prepared.error()));
  }
  // Read inside the same write transaction, so the reviews verified here are the ones the batch
  // compares.
  auto reviews = verified_reviews(db);
  if (!reviews) return std::unexpected(reviews.error());
  auto copied = guarded([&] {
    SQLite::Statement insert(db, kInsertVerified);
    for (const auto& [id, text] : *reviews) {
      insert.bind(1, id);
      insert.bind(2, text);
      insert.exec();
      insert.reset();
    }
  });
  if (!copied) return std::unexpected(reported(kVerifyError, copied.error()));
  // kContractBlocked covers both a preflight CHECK aborting and any later statement of the batch
  // failing.
  if (auto contracted = guarded([&] { db.exec(kContractBatch); }); !contracted) {
    return std::unexpected(reported(kContractBlocked, contracted.error()));
  }
  if (auto finished = guarded([&] { db.exec(kDropVerifiedCopy); }); !finished) {
    return std::unexpected(reported(kFinishVerificationError, finished.error()));
  }
  if (auto committed = guarded([&] { tx->commit(); }); !committed) {
    return std::unexpected(reported(kCommitError, committed.error()));
  }
  return {};
}

DbResult<void> prune_snapshots(SQLite::Database& db) {
  return guarded([&] { db.exec(kPruneSnapshots); });
}

}  // namespace qep::content_identity
