#pragma once
// Sets a stop flag at the moment a scan operation is recorded, from inside SQLite: after the
// scan flow's last look at the flag, before the client's first.
#include <sqlite3.h>

#include <atomic>

namespace qep::testing {

// While it lives, the SQL function qep_test_stop() sets `flag` on every connection opened. The
// trigger kStopOnRecordTrigger calls it for every operation recorded.
class StopOnRecord {
 public:
  explicit StopOnRecord(std::atomic<bool>& flag) {
    flag_ = &flag;
    // void (*)() is the type SQLite asks for and the one cast GCC accepts for any function.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&StopOnRecord::add_function));
  }
  ~StopOnRecord() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&StopOnRecord::add_function));
    flag_ = nullptr;
  }
  StopOnRecord(const StopOnRecord&) = delete;
  StopOnRecord& operator=(const StopOnRecord&) = delete;

 private:
  static int add_function(sqlite3* db, const char**, const sqlite3_api_routines*) {
    return sqlite3_create_function(db, "qep_test_stop", 0, SQLITE_UTF8, nullptr,
                                   &StopOnRecord::stop_now, nullptr, nullptr);
  }
  static void stop_now(sqlite3_context* context, int, sqlite3_value**) {
    if (std::atomic<bool>* flag = flag_.load()) flag->store(true);
    sqlite3_result_null(context);
  }

  static inline std::atomic<std::atomic<bool>*> flag_{nullptr};
};

inline constexpr const char* kStopOnRecordTrigger =
    "CREATE TRIGGER stop_on_record AFTER INSERT ON scan_operations "
    "BEGIN SELECT qep_test_stop(); END";

}  // namespace qep::testing
