/*
 * Owns one prepared sqlite3_stmt, which the unique_ptr's deleter finalizes, and turns each failing
 * SQLite return code into a SQLite::Exception built from the statement's connection.
 */
#include "desktop_store/raw_statement.hpp"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

namespace qep::desktop_store {

void RawStatement::Finalize::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

RawStatement::RawStatement(SQLite::Database& db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v2(db.getHandle(), sql, -1, &statement, nullptr);
  // The statement is taken into ownership before the check, so anything prepare left behind is
  // finalized when the constructor throws.
  statement_.reset(statement);
  if (rc != SQLITE_OK) throw SQLite::Exception(db.getHandle(), rc);
}

bool RawStatement::step() {
  const int rc = sqlite3_step(get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw SQLite::Exception(sqlite3_db_handle(get()), rc);
}

void RawStatement::reset() {
  sqlite3_reset(get());
}

void RawStatement::bind(int index, std::int64_t value) {
  if (const int rc = sqlite3_bind_int64(get(), index, value); rc != SQLITE_OK) {
    throw SQLite::Exception(sqlite3_db_handle(get()), rc);
  }
}

}  // namespace qep::desktop_store
