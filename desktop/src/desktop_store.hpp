#pragma once
// The local database: opening with every schema step, and the saved jobs.
//
// There is no long-lived connection. Every command and task opens the database with
// DesktopStore::open_in, works on that one connection and drops it. Opening is also the only place
// where the schema is brought up to date.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "qep/base/json.hpp"
#include "qep/base/result.hpp"

struct sqlite3_stmt;

namespace qep::desktop_store {

// ---- fixed texts ----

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

// ---- database errors ----

// A low-level database failure. Never shown to the user: each operation maps it to its own
// fixed sentence through reported(), which writes the failure to standard error.
struct DbError {
  int code = 0;  // SQLite's extended result code, 0 when the failure did not come from SQLite
  std::string detail;

  // The primary result code: SQLITE_CONSTRAINT for every kind of constraint failure, and so on.
  int primary() const { return code & 0xFF; }
};

template <class T>
using DbResult = std::expected<T, DbError>;

// Turns whatever a database call threw into a DbError.
DbError to_db_error(const std::exception& error);

// Runs `body` and turns a thrown exception into a DbError.
template <class F>
[[nodiscard]] auto guarded(F&& body) -> DbResult<std::invoke_result_t<F>> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      body();
      return {};
    } else {
      return body();
    }
  } catch (const std::exception& error) {
    return std::unexpected(to_db_error(error));
  }
}

// Writes `error` (its text and SQLite's extended code) to standard error as the cause of
// `fixed_text`, and gives `fixed_text` for the user.
std::string reported(std::string_view fixed_text, const DbError& error);

// The text of every failed schema step of opening; the failure goes to standard error.
std::string migration_error(const DbError& error);

// An explicit transaction on one connection. It is rolled back when dropped uncommitted, and
// ROLLBACK is sent only while the connection is really inside a transaction.
class Transaction {
 public:
  // Runs `begin` ("BEGIN IMMEDIATE" for anything that writes). Throws on failure.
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

inline constexpr const char* kBeginImmediate = "BEGIN IMMEDIATE";

// Reads one column as text; a column that is not text is a database failure.
std::string text_column(const SQLite::Statement& row, int index);
// Reads one column as text or NULL; any other type is a database failure.
std::optional<std::string> optional_text_column(const SQLite::Statement& row, int index);
// Reads one column as an integer; any other type is a database failure.
std::int64_t integer_column(const SQLite::Statement& row, int index);

// ---- saved jobs ----

// A normalised job that may be saved (built by job normalisation; read only here).
struct CompleteJob {
  std::string source;
  std::optional<std::string> external_id;
  std::string canonical_url;
  std::string title;
  std::optional<std::string> company;
  std::optional<std::string> location;
  std::optional<std::string> employment_type;
  std::optional<std::string> salary;
  std::optional<std::string> posted_date;
  std::optional<std::string> short_description;
  std::string description;

  friend bool operator==(const CompleteJob&, const CompleteJob&) = default;
};

// One saved job ad as read from the database.
struct CollectedJob {
  std::int64_t id = 0;
  std::string source;
  std::optional<std::string> source_external_id;
  std::string canonical_url;
  std::string title;
  std::optional<std::string> company;
  std::optional<std::string> location;
  std::optional<std::string> employment_type;
  std::optional<std::string> salary;
  std::optional<std::string> posted_at;
  std::optional<std::string> short_description;
  std::string description;
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const CollectedJob&, const CollectedJob&) = default;
};

// {"id":...,"source":...,...,"updatedAt":...}; every key present, absent values null.
base::json::OrderedJson to_json(const CollectedJob& job);

// The answer of the saved-jobs command.
struct SavedJobsState {
  std::vector<CollectedJob> jobs;
};

// {"jobs":[...]}
base::json::OrderedJson to_json(const SavedJobsState& state);

struct Inserted {
  CollectedJob job;
};
struct Duplicate {};
using InsertCompleteJobOutcome = std::variant<Inserted, Duplicate>;

// The two lookups of DesktopStore::find_by_unique_key, one for each partial unique index.
inline constexpr const char* kJobByExternalId =
    "SELECT id, source, source_external_id, canonical_url, title, company, location, "
    "employment_type, salary, posted_at, short_description, description, created_at, updated_at "
    "FROM collected_jobs WHERE source = ?1 AND source_external_id = ?2";
inline constexpr const char* kJobWithoutExternalIdByUrl =
    "SELECT id, source, source_external_id, canonical_url, title, company, location, "
    "employment_type, salary, posted_at, short_description, description, created_at, updated_at "
    "FROM collected_jobs WHERE canonical_url = ?1 AND source_external_id IS NULL";

// Builds a CollectedJob from the fourteen columns of `collected_jobs` in table order. Throws a
// database error when a column has the wrong type.
CollectedJob collected_job_from_row(const SQLite::Statement& row);

// ---- the store ----

class DesktopStore {
 public:
  // Creates the folder when missing, opens or creates "qep.sqlite3" in it and applies every
  // schema step but the review-retention ones. Folders it creates are 0700 and the file 0600;
  // an existing file loses group and other access. Errors are the fixed texts above.
  [[nodiscard]] static Result<DesktopStore> open_in(const std::filesystem::path& folder);

  DesktopStore(DesktopStore&&) = default;
  DesktopStore& operator=(DesktopStore&&) = default;

  // The connection, for statements of other stores.
  SQLite::Database& connection() { return db_; }
  // Hands the connection over to another store.
  SQLite::Database release() && { return std::move(db_); }

  [[nodiscard]] Result<CollectedJob> get_saved_job(std::int64_t id);
  // Every saved job, newest first.
  [[nodiscard]] Result<std::vector<CollectedJob>> list_saved_jobs();
  [[nodiscard]] Result<InsertCompleteJobOutcome> insert_complete_job_classified(
      const CompleteJob& job);
  // The saved job that holds the place of a job with this key under the table's unique indexes:
  // the same source and external id when there is an external id, else the same canonical
  // address among the jobs without one. One indexed lookup; nullopt when no job holds it.
  [[nodiscard]] Result<std::optional<CollectedJob>> find_by_unique_key(
      std::string_view source, const std::optional<std::string>& external_id,
      std::string_view canonical_url);
  // The newest saved job of `source` at this canonical address, with or without an external id.
  [[nodiscard]] Result<std::optional<CollectedJob>> find_newest_at_address(
      std::string_view source, std::string_view canonical_url);

 private:
  explicit DesktopStore(SQLite::Database db) : db_(std::move(db)) {}
  SQLite::Database db_;
};

// Opens the database, lists the saved jobs and closes it again.
[[nodiscard]] Result<SavedJobsState> load_saved_jobs(std::filesystem::path folder);

// load_saved_jobs written as the saved-jobs answer, {"jobs":[...]}, straight from the rows into
// one buffer: the bytes that write_compact_lossy(to_json(state)) gives, with the same failures.
[[nodiscard]] Result<std::string> load_saved_jobs_json(std::filesystem::path folder);

// Reads the descriptions of many saved jobs on one prepared statement. Each row is checked as
// get_saved_job checks it, so a job that get_saved_job could not read fails here too.
class SavedJobDescriptions {
 public:
  // The store must outlive the reader.
  explicit SavedJobDescriptions(DesktopStore& store);
  ~SavedJobDescriptions();
  SavedJobDescriptions(const SavedJobDescriptions&) = delete;
  SavedJobDescriptions& operator=(const SavedJobDescriptions&) = delete;

  // The description of job `id`, readable until the next call; kReadJobError on any failure.
  [[nodiscard]] Result<std::string_view> description(std::int64_t id);

 private:
  SQLite::Database& db_;
  sqlite3_stmt* statement_ = nullptr;  // prepared on first use
};

}  // namespace qep::desktop_store
