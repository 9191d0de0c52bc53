/*
 * Begins a transaction when built and rolls it back when dropped, unless commit succeeded.
 */
#include "desktop_store/transaction.hpp"

#include <sqlite3.h>

namespace qep::desktop_store {

Transaction::Transaction(SQLite::Database& db, const char* begin) : db_(db) {
  db_.exec(begin);
}

Transaction::~Transaction() {
  if (open_) rollback();
}

void Transaction::commit() {
  db_.exec("COMMIT");
  // Cleared only after COMMIT returns.
  open_ = false;
}

void Transaction::rollback() {
  open_ = false;
  if (sqlite3_get_autocommit(db_.getHandle()) == 0) db_.tryExec("ROLLBACK");
}

}  // namespace qep::desktop_store
