/*
 * Runs start-up maintenance on the local database while holding an exclusive file lock.
 * prepare_storage sets the order: it opens the store, takes the lock, runs checks_pass (quick
 * check, foreign keys, content_identity's review verification, profile hashes), then reads whether
 * version 11 is recorded. If it is, the only work left is removing the leftover backup. If it is
 * not, and no scan is pending, it writes a flushed private backup with backup_database and then
 * applies the contract. Any unclear state returns Deferred so a later start tries again. Only
 * opening, locking and the two recorded-state queries return error texts.
 */
#include "local_migrations.hpp"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <system_error>

#include "content_identity.hpp"

namespace qep::local_migrations {

namespace {

using desktop_store::DesktopStore;
using desktop_store::guarded;
using desktop_store::integer_column;
using desktop_store::text_column;

// Only the first result row is read, and checks_pass requires it to be exactly "ok".
constexpr const char* kQuickCheck = "PRAGMA quick_check";
constexpr const char* kForeignKeyViolations =
    "SELECT EXISTS(SELECT 1 FROM pragma_foreign_key_check)";
// Yields every profile's evidence row so checks_pass can recompute the candidate hash from cv and
// supplemental and compare it with the stored content_hash.
constexpr const char* kProfileEvidence =
    "SELECT e.cv,e.supplemental,e.content_hash FROM candidate_evidence e JOIN job_scan_profiles p "
    "ON p.evidence_id=e.id";
// A recorded version 11 means the contract was applied at an earlier start, so prepare_storage
// only deals with the leftover backup.
constexpr const char* kContractRecorded =
    "SELECT EXISTS(SELECT 1 FROM schema_migrations WHERE version=11)";
// Any pending scan operation defers both the backup and the contract to a later start.
constexpr const char* kScanPending =
    "SELECT EXISTS(SELECT 1 FROM scan_operations WHERE status='pending')";
// VACUUM INTO writes a complete copy of the open database into the file named by ?1.
constexpr const char* kVacuumInto = "VACUUM INTO ?1";

// Owns one file descriptor and closes it on destruction. A negative value marks a failed open.
// Copying is deleted, so two owners can never close the same descriptor.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Something exists at `path` (following symbolic links); an error to look counts as unknown.
enum class Presence { absent, present, unknown };

// status reports a missing file as not_found and also sets ec. The not_found test must therefore
// come first, or a missing file would be classed as unknown.
Presence presence(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return Presence::absent;
  if (ec) return Presence::unknown;
  return Presence::present;
}

// Opens read-only, adding O_DIRECTORY when syncing a folder, and fsyncs the result. It returns
// false if either the open or the fsync fails, and the descriptor is closed on return.
bool sync_path(const std::filesystem::path& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC));
  return fd && ::fsync(fd.get()) == 0;
}

// Used for single-row EXISTS queries. A missing row is thrown so that guarded turns it into a
// DbError, and any nonzero first column counts as true.
bool bool_query(SQLite::Database& db, const char* sql) {
  SQLite::Statement query(db, sql);
  if (!query.executeStep()) throw SQLite::Exception("no row", -1);
  return integer_column(query, 0) != 0;
}

// The checks that must all pass before anything else happens; false defers.
bool checks_pass(SQLite::Database& db) {
  // A quick check that cannot run defers, exactly as a bad result would.
  auto integrity = guarded([&] {
    SQLite::Statement query(db, kQuickCheck);
    if (!query.executeStep()) throw SQLite::Exception("no row", -1);
    return text_column(query, 0);
  });
  if (!integrity) return false;
  auto violations = guarded([&] { return bool_query(db, kForeignKeyViolations); });
  if (!violations) return false;
  // For example, quick_check returning any message other than "ok", or a single foreign-key
  // violation, makes this start defer.
  if (*integrity != "ok" || *violations) return false;

  // Review verification must pass before the profile hashes are even read.
  if (!content_identity::verified_reviews(db)) return false;

  // Stops at the first profile whose stored hash differs from the recomputed one. A query error
  // leaves profiles_match empty, which also gives false.
  auto profiles_match = guarded([&] {
    SQLite::Statement query(db, kProfileEvidence);
    while (query.executeStep()) {
      const auto expected =
          content_identity::candidate_hash(text_column(query, 0), text_column(query, 1));
      if (text_column(query, 2) != expected) return false;
    }
    return true;
  });
  return profiles_match && *profiles_match;
}

}  // namespace

std::string storage(const desktop_store::DbError& error) {
  return desktop_store::reported(kStorageError, error);
}

Result<MaintenanceOutcome> prepare_storage(const std::filesystem::path& folder) {
  auto store = DesktopStore::open_in(folder);
  if (!store) return std::unexpected(store.error());
  SQLite::Database& db = store->connection();

  // Declared after the store, so the lock is released before the connection closes.
  const auto lock_path = folder / kLockFileName;
  // O_CREAT makes the lock file on the first start, and 0600 keeps it private to the user.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return std::unexpected(std::string(kLockFileError));
  // LOCK_NB means that if another holder has the lock, this start defers instead of blocking.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return MaintenanceOutcome::Deferred;

  if (!checks_pass(db)) return MaintenanceOutcome::Deferred;

  const auto backup_path = folder / kBackupRelativePath;
  // A failure to read the recorded state is an error rather than a deferral, reported through
  // storage().
  auto contracted = guarded([&] { return bool_query(db, kContractRecorded); });
  if (!contracted) return std::unexpected(storage(contracted.error()));

  // With the contract recorded, only the leftover backup matters. An absent or successfully
  // removed backup gives Current; an unreadable status or a failed removal defers, so removal is
  // retried at the next start.
  if (*contracted) {
    switch (presence(backup_path)) {
      case Presence::absent:
        return MaintenanceOutcome::Current;
      case Presence::unknown:
        return MaintenanceOutcome::Deferred;
      case Presence::present: {
        std::error_code ec;
        std::filesystem::remove(backup_path, ec);
        return ec ? MaintenanceOutcome::Deferred : MaintenanceOutcome::Current;
      }
    }
  }

  auto pending = guarded([&] { return bool_query(db, kScanPending); });
  if (!pending) return std::unexpected(storage(pending.error()));
  // Checked only when the contract is still to be applied.
  if (*pending) return MaintenanceOutcome::Deferred;

  // The backup comes strictly before the contract, so the contract is never attempted without a
  // finished backup. A backup failure's text is not passed on; the outcome is simply Deferred.
  if (!backup_database(db, backup_path)) return MaintenanceOutcome::Deferred;
  if (!content_identity::contract(db)) return MaintenanceOutcome::Deferred;
  return MaintenanceOutcome::Contracted;
}

Result<void> backup_database(SQLite::Database& db, const std::filesystem::path& backup_path) {
  std::error_code ec;
  // An absolute path is never read as a URI file name by SQLite.
  const auto backup = std::filesystem::absolute(backup_path, ec);
  // A failed absolute() or a NUL byte anywhere in the path both give kBackupFolderError before
  // anything is created.
  if (ec || backup.native().find('\0') != std::string::npos) {
    return std::unexpected(std::string(kBackupFolderError));
  }
  const auto folder = backup.parent_path();
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(std::string(kBackupFolderError));

  auto temporary = backup;
  // For example, migration-backups/review-retention-v11.sqlite3 gives
  // migration-backups/review-retention-v11.tmp.
  temporary.replace_extension("tmp");

  // A temporary file left by an earlier failed run is removed first, because the exclusive create
  // below would fail if it still existed.
  switch (presence(temporary)) {
    case Presence::absent:
      break;
    case Presence::unknown:
      return std::unexpected(std::string(kRetryBackupError));
    case Presence::present:
      std::filesystem::remove(temporary, ec);
      if (ec) return std::unexpected(std::string(kRetryBackupError));
      break;
  }

  // Created empty and private first: SQLite writes into an existing file only when it is empty,
  // and keeps its permissions.
  {
    // O_EXCL fails if a file has reappeared since the removal. The descriptor closes at the end of
    // the block, leaving an empty file with mode 0600.
    UniqueFd created(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!created) return std::unexpected(std::string(kPrivateBackupError));
  }

  auto written = guarded([&] {
    SQLite::Statement vacuum(db, kVacuumInto);
    vacuum.bind(1, temporary.native());  // the exact bytes of the path
    vacuum.exec();
  });
  // A failed copy removes the partial temporary file, ignoring any error from that removal, and
  // reports the database failure.
  if (!written) {
    std::filesystem::remove(temporary, ec);
    return std::unexpected(storage(written.error()));
  }

  // SQLite does not sync the copy: flush it before it takes the backup's name, and the folder
  // after, so that a crash never leaves a backup that is named but incomplete.
  if (!sync_path(temporary, 0)) {
    std::filesystem::remove(temporary, ec);
    return std::unexpected(std::string(kFinishBackupError));
  }
  // rename replaces any existing backup with the flushed copy in a single step.
  std::filesystem::rename(temporary, backup, ec);
  if (ec) return std::unexpected(std::string(kFinishBackupError));
  // When this folder sync fails, the backup already carries its final name, yet the call still
  // reports kFinishBackupError.
  if (!sync_path(folder, O_DIRECTORY)) return std::unexpected(std::string(kFinishBackupError));
  return {};
}

}  // namespace qep::local_migrations
