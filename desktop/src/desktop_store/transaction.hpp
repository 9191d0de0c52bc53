#pragma once
// An explicit transaction on one connection, the way every store here writes.
#include <SQLiteCpp/Database.h>

namespace qep::desktop_store {

// Reads that go on to write begin this way, so that SQLite's busy timeout applies to taking the
// write lock (a deferred transaction fails at once when it cannot upgrade).
inline constexpr const char* kBeginImmediate = "BEGIN IMMEDIATE";

// It is rolled back when dropped uncommitted, and ROLLBACK is sent only while the connection is
// really inside a transaction.
class Transaction {
 public:
  // Runs `begin` (kBeginImmediate for anything that writes). Throws on failure.
  Transaction(SQLite::Database& db, const char* begin);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();    // throws on failure; a failed commit is rolled back by the destructor
  void rollback();  // never throws

 private:
  SQLite::Database& db_;
  bool open_ = true;
};

}  // namespace qep::desktop_store
