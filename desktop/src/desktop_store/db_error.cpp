#include "desktop_store/db_error.hpp"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include "desktop_store/texts.hpp"
#include "qep/base/guarded.hpp"

namespace qep::desktop_store {

DbError to_db_error(const std::exception& error) {
  if (const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&error)) {
    // An exception made from a connection knows the extended code; one made from a code alone
    // carries whatever code it was given.
    int code = sqlite->getExtendedErrorCode();
    if (code < 0) code = sqlite->getErrorCode();
    return DbError{code < 0 ? SQLITE_ERROR : code, sqlite->what()};
  }
  return DbError{0, error.what()};
}

std::string reported(std::string_view fixed_text, const DbError& error) {
  return reported(fixed_text, {}, error);
}

std::string reported(std::string_view fixed_text, std::string_view where, const DbError& error) {
  std::string cause = error.detail;
  if (error.code != 0) cause += "; SQLite extended code " + std::to_string(error.code);
  base::report_failure(fixed_text, where, cause);
  return std::string(fixed_text);
}

std::string migration_error(const DbError& error) {
  return reported(kMigrationError, error);
}

}  // namespace qep::desktop_store
