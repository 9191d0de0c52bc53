/*
 * Exercises prepare_storage, the startup step that backs up the store and then applies schema
 * versions 3 and 11, and backup_database, which writes that backup through a temporary file and a
 * rename. Each test builds a data folder, usually with DesktopStore::open_in, then inspects the
 * database file, the migration-backups folder and migration.lock directly. Those checks use small
 * helpers and bypass the store. LockingChild holds the migration lock from a second process. The
 * expected outcomes are Contracted, then Current on later starts, or Deferred whenever a lock, a
 * pending scan, a failed check or a missing backup folder stands in the way.
 */
#include "local_migrations.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "content_identity.hpp"
#include "desktop_store.hpp"
#include "test_support.hpp"

namespace qep::local_migrations {
namespace {

namespace fs = std::filesystem;
using desktop_store::DesktopStore;

// Opens without OPEN_CREATE, so the database file must already exist; tests therefore call it only
// after open_in or prepare_storage has made one.
SQLite::Database raw(const fs::path& file) {
  return SQLite::Database(file.string(), SQLite::OPEN_READWRITE);
}

// Reads every applied version straight from schema_migrations; a set makes the comparison ignore
// row order.
std::set<int> versions(const fs::path& folder) {
  auto db = raw(folder / "qep.sqlite3");
  std::set<int> out;
  SQLite::Statement query(db, "SELECT version FROM schema_migrations");
  while (query.executeStep()) out.insert(query.getColumn(0).getInt());
  return out;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  // The error_code overload makes a missing or unlistable folder yield an empty set instead of
  // throwing.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    out.insert(entry.path().filename().string());
  }
  return out;
}

// The single file name the maintenance checks expect to find, or expect to be gone, after a
// contract.
fs::path backup_of(const fs::path& folder) {
  return folder / "migration-backups" / "review-retention-v11.sqlite3";
}

// Adds job 1, evidence 1 and a scan operation in state 'pending' for that pair; the pending row is
// what makes maintenance defer.
void seed_pending_scan(const fs::path& folder) {
  auto db = raw(folder / "qep.sqlite3");
  db.exec(
      "INSERT INTO collected_jobs (source, canonical_url, title, description, created_at, "
      "updated_at) VALUES ('seek', 'https://x/1', 't', 'd', 'c', 'c');"
      "INSERT INTO candidate_evidence (cv, supplemental, content_hash) VALUES ('CV', '', 'h');"
      "INSERT INTO scan_operations (operation_key, job_id, evidence_id, request, status, "
      "created_at) VALUES ('k', 1, 1, '', 'pending', unixepoch());");
}

// Holds an exclusive lock on a file from a separate process until dropped.
class LockingChild {
 public:
  // Two pipes coordinate with the child: ready carries one byte back reporting whether the lock
  // was taken, and release stays open in the parent so the child keeps the lock until the parent
  // closes it.
  explicit LockingChild(const fs::path& file) {
    int ready[2], release[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
      // LOCK_NB keeps the child from waiting; a failed open or a lock already held reports '0',
      // and locked() is then false.
      const char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
      (void)!::write(ready[1], &ok, 1);
      char byte;
      // Blocks until the parent closes its write end (read returns 0) or the read fails; the child
      // then exits, and its exit releases the flock.
      while (::read(release[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    // The only descriptor kept; closing it is the signal to let go of the lock.
    release_ = release[1];
    char ok = '0';
    // Blocking here means the constructor returns only once the child has tried the lock, so the
    // test never races the child.
    EXPECT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    locked_ = ok == '1';
  }
  // Closing release ends the child's read loop; waitpid then waits for the exit, so the lock is
  // free before the next statement runs.
  ~LockingChild() {
    ::close(release_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

TEST(StoreStartupMaintenance, ContractsOnceThenRemovesTheBackupThenStaysCurrent) {
  testing::TempDir temp;
  const fs::path folder = temp.path() / "data";
  ASSERT_TRUE(DesktopStore::open_in(folder).has_value());
  // A freshly opened store has neither 3 nor 11 applied; those are exactly the versions the
  // contract adds below.
  EXPECT_EQ(versions(folder), (std::set<int>{1, 2, 4, 5, 6, 9, 10, 12}));

  auto first = prepare_storage(folder);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, MaintenanceOutcome::Contracted);
  EXPECT_EQ(versions(folder), (std::set<int>{1, 2, 3, 4, 5, 6, 9, 10, 11, 12}));

  const fs::path backup = backup_of(folder);
  struct stat info {};
  // The backup must be private: masking with 07777 keeps the permission bits, which must be 0600.
  ASSERT_EQ(::stat(backup.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  {
    auto copy = raw(backup);
    EXPECT_EQ(copy.execAndGet("PRAGMA quick_check").getString(), "ok");
    // The copy was taken before the contract.
    EXPECT_EQ(copy.execAndGet("SELECT count(*) FROM schema_migrations WHERE version = 11").getInt(),
              0);
  }
  // Only the finished backup remains in the folder; no temporary file is left behind.
  EXPECT_EQ(names_in(backup.parent_path()),
            (std::set<std::string>{"review-retention-v11.sqlite3"}));
  struct stat lock_info {};
  // The lock file stays after maintenance and is also created as 0600.
  ASSERT_EQ(::stat((folder / "migration.lock").c_str(), &lock_info), 0);
  EXPECT_EQ(lock_info.st_mode & 07777, 0600u);

  // The next start finds the schema current and deletes the backup; a further start stays Current
  // and keeps the lock file.
  EXPECT_EQ(prepare_storage(folder), MaintenanceOutcome::Current);
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(prepare_storage(folder), MaintenanceOutcome::Current);
  EXPECT_TRUE(fs::exists(folder / "migration.lock"));
}

// No store is opened first, so prepare_storage builds the database itself; a stale .tmp from an
// interrupted backup must not block the backup.
TEST(StoreStartupMaintenance, LeftoverTemporaryBackupIsReplaced) {
  testing::TempDir temp;
  fs::create_directories(temp.path() / "migration-backups");
  const fs::path leftover = temp.path() / "migration-backups" / "review-retention-v11.tmp";
  std::ofstream(leftover) << "half a backup";
  EXPECT_EQ(prepare_storage(temp.path()), MaintenanceOutcome::Contracted);
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::is_regular_file(backup_of(temp.path())));
}

// While another process holds migration.lock, maintenance defers before doing anything else: it
// creates no backup folder and leaves version 11 unapplied.
TEST(StoreStartupMaintenance, LockHeldByAnotherProcessDefersWithoutTouchingAnything) {
  testing::TempDir temp;
  ASSERT_TRUE(DesktopStore::open_in(temp.path()).has_value());
  {
    LockingChild child(temp.path() / "migration.lock");
    ASSERT_TRUE(child.locked());
    EXPECT_EQ(prepare_storage(temp.path()), MaintenanceOutcome::Deferred);
    EXPECT_FALSE(fs::exists(temp.path() / "migration-backups"));
    EXPECT_FALSE(versions(temp.path()).contains(11));
  }
  // Released with the other process: the next start goes ahead.
  EXPECT_EQ(prepare_storage(temp.path()), MaintenanceOutcome::Contracted);
}

// A pending scan also defers, and it does so before the backup is taken.
TEST(StoreStartupMaintenance, PendingScanDefersWithoutBackup) {
  testing::TempDir temp;
  ASSERT_TRUE(DesktopStore::open_in(temp.path()).has_value());
  seed_pending_scan(temp.path());
  EXPECT_EQ(prepare_storage(temp.path()), MaintenanceOutcome::Deferred);
  EXPECT_FALSE(fs::exists(temp.path() / "migration-backups"));
  EXPECT_FALSE(versions(temp.path()).contains(11));
}

// Deferral is checked in four states: a bad profile before the contract, the same profile after
// it, an invalid review, and an orphaned protection row.
TEST(StoreStartupMaintenance, FailedChecksDeferBeforeAndAfterTheContract) {
  // Adds a profile whose evidence carries a content_hash that is not the CV's, which the
  // maintenance checks reject.
  const auto tamper_profile = [](const fs::path& folder) {
    auto db = raw(folder / "qep.sqlite3");
    db.exec(
        "INSERT INTO candidate_evidence (cv, supplemental, content_hash) VALUES ('CV', '', "
        "'v1:not-the-hash');"
        "INSERT INTO job_scan_profiles (name, evidence_id, language) VALUES ('p', 1, 'en');");
  };
  testing::TempDir before;
  ASSERT_TRUE(DesktopStore::open_in(before.path()).has_value());
  tamper_profile(before.path());
  EXPECT_EQ(prepare_storage(before.path()), MaintenanceOutcome::Deferred);
  EXPECT_FALSE(versions(before.path()).contains(11));

  testing::TempDir after;
  // This data folder is contracted while it is still empty, so the tampering afterwards tests the
  // checks that run on a later start.
  ASSERT_EQ(prepare_storage(after.path()), MaintenanceOutcome::Contracted);
  tamper_profile(after.path());
  EXPECT_EQ(prepare_storage(after.path()), MaintenanceOutcome::Deferred);
  EXPECT_TRUE(fs::exists(backup_of(after.path())));  // not removed by a deferred start

  testing::TempDir invalid_review;
  ASSERT_TRUE(DesktopStore::open_in(invalid_review.path()).has_value());
  {
    auto db = raw(invalid_review.path() / "qep.sqlite3");
    // A completed operation with a review whose stored JSON holds only matchLevel, with no review
    // body.
    db.exec(
        "INSERT INTO collected_jobs (source, canonical_url, title, description, created_at, "
        "updated_at) VALUES ('seek', 'https://x/1', 't', 'd', 'c', 'c');"
        "INSERT INTO candidate_evidence (cv, supplemental, content_hash) VALUES ('CV', '', 'h');"
        "INSERT INTO scan_operations VALUES ('k', 1, 1, '', 'complete', 0, NULL, NULL);"
        "INSERT INTO job_reviews VALUES (1, 1, 1, 'k', '{\"matchLevel\":\"low_match\"}');");
  }
  EXPECT_EQ(prepare_storage(invalid_review.path()), MaintenanceOutcome::Deferred);
  EXPECT_FALSE(fs::exists(invalid_review.path() / "migration-backups"));

  testing::TempDir orphan;
  ASSERT_TRUE(DesktopStore::open_in(orphan.path()).has_value());
  {
    auto db = raw(orphan.path() / "qep.sqlite3");
    // Raw SQL lets a protection row name a missing job; maintenance treats the orphan as a reason
    // to defer.
    db.exec("INSERT INTO job_protection (job_id) VALUES (7)");  // no such job
  }
  EXPECT_EQ(prepare_storage(orphan.path()), MaintenanceOutcome::Deferred);
  EXPECT_FALSE(fs::exists(orphan.path() / "migration-backups"));
}

// A backup that cannot be deleted keeps the start Deferred rather than Current.
TEST(StoreStartupMaintenance, BackupThatCannotBeRemovedDefersUntilItCan) {
  testing::TempDir temp;
  ASSERT_EQ(prepare_storage(temp.path()), MaintenanceOutcome::Contracted);
  const fs::path backup = backup_of(temp.path());
  fs::remove(backup);
  // Replacing the file with a non-empty folder makes the removal fail.
  fs::create_directories(backup / "inside");
  EXPECT_EQ(prepare_storage(temp.path()), MaintenanceOutcome::Deferred);
  // Once the folder is empty the removal can succeed, so the start reports Current and the path is
  // gone.
  fs::remove(backup / "inside");
  EXPECT_EQ(prepare_storage(temp.path()), MaintenanceOutcome::Current);
  EXPECT_FALSE(fs::exists(backup));
}

// Unlike the deferral cases, these failures come back as errors.
TEST(StoreStartupMaintenance, ErrorTexts) {
  testing::TempDir temp;
  // A folder at the lock path cannot be opened as the lock file, so maintenance fails with its
  // lock text.
  fs::create_directories(temp.path() / "migration.lock");
  auto locked_out = prepare_storage(temp.path());
  ASSERT_FALSE(locked_out.has_value());
  EXPECT_EQ(locked_out.error(), "Could not lock local maintenance.");

  std::ofstream(temp.path() / "file") << "x";
  // A regular file given as the data folder fails with the store's folder error text.
  EXPECT_EQ(prepare_storage(temp.path() / "file").error(), desktop_store::kFolderError);
}

TEST(StoreStartupMaintenance, BackupFolderUnavailableDefers) {
  testing::TempDir temp;
  // A file in place of the backup folder defers the contract and leaves version 11 unapplied; it
  // is not reported as an error.
  std::ofstream(temp.path() / "migration-backups") << "a file where the folder belongs";
  EXPECT_EQ(prepare_storage(temp.path()), MaintenanceOutcome::Deferred);
  EXPECT_FALSE(versions(temp.path()).contains(11));
}

// Calls backup_database directly on an open connection to reach each failure text.
TEST(StoreBackupDatabase, FailureTexts) {
  testing::TempDir temp;
  auto store = DesktopStore::open_in(temp.path() / "data");
  ASSERT_TRUE(store.has_value());
  auto& db = store->connection();

  std::ofstream(temp.path() / "file") << "x";
  // The parent path is a regular file, so the backup directory cannot be created.
  EXPECT_EQ(backup_database(db, temp.path() / "file" / "backup.sqlite3").error(),
            "Could not create migration backup directory.");

  // A dangling link where the temporary file goes cannot be removed by the retry (it does not
  // exist when followed) and refuses the exclusive create.
  fs::create_directories(temp.path() / "b");
  fs::create_symlink(temp.path() / "nowhere", temp.path() / "b" / "backup.tmp");
  EXPECT_EQ(backup_database(db, temp.path() / "b" / "backup.sqlite3").error(),
            "Could not create private migration backup.");
  // The exclusive create does not follow the link, so nothing appears at the link's target.
  EXPECT_FALSE(fs::exists(temp.path() / "nowhere"));

  // The backup path is a folder: the copy is written, but the rename cannot replace a folder.
  fs::create_directories(temp.path() / "c" / "backup.sqlite3");
  EXPECT_EQ(backup_database(db, temp.path() / "c" / "backup.sqlite3").error(),
            "Could not finish migration backup.");

  // SQLite refuses the copy inside a transaction; the temporary file goes again.
  db.exec("BEGIN");
  EXPECT_EQ(backup_database(db, temp.path() / "d" / "backup.sqlite3").error(),
            "Could not coordinate local database migration.");
  EXPECT_FALSE(fs::exists(temp.path() / "d" / "backup.tmp"));
  // Ends the transaction so the connection closes without an open write.
  db.exec("ROLLBACK");
}

}  // namespace
}  // namespace qep::local_migrations
