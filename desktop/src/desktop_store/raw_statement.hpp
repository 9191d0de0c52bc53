#pragma once
// A statement on the bare SQLite interface, beside SQLiteCpp's, for rows read by the thousand:
// the rows' columns are read with sqlite3_column_*() on get(), without an object per column.
// Failures throw SQLite::Exception as SQLiteCpp's do, so guarded() treats both alike.
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <memory>

struct sqlite3_stmt;

namespace qep::desktop_store {

class RawStatement {
 public:
  // Prepares `sql` on `db`. Throws on failure.
  RawStatement(SQLite::Database& db, const char* sql);

  // True with a row, false when done. Throws on failure.
  bool step();
  // Back to before the first row, keeping the bindings. The failure of the last step, which
  // sqlite3_reset repeats, was reported by that step already.
  void reset();
  // Throws on failure.
  void bind(int index, std::int64_t value);

  sqlite3_stmt* get() const { return statement_.get(); }

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const;
  };
  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

}  // namespace qep::desktop_store
