/*
 * Measures the data folder and deletes saved reviews. cleanup opens the store and runs
 * delete_reviews inside one immediate transaction. It turns a refusal into its user text, then
 * compacts the file with a WAL checkpoint and VACUUM and measures the folder again. delete_reviews
 * picks operation keys with a single query: either one review's job-and-evidence bucket, or every
 * review of unprotected, unshortlisted jobs, skipping any pair with a pending scan. For each key
 * it deletes the review, then the pair's finished operations that no review names any more.
 * measure_into walks the folder recursively to compute usage.
 */
#include "local_storage.hpp"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <utility>
#include <vector>

namespace qep::local_storage {

namespace {

using desktop_store::DbError;
using desktop_store::DesktopStore;
using desktop_store::guarded;
using desktop_store::integer_column;
using desktop_store::kBeginImmediate;
using desktop_store::text_column;
using desktop_store::Transaction;

// Checked before anything is deleted: a pending scan on the review's own job and evidence refuses
// the whole bucket.
constexpr const char* kPairHasPendingScan =
    "SELECT EXISTS(SELECT 1 FROM scan_operations o JOIN job_reviews r ON o.job_id=r.job_id AND "
    "o.evidence_id=r.evidence_id WHERE r.id=?1 AND o.status='pending')";
// Checked after the pending test, so a review that is gone is reported as review_gone rather than
// as a pending scan.
constexpr const char* kReviewExists = "SELECT 1 FROM job_reviews WHERE id=?1";

// ?1 is the review id, or NULL for the bulk clean-up.
constexpr const char* kKeysToDelete =
    "SELECT r.operation_key FROM job_reviews r LEFT JOIN job_protection p ON p.job_id=r.job_id "
    "WHERE (?1 IS NULL OR (r.job_id,r.evidence_id)=(SELECT job_id,evidence_id FROM job_reviews "
    "WHERE id=?1)) AND (?1 IS NOT NULL OR (COALESCE(p.protected,0)=0 AND NOT EXISTS(SELECT 1 FROM "
    "job_reviews shortlist WHERE shortlist.job_id=r.job_id AND "
    "json_extract(shortlist.result,'$.matchLevel') IN('strong_match','potential_match')))) AND "
    "NOT EXISTS(SELECT 1 FROM scan_operations o WHERE o.job_id=r.job_id AND "
    "o.evidence_id=r.evidence_id AND o.status='pending')";

constexpr const char* kOperationPair =
    "SELECT job_id,evidence_id FROM scan_operations WHERE operation_key=?1";
constexpr const char* kDeleteReview = "DELETE FROM job_reviews WHERE operation_key=?1";
// Removes the pair's non-pending operations only once no review refers to their key. Operations
// still named by a surviving review stay in place.
constexpr const char* kDeleteFinishedOperations =
    "DELETE FROM scan_operations WHERE job_id=?1 AND evidence_id=?2 AND status<>'pending' AND "
    "operation_key NOT IN (SELECT operation_key FROM job_reviews)";

// The checkpoint truncates the write-ahead log first; VACUUM then rebuilds the main file so that
// pages freed by the deletions leave the disk.
constexpr const char* kCompact = "PRAGMA wal_checkpoint(TRUNCATE); VACUUM;";

// What the transaction of the clean-up ended with.
enum class Refusal { none, pending_scan, review_gone };

struct Deleted {
  Refusal refusal = Refusal::none;
  std::uint64_t removed = 0;
};

// Sums regular file sizes depth-first. symlink_status means a link to a folder is neither entered
// nor counted. Any error while listing an entry or reading its status or size aborts the whole
// measurement with that error code.
[[nodiscard]] std::expected<std::uint64_t, std::error_code> measure_into(
    const std::filesystem::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec);
  // increment(ec) reports failure through ec instead of throwing. The error is checked at the top
  // of the next pass, and again after the loop in case the failing increment also ended the
  // iteration.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    const auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(ec);
    if (status.type() == std::filesystem::file_type::directory) {
      // Recursion depth grows with how deeply the folders are nested.
      auto nested = measure_into(it->path());
      if (!nested) return nested;
      total += *nested;
    } else if (status.type() == std::filesystem::file_type::regular) {
      const auto size = it->file_size(ec);
      if (ec) return std::unexpected(ec);
      total += size;
    }
  }
  if (ec) return std::unexpected(ec);
  return total;
}

Deleted delete_reviews(SQLite::Database& db, std::optional<std::int64_t> review_id) {
  // Reads before it writes: take the write lock at once so the busy timeout applies.
  Transaction tx(db, kBeginImmediate);
  // Both refusals return before the commit, and before any write has happened.
  if (review_id) {
    SQLite::Statement pending(db, kPairHasPendingScan);
    pending.bind(1, *review_id);
    if (!pending.executeStep()) throw SQLite::Exception("no row", SQLITE_ERROR);
    if (integer_column(pending, 0) != 0) return {Refusal::pending_scan, 0};
    SQLite::Statement exists(db, kReviewExists);
    exists.bind(1, *review_id);
    if (!exists.executeStep()) return {Refusal::review_gone, 0};
  }

  // All keys are collected and the select is closed before the first deletion, so no row is
  // deleted while a cursor over the same tables is still open.
  std::vector<std::string> keys;
  {
    SQLite::Statement select(db, kKeysToDelete);
    if (review_id) {
      select.bind(1, *review_id);
    } else {
      // bind(1) with no value binds NULL, which selects the bulk branch of the key query.
      select.bind(1);
    }
    while (select.executeStep()) keys.push_back(text_column(select, 0));
  }

  SQLite::Statement pair(db, kOperationPair);
  SQLite::Statement remove_review(db, kDeleteReview);
  SQLite::Statement remove_operations(db, kDeleteFinishedOperations);
  // For example, a bucket of three reviews yields three keys. Each pass looks up the key's job and
  // evidence, deletes that review, then deletes that pair's finished operations that no remaining
  // review names, which includes the one just freed.
  for (const auto& key : keys) {
    pair.bind(1, key);
    // A key with no scan operation row throws, so the commit below is never reached.
    if (!pair.executeStep()) throw SQLite::Exception("scan operation missing", SQLITE_ERROR);
    const std::int64_t job_id = integer_column(pair, 0);
    const std::int64_t evidence_id = integer_column(pair, 1);
    // Each statement is reset after use so it can be bound and run again for the next key.
    pair.reset();

    remove_review.bind(1, key);
    remove_review.exec();
    remove_review.reset();

    remove_operations.bind(1, job_id);
    remove_operations.bind(2, evidence_id);
    remove_operations.exec();
    remove_operations.reset();
  }
  tx.commit();
  // The removed count is the number of reviews deleted, not of operations.
  return {Refusal::none, keys.size()};
}

}  // namespace

base::json::OrderedJson to_json(const StorageUsage& usage) {
  base::json::OrderedJson out = base::json::OrderedJson::object();
  out["bytes"] = usage.bytes;
  out["warning"] = usage.warning;
  return out;
}

base::json::OrderedJson to_json(const CleanupResult& result) {
  base::json::OrderedJson out = base::json::OrderedJson::object();
  out["removed"] = result.removed;
  out["usage"] = to_json(result.usage);
  return out;
}

std::expected<std::uint64_t, std::error_code> measure(const std::filesystem::path& folder) {
  return measure_into(folder);
}

// For example, 1,000,000,001 bytes sets the warning, while exactly 1,000,000,000 does not, because
// the test is strictly greater.
Result<StorageUsage> usage(const std::filesystem::path& folder) {
  auto bytes = measure(folder);
  if (!bytes) return std::unexpected(std::string(kUsageError));
  return StorageUsage{*bytes, *bytes > kWarningBytes};
}

std::string error(const DbError& error) {
  return desktop_store::reported(kCleanupError, error);
}

Result<CleanupResult> cleanup(const std::filesystem::path& folder,
                              std::optional<std::int64_t> review_id) {
  auto store = DesktopStore::open_in(folder);
  if (!store) return std::unexpected(store.error());
  SQLite::Database& db = store->connection();

  // Any database failure inside the transaction becomes kCleanupError; the two refusals become
  // their own texts below.
  auto deleted = guarded([&] { return delete_reviews(db, review_id); });
  if (!deleted) return std::unexpected(error(deleted.error()));
  switch (deleted->refusal) {
    case Refusal::pending_scan:
      return std::unexpected(std::string(kPendingScan));
    case Refusal::review_gone:
      return std::unexpected(std::string(kReviewGone));
    case Refusal::none:
      break;
  }

  // After the commit: the deletions stay even when compaction or measuring fails.
  if (auto compacted = guarded([&] { db.exec(kCompact); }); !compacted) {
    return std::unexpected(desktop_store::reported(kCompactionError, compacted.error()));
  }
  // A measuring failure here still leaves the committed deletions and the compaction in place.
  auto measured = usage(folder);
  if (!measured) return std::unexpected(measured.error());
  return CleanupResult{deleted->removed, *measured};
}

}  // namespace qep::local_storage
