#pragma once
// Start-up maintenance: after integrity checks and a private backup, applies the review-retention
// contract once; later starts remove the backup. Whenever anything is not clearly in order it
// does nothing and defers to a later start.
#include <SQLiteCpp/Database.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "desktop_store.hpp"
#include "qep/base/result.hpp"

namespace qep::local_migrations {

inline constexpr std::string_view kLockFileName = "migration.lock";
inline constexpr std::string_view kBackupRelativePath =
    "migration-backups/review-retention-v11.sqlite3";

inline constexpr std::string_view kLockFileError = "Could not lock local maintenance.";
inline constexpr std::string_view kStorageError = "Could not coordinate local database migration.";
inline constexpr std::string_view kBackupFolderError =
    "Could not create migration backup directory.";
inline constexpr std::string_view kRetryBackupError = "Could not retry migration backup.";
inline constexpr std::string_view kPrivateBackupError =
    "Could not create private migration backup.";
inline constexpr std::string_view kFinishBackupError = "Could not finish migration backup.";

enum class MaintenanceOutcome {
  Current,     // the contract was applied at an earlier start
  Deferred,    // postponed to a later start
  Contracted,  // backup written and contract applied during this run
};

// Opens the database in `folder`, holds "migration.lock" for the whole run, checks, backs up and
// contracts. Errors: the opening texts, kLockFileError, kStorageError.
[[nodiscard]] Result<MaintenanceOutcome> prepare_storage(const std::filesystem::path& folder);

// Writes a complete copy of the database to `backup_path` through a private temporary file
// (the same path with the extension "tmp"), flushed before it replaces the backup.
[[nodiscard]] Result<void> backup_database(SQLite::Database& db,
                                           const std::filesystem::path& backup_path);

// The text of every database failure of maintenance itself; the failure goes to standard error.
std::string storage(const desktop_store::DbError& error);

}  // namespace qep::local_migrations
