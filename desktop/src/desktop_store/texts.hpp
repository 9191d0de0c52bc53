#pragma once
// The local database's fixed texts: what the user reads when opening or a saved-jobs operation
// fails. The cause goes to standard error (see reported() in db_error.hpp).
#include <string_view>

namespace qep::desktop_store {

inline constexpr std::string_view kDatabaseFileName = "qep.sqlite3";

inline constexpr std::string_view kFolderError =
    "QEP could not create its local data folder. Check that the Application Support folder is "
    "writable.";
inline constexpr std::string_view kOpenError =
    "QEP could not open its local database. Check that the QEP data folder is writable.";
inline constexpr std::string_view kBusyTimeoutError =
    "QEP could not configure local database waiting.";
inline constexpr std::string_view kForeignKeysError =
    "QEP could not configure its local database. Restart QEP and try again.";
inline constexpr std::string_view kMigrationError =
    "QEP could not update its local database. Your saved jobs were not changed; restart QEP and "
    "try again.";
inline constexpr std::string_view kReadJobError =
    "QEP could not read the saved job. Restart QEP and try again.";
inline constexpr std::string_view kListJobsError =
    "QEP could not read saved jobs. Restart QEP and try again.";
inline constexpr std::string_view kSaveJobError =
    "QEP could not save this job to local storage. No job was saved.";

}  // namespace qep::desktop_store
