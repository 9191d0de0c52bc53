/*
 * Each reader fetches its column once, checks the type SQLite stored and throws SQLite::Exception
 * with SQLITE_MISMATCH when it differs, so guarded() turns a wrongly typed column into a DbError.
 */
#include "desktop_store/columns.hpp"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

namespace qep::desktop_store {

// The message names the index as given to getColumn, counted from zero.
void throw_column_mismatch(int index) {
  throw SQLite::Exception("unexpected type in column " + std::to_string(index), SQLITE_MISMATCH);
}

std::string text_column(const SQLite::Statement& row, int index) {
  const SQLite::Column column = row.getColumn(index);
  if (!column.isText()) throw_column_mismatch(index);
  return column.getString();
}

// NULL is tested before the text check, so it gives nullopt and not a mismatch.
std::optional<std::string> optional_text_column(const SQLite::Statement& row, int index) {
  const SQLite::Column column = row.getColumn(index);
  if (column.isNull()) return std::nullopt;
  if (!column.isText()) throw_column_mismatch(index);
  return column.getString();
}

std::int64_t integer_column(const SQLite::Statement& row, int index) {
  const SQLite::Column column = row.getColumn(index);
  if (!column.isInteger()) throw_column_mismatch(index);
  return column.getInt64();
}

}  // namespace qep::desktop_store
