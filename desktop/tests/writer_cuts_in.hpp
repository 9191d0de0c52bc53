// A concurrent writer at the worst moment, on purpose: whenever a connection of this process
// starts a statement that writes inside an explicit transaction on the watched file, a second
// connection tries, without waiting, to take the write lock there and keeps it until the
// WriterCutsIn ends. A transaction that took the write lock at its BEGIN (IMMEDIATE) is never
// disturbed. One that read first (DEFERRED) now fails at once with SQLITE_BUSY: the busy timeout
// does not apply to upgrading a read to a write.
//
// Every connection opened in the process while one is alive is watched through an automatic
// extension that installs a statement trace; other files are left alone.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace qep::testing {

class WriterCutsIn {
 public:
  explicit WriterCutsIn(const std::filesystem::path& database_file)
      : file_(std::filesystem::canonical(database_file).string()) {
    install();
    if (sqlite3_open_v2(file_.c_str(), &holder_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(holder_);
      holder_ = nullptr;
      return;
    }
    active().store(this);
  }
  ~WriterCutsIn() {
    active().store(nullptr);
    if (holding_) sqlite3_exec(holder_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder_);
  }
  WriterCutsIn(const WriterCutsIn&) = delete;
  WriterCutsIn& operator=(const WriterCutsIn&) = delete;

  bool ready() const { return holder_ != nullptr; }
  // Whether it ever took the write lock.
  bool cut_in() const { return holding_; }

 private:
  static std::atomic<WriterCutsIn*>& active() {
    static std::atomic<WriterCutsIn*> instance{nullptr};
    return instance;
  }

  static void install() {
    static const bool installed = [] {
      return sqlite3_auto_extension(reinterpret_cast<void (*)()>(&watch)) == SQLITE_OK;
    }();
    (void)installed;
  }

  static int watch(sqlite3* db, const char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &on_statement, nullptr);
    return SQLITE_OK;
  }

  static int on_statement(unsigned, void*, void* statement, void*) {
    WriterCutsIn* self = active().load();
    if (self == nullptr || self->holding_) return 0;
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    sqlite3* db = sqlite3_db_handle(stmt);
    if (db == self->holder_ || sqlite3_get_autocommit(db) != 0 || sqlite3_stmt_readonly(stmt)) {
      return 0;
    }
    const char* file = sqlite3_db_filename(db, "main");
    if (file == nullptr || self->file_ != file) return 0;
    // No busy timeout on the holder: it only takes the lock when it is free.
    self->holding_ =
        sqlite3_exec(self->holder_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    return 0;
  }

  std::string file_;
  sqlite3* holder_ = nullptr;
  std::atomic<bool> holding_{false};
};

}  // namespace qep::testing
