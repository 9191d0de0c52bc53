// Opening the local database: the private folder and file, the connection's settings and the
// schema steps, each failure with its own fixed text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "content_identity.hpp"
#include "desktop_store/db_error.hpp"
#include "desktop_store/schema_steps.hpp"
#include "desktop_store/store.hpp"
#include "desktop_store/texts.hpp"

namespace qep::desktop_store {

namespace {

// The folder and the database hold CVs and reviews: what opening creates is for the user alone.
// Folders that exist already keep their mode.
bool create_private_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return true;
  const std::filesystem::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder && !create_private_folders(parent)) return false;
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  return errno == EEXIST && std::filesystem::is_directory(folder, ec);
}

// Creates the database file with mode 0600 (SQLite gives its journal the file's mode) and takes
// group and other access away from an existing one. What fails here is left to SQLite's open.
void make_database_private(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
    (void)::fchmod(fd, st.st_mode & 07700);
  }
  ::close(fd);
}

}  // namespace

Result<DesktopStore> DesktopStore::open_in(const std::filesystem::path& folder) {
  // A NUL byte would silently cut the path short in every C call below.
  const std::filesystem::path file = folder / kDatabaseFileName;
  if (file.native().find('\0') != std::string::npos) {
    return std::unexpected(std::string(kOpenError));
  }

  if (!create_private_folders(folder)) return std::unexpected(std::string(kFolderError));
  make_database_private(file);

  std::optional<SQLite::Database> opened;
  if (auto done = guarded([&] {
        opened.emplace(file.c_str(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE |
                                         SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX);
      });
      !done) {
    return std::unexpected(reported(kOpenError, done.error()));
  }
  SQLite::Database& db = *opened;

  if (auto done = guarded([&] { db.setBusyTimeout(5000); }); !done) {
    return std::unexpected(reported(kBusyTimeoutError, done.error()));
  }
  if (auto done = guarded([&] { db.exec("PRAGMA foreign_keys = ON"); }); !done) {
    return std::unexpected(reported(kForeignKeysError, done.error()));
  }
  if (auto done = guarded([&] { apply_first_steps(db); }); !done) {
    return std::unexpected(migration_error(done.error()));
  }
  if (auto done = guarded([&] { db.exec("PRAGMA secure_delete = ON"); }); !done) {
    return std::unexpected(migration_error(done.error()));
  }
  if (auto done = content_identity::migrate(db); !done) {
    return std::unexpected(migration_error(done.error()));
  }
  if (auto done = guarded([&] { apply_cover_letter_step(db); }); !done) {
    return std::unexpected(migration_error(done.error()));
  }
  return DesktopStore(std::move(db));
}

}  // namespace qep::desktop_store
