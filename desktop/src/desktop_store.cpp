/*
 * Opens the desktop SQLite database with private file modes, brings its schema up to date on every
 * open, and reads and writes saved jobs. open_in runs these steps in order: folder and file modes,
 * the connection, a 5000 ms busy timeout, foreign keys, steps 1, 2, 4 and 5 in one immediate
 * transaction, secure delete, the identity migration, and step 12. Any failure ends the open with
 * a fixed text. Database exceptions become DbError through guarded, and reported turns each into a
 * fixed user-facing text while logging the cause. Saved jobs are read through SQLiteCpp into
 * CollectedJob, or through raw sqlite3 statements that check each column's type against
 * kJobColumns for the bulk JSON answer and for repeated description lookups.
 */
#include "desktop_store.hpp"

#include <SQLiteCpp/Exception.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <system_error>

#include "content_identity.hpp"
#include "qep/base/guarded.hpp"
#include "qep/base/json_string.hpp"

namespace qep::desktop_store {

namespace {

using base::json::OrderedJson;

// ---- schema ----

constexpr const char* kCreateSchemaMigrations =
    "CREATE TABLE IF NOT EXISTS schema_migrations ("
    "version INTEGER PRIMARY KEY, "
    "applied_at TEXT NOT NULL)";

// Yields a row only when the version is recorded; version_recorded needs nothing more.
constexpr const char* kVersionRecorded = "SELECT 1 FROM schema_migrations WHERE version = ?1";

// applied_at is SQLite's current UTC time as text; version is the primary key, so recording a
// version twice throws.
constexpr const char* kRecordVersion =
    "INSERT INTO schema_migrations (version, applied_at) VALUES (?1, datetime('now'))";

// Step 1: saved jobs. A fresh database records version 2 here, so step 2 is skipped.
constexpr const char* kStep1 = R"sql(
CREATE TABLE collected_jobs (
  id INTEGER PRIMARY KEY,
  source TEXT NOT NULL,
  source_external_id TEXT,
  canonical_url TEXT NOT NULL,
  title TEXT NOT NULL,
  company TEXT,
  location TEXT,
  employment_type TEXT,
  salary TEXT,
  posted_at TEXT,
  short_description TEXT,
  description TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE UNIQUE INDEX collected_jobs_source_external_id_unique
  ON collected_jobs(source, source_external_id) WHERE source_external_id IS NOT NULL;
CREATE UNIQUE INDEX collected_jobs_canonical_url_fallback_unique
  ON collected_jobs(canonical_url) WHERE source_external_id IS NULL;
INSERT INTO schema_migrations VALUES(2,datetime('now'));
)sql";

// Step 2: only for databases that recorded 1 but not 2.
constexpr const char* kStep2 = R"sql(
CREATE UNIQUE INDEX collected_jobs_canonical_url_fallback_unique
  ON collected_jobs(canonical_url) WHERE source_external_id IS NULL;
)sql";

// Step 4: profiles. Repeatable; runs on every open.
constexpr const char* kStep4 = R"sql(
CREATE TABLE IF NOT EXISTS candidate_evidence (
  id INTEGER PRIMARY KEY,
  cv TEXT NOT NULL,
  supplemental TEXT NOT NULL,
  UNIQUE(cv, supplemental)
);
CREATE TABLE IF NOT EXISTS job_scan_profiles (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  evidence_id INTEGER NOT NULL REFERENCES candidate_evidence(id),
  language TEXT NOT NULL CHECK(language IN ('en', 'zh-TW')),
  archived INTEGER NOT NULL DEFAULT 0 CHECK(archived IN (0, 1))
);
CREATE TABLE IF NOT EXISTS selected_job_scan_profile (
  singleton INTEGER PRIMARY KEY CHECK(singleton = 1),
  profile_id INTEGER REFERENCES job_scan_profiles(id)
);
INSERT OR IGNORE INTO selected_job_scan_profile(singleton, profile_id) VALUES(1, NULL);
INSERT OR IGNORE INTO schema_migrations(version, applied_at) VALUES(4, datetime('now'));
)sql";

// Step 5: consent, scan operations and reviews. Repeatable; runs on every open.
constexpr const char* kStep5 = R"sql(
CREATE TABLE IF NOT EXISTS ai_transfer_consent (
  singleton INTEGER PRIMARY KEY CHECK(singleton = 1),
  consent INTEGER NOT NULL DEFAULT 0
);
INSERT OR IGNORE INTO ai_transfer_consent VALUES(1, 0);
CREATE TABLE IF NOT EXISTS scan_operations (
  operation_key TEXT PRIMARY KEY,
  job_id INTEGER NOT NULL REFERENCES collected_jobs(id),
  evidence_id INTEGER NOT NULL REFERENCES candidate_evidence(id),
  request TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS pending_scan_unique ON scan_operations(job_id, evidence_id) WHERE status = 'pending';
CREATE TABLE IF NOT EXISTS job_reviews (
  id INTEGER PRIMARY KEY,
  job_id INTEGER NOT NULL REFERENCES collected_jobs(id),
  evidence_id INTEGER NOT NULL REFERENCES candidate_evidence(id),
  operation_key TEXT NOT NULL UNIQUE REFERENCES scan_operations(operation_key),
  result TEXT NOT NULL
);
INSERT OR IGNORE INTO schema_migrations(version, applied_at) VALUES(5, datetime('now'));
)sql";

// Step 12: cover letters. Runs on every open outside an explicit transaction, so each statement
// commits by itself. The last statement clears requests 1800 seconds old or older, any status.
constexpr const char* kStep12 = R"sql(
CREATE TABLE IF NOT EXISTS cover_letter_operations (
  operation_key TEXT PRIMARY KEY,
  job_id INTEGER NOT NULL REFERENCES collected_jobs(id),
  candidate_hash TEXT NOT NULL,
  request TEXT,
  status TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS pending_letter_unique ON cover_letter_operations(job_id) WHERE status='pending';
INSERT OR IGNORE INTO schema_migrations(version, applied_at) VALUES(12, datetime('now'));
CREATE TABLE IF NOT EXISTS cover_letters (
  id INTEGER PRIMARY KEY,
  job_id INTEGER NOT NULL REFERENCES collected_jobs(id),
  candidate_hash TEXT NOT NULL,
  operation_key TEXT NOT NULL UNIQUE REFERENCES cover_letter_operations(operation_key),
  result TEXT NOT NULL
);
UPDATE cover_letter_operations SET request=NULL WHERE created_at<=unixepoch()-1800;
)sql";

// True when at least one row comes back, that is, when the version is recorded.
bool version_recorded(SQLite::Database& db, int version) {
  SQLite::Statement query(db, kVersionRecorded);
  query.bind(1, version);
  return query.executeStep();
}

void record_version(SQLite::Database& db, int version) {
  SQLite::Statement insert(db, kRecordVersion);
  insert.bind(1, version);
  insert.exec();
}

// Steps 1, 2, 4 and 5 in one transaction that takes the write lock at once.
void apply_first_steps(SQLite::Database& db) {
  Transaction tx(db, kBeginImmediate);
  db.exec(kCreateSchemaMigrations);
  // On a fresh database, step 1 creates the jobs table and records 2 itself, and 1 is recorded
  // after it; the next check then finds 2 and skips step 2.
  if (!version_recorded(db, 1)) {
    db.exec(kStep1);
    record_version(db, 1);
  }
  // Only a database that recorded 1 without 2 reaches step 2, which adds the URL fallback index.
  if (!version_recorded(db, 2)) {
    db.exec(kStep2);
    record_version(db, 2);
  }
  // Steps 4 and 5 use IF NOT EXISTS and OR IGNORE throughout, so rerunning them on each open
  // changes nothing once they are applied.
  db.exec(kStep4);
  db.exec(kStep5);
  // If any step throws before this commit, the Transaction destructor rolls back, so no step is
  // left half applied.
  tx.commit();
}

// ---- saved jobs ----

constexpr const char* kGetJob =
    "SELECT id, source, source_external_id, canonical_url, title, company, location, "
    "employment_type, salary, posted_at, short_description, description, created_at, updated_at "
    "FROM collected_jobs WHERE id = ?1";

// created_at is written in one fixed ISO format with milliseconds, so the text order is the time
// order.
constexpr const char* kListJobs =
    "SELECT id, source, source_external_id, canonical_url, title, company, location, "
    "employment_type, salary, posted_at, short_description, description, created_at, updated_at "
    "FROM collected_jobs ORDER BY created_at DESC";

// No index covers the address of jobs that have an external id, so SQLite scans the table; only
// the matching row is read out.
constexpr const char* kNewestJobAtUrl =
    "SELECT id, source, source_external_id, canonical_url, title, company, location, "
    "employment_type, salary, posted_at, short_description, description, created_at, updated_at "
    "FROM collected_jobs WHERE source = ?1 AND canonical_url = ?2 ORDER BY created_at DESC LIMIT 1";

// created_at and updated_at are both set by SQLite to the current UTC time with milliseconds; the
// caller binds only parameters 1 to 11.
constexpr const char* kInsertJob =
    "INSERT INTO collected_jobs (source, source_external_id, canonical_url, title, company, "
    "location, employment_type, salary, posted_at, short_description, description, created_at, "
    "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))";

// An empty optional binds SQL NULL, which the optional-text columns accept.
void bind_optional(SQLite::Statement& statement, int index, const std::optional<std::string>& v) {
  if (v) {
    statement.bind(index, *v);
  } else {
    statement.bind(index);
  }
}

// The first row of a job query, if there is one.
std::optional<CollectedJob> first_job(SQLite::Statement& query) {
  // Only the first row is read; callers rely on LIMIT 1 or a unique index for it to be the only
  // one.
  if (!query.executeStep()) return std::nullopt;
  return collected_job_from_row(query);
}

// The SQLITE_MISMATCH code lets to_db_error and reported show a type error like any other SQLite
// failure.
[[noreturn]] void throw_mismatch(int index) {
  throw SQLite::Exception("unexpected type in column " + std::to_string(index), SQLITE_MISMATCH);
}

// The fourteen columns of a saved job, in table order, with their JSON keys.
enum class Kind { integer, text, optional_text };
// Names the JSON key of one column and the type its value must have.
struct JobColumn {
  std::string_view key;
  Kind kind;
};
constexpr std::array<JobColumn, 14> kJobColumns{{
    {"id", Kind::integer},
    {"source", Kind::text},
    {"sourceExternalId", Kind::optional_text},
    {"canonicalUrl", Kind::text},
    {"title", Kind::text},
    {"company", Kind::optional_text},
    {"location", Kind::optional_text},
    {"employmentType", Kind::optional_text},
    {"salary", Kind::optional_text},
    {"postedAt", Kind::optional_text},
    {"shortDescription", Kind::optional_text},
    {"description", Kind::text},
    {"createdAt", Kind::text},
    {"updatedAt", Kind::text},
}};
// Must stay equal to the position of description in kJobColumns and in the SELECT lists of the job
// queries.
constexpr int kDescriptionColumn = 11;

// Whether a column of SQLite type `type` reads as `kind` (the checks of the column readers).
constexpr bool fits(int type, Kind kind) {
  // Mirrors integer_column, text_column and optional_text_column, so the raw and the SQLiteCpp
  // readers reject the same rows.
  switch (kind) {
    case Kind::integer:
      return type == SQLITE_INTEGER;
    case Kind::text:
      return type == SQLITE_TEXT;
    case Kind::optional_text:
      return type == SQLITE_NULL || type == SQLITE_TEXT;
  }
  // Reached only with a Kind value outside the three listed.
  return false;
}

// Statements on the bare SQLite interface, for rows read by the thousand.
struct Finalize {
  // Lets unique_ptr finalize a raw statement when it goes out of scope.
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using RawStatement = std::unique_ptr<sqlite3_stmt, Finalize>;

RawStatement prepare(SQLite::Database& db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  // A length of -1 makes SQLite read the statement text up to its terminating NUL.
  const int rc = sqlite3_prepare_v2(db.getHandle(), sql, -1, &statement, nullptr);
  // Ownership is taken before rc is checked, so any statement SQLite produced is finalized while
  // the exception unwinds.
  RawStatement owned(statement);
  if (rc != SQLITE_OK) throw SQLite::Exception(db.getHandle(), rc);
  return owned;
}

// True with a row, false when done; throws on failure.
bool step(SQLite::Database& db, sqlite3_stmt* statement) {
  // Any other code, such as SQLITE_BUSY once the busy timeout runs out, throws with the
  // connection's message.
  const int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw SQLite::Exception(db.getHandle(), rc);
}

// The bytes of a text column, as the column readers take them.
std::string_view column_bytes(sqlite3_stmt* row, int index) {
  // The blob pointer is taken before the byte count, the order SQLite documents; the view is valid
  // only until the statement next steps, resets or is finalized.
  const auto* data = static_cast<const char*>(sqlite3_column_blob(row, index));
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(row, index))};
}

// Fails like collected_job_from_row on a column of the wrong type.
void check_job_row(sqlite3_stmt* row) {
  // The whole row is type-checked before any value is read from it.
  for (int i = 0; i < static_cast<int>(kJobColumns.size()); ++i) {
    if (!fits(sqlite3_column_type(row, i), kJobColumns[i].kind)) throw_mismatch(i);
  }
}

// One saved job as its JSON object, written from the row.
void write_job(std::string& out, sqlite3_stmt* row) {
  // The key prefixes are built once per process: the first is {"id": and each later one starts
  // with a comma, as in ,"source":.
  static const auto keys = [] {
    std::array<std::string, kJobColumns.size()> written;
    for (std::size_t i = 0; i < kJobColumns.size(); ++i) {
      written[i] = (i == 0 ? "{\"" : ",\"") + std::string(kJobColumns[i].key) + "\":";
    }
    return written;
  }();
  for (int i = 0; i < static_cast<int>(kJobColumns.size()); ++i) {
    out += keys[i];
    const int type = sqlite3_column_type(row, i);
    // A mismatch partway through throws, and guarded then discards the whole partly written
    // answer.
    if (!fits(type, kJobColumns[i].kind)) throw_mismatch(i);
    if (type == SQLITE_NULL) {
      out += "null";
    } else if (type == SQLITE_INTEGER) {
      // 24 characters hold any int64; the longest, -9223372036854775808, takes 20.
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(row, i));
      out.append(digits, end.ptr);
    } else {
      // Text is written as a JSON string by append_string, so characters that JSON needs escaped
      // are not written raw.
      base::json::append_string(out, column_bytes(row, i));
    }
  }
  out.push_back('}');
}

// The saved-jobs answer is about as large as the database file, whose bulk is the jobs' text;
// reserving that once spares copying a growing buffer of tens of megabytes.
// An estimate only: when it cannot be had, the buffer grows as it goes.
std::size_t answer_estimate(SQLite::Database& db) {
  // Example: a 10 MiB file reserves 10 MiB plus 64 KiB; a 1 GiB file is capped at 256 MiB plus 64
  // KiB.
  constexpr std::int64_t kMostReserved = std::int64_t{256} << 20;
  constexpr std::size_t kLeast = std::size_t{64} << 10;
  auto file = guarded([&] {
    return db.execAndGet("PRAGMA page_count").getInt64() *
           db.execAndGet("PRAGMA page_size").getInt64();
  });
  if (!file) return kLeast;
  return static_cast<std::size_t>(std::clamp<std::int64_t>(*file, 0, kMostReserved)) + kLeast;
}

}  // namespace

// ---- errors and transactions ----

DbError to_db_error(const std::exception& error) {
  if (const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&error)) {
    // An exception made from a connection knows the extended code; one made from a code alone
    // carries whatever code it was given.
    int code = sqlite->getExtendedErrorCode();
    if (code < 0) code = sqlite->getErrorCode();
    return DbError{code < 0 ? SQLITE_ERROR : code, sqlite->what()};
  }
  // Exceptions not from SQLite get code 0, which reported leaves out of the logged cause.
  return DbError{0, error.what()};
}

std::string reported(std::string_view fixed_text, const DbError& error) {
  std::string cause = error.detail;
  // For example, detail "database is locked" with code 5 is logged as "database is locked; SQLite
  // extended code 5".
  if (error.code != 0) cause += "; SQLite extended code " + std::to_string(error.code);
  base::report_failure(fixed_text, cause);
  return std::string(fixed_text);
}

std::string migration_error(const DbError& error) {
  return reported(kMigrationError, error);
}

// The begin statement runs at construction; if it throws, the constructor fails and no destructor
// runs.
Transaction::Transaction(SQLite::Database& db, const char* begin) : db_(db) {
  db_.exec(begin);
}

// A transaction that was never committed or rolled back is rolled back when it leaves scope,
// including during exception unwinding.
Transaction::~Transaction() {
  if (open_) rollback();
}

// open_ is cleared only after COMMIT succeeds, so a failed commit is still rolled back by the
// destructor.
void Transaction::commit() {
  db_.exec("COMMIT");
  open_ = false;
}

void Transaction::rollback() {
  // ROLLBACK is sent only while SQLite reports a transaction open, and tryExec returns a code
  // instead of throwing, so this is usable from the destructor.
  open_ = false;
  if (sqlite3_get_autocommit(db_.getHandle()) == 0) db_.tryExec("ROLLBACK");
}

// No conversion is made: a value stored with any other type, such as an integer in a text column,
// is a mismatch.
std::string text_column(const SQLite::Statement& row, int index) {
  const SQLite::Column column = row.getColumn(index);
  if (!column.isText()) throw_mismatch(index);
  return column.getString();
}

std::optional<std::string> optional_text_column(const SQLite::Statement& row, int index) {
  const SQLite::Column column = row.getColumn(index);
  if (column.isNull()) return std::nullopt;
  if (!column.isText()) throw_mismatch(index);
  return column.getString();
}

// Unlike getInt64 alone, which converts, this refuses text, real and NULL values.
std::int64_t integer_column(const SQLite::Statement& row, int index) {
  const SQLite::Column column = row.getColumn(index);
  if (!column.isInteger()) throw_mismatch(index);
  return column.getInt64();
}

// ---- opening ----

namespace {

// The folder and the database hold CVs and reviews: what opening creates is for the user alone.
// Folders that exist already keep their mode.
bool create_private_folders(const std::filesystem::path& folder) {
  // Creates each missing ancestor first, recursing toward the root.
  std::error_code ec;
  // An existing directory is accepted as it is, mode unchanged.
  if (std::filesystem::is_directory(folder, ec)) return true;
  const std::filesystem::path parent = folder.parent_path();
  // The parent != folder test stops the recursion at the root, whose parent is itself.
  if (!parent.empty() && parent != folder && !create_private_folders(parent)) return false;
  // The 0700 mode is further reduced by the process umask.
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  // If the folder appeared between the check and mkdir, it is accepted as long as it is a
  // directory.
  return errno == EEXIST && std::filesystem::is_directory(folder, ec);
}

// Creates the database file with mode 0600 (SQLite gives its journal the file's mode) and takes
// group and other access away from an existing one. What fails here is left to SQLite's open.
void make_database_private(const std::filesystem::path& file) {
  // O_CREAT with mode 0600 creates a missing file empty and private; O_NONBLOCK keeps the open
  // from blocking if the path is a FIFO.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd < 0) return;
  struct stat st {};
  // Only regular files are changed; masking with 07700 keeps the owner and special bits, so for
  // example 0644 becomes 0600.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
    (void)::fchmod(fd, st.st_mode & 07700);
  }
  ::close(fd);
}

}  // namespace

Result<DesktopStore> DesktopStore::open_in(const std::filesystem::path& folder) {
  // A NUL byte would silently cut the path short in every C call below.
  const std::filesystem::path file = folder / kDatabaseFileName;
  // The check is made before any folder or file is created.
  if (file.native().find('\0') != std::string::npos) {
    return std::unexpected(std::string(kOpenError));
  }

  // A folder that cannot be created ends the open before SQLite is reached.
  if (!create_private_folders(folder)) return std::unexpected(std::string(kFolderError));
  make_database_private(file);

  std::optional<SQLite::Database> opened;
  if (auto done = guarded([&] {
        // With OPEN_NOMUTEX, SQLite does not serialize access itself, so one connection must not
        // be used from two threads at once.
        opened.emplace(file.c_str(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE |
                                         SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX);
      });
      !done) {
    return std::unexpected(reported(kOpenError, done.error()));
  }
  SQLite::Database& db = *opened;

  // A locked database is waited on for up to 5000 ms before SQLITE_BUSY is returned.
  if (auto done = guarded([&] { db.setBusyTimeout(5000); }); !done) {
    return std::unexpected(reported(kBusyTimeoutError, done.error()));
  }
  // Foreign-key enforcement is per connection in SQLite, so it is turned on before any migration
  // writes.
  if (auto done = guarded([&] { db.exec("PRAGMA foreign_keys = ON"); }); !done) {
    return std::unexpected(reported(kForeignKeysError, done.error()));
  }
  if (auto done = guarded([&] { apply_first_steps(db); }); !done) {
    return std::unexpected(migration_error(done.error()));
  }
  if (auto done = guarded([&] { db.exec("PRAGMA secure_delete = ON"); }); !done) {
    return std::unexpected(migration_error(done.error()));
  }
  // The identity migration's own DbResult error is mapped to the same migration text.
  if (auto done = content_identity::migrate(db); !done) {
    return std::unexpected(migration_error(done.error()));
  }
  // Runs last on every open; each statement commits by itself.
  if (auto done = guarded([&] { db.exec(kStep12); }); !done) {
    return std::unexpected(migration_error(done.error()));
  }
  // The connection, with every setting above applied, moves into the returned store.
  return DesktopStore(std::move(db));
}

// ---- saved jobs ----

CollectedJob collected_job_from_row(const SQLite::Statement& row) {
  CollectedJob job;
  job.id = integer_column(row, 0);
  job.source = text_column(row, 1);
  job.source_external_id = optional_text_column(row, 2);
  job.canonical_url = text_column(row, 3);
  job.title = text_column(row, 4);
  job.company = optional_text_column(row, 5);
  job.location = optional_text_column(row, 6);
  job.employment_type = optional_text_column(row, 7);
  job.salary = optional_text_column(row, 8);
  job.posted_at = optional_text_column(row, 9);
  job.short_description = optional_text_column(row, 10);
  job.description = text_column(row, 11);
  job.created_at = text_column(row, 12);
  job.updated_at = text_column(row, 13);
  return job;
}

// A missing row gives kReadJobError without logging anything, while a database failure is logged.
Result<CollectedJob> DesktopStore::get_saved_job(std::int64_t id) {
  auto job = guarded([&]() -> std::optional<CollectedJob> {
    SQLite::Statement query(db_, kGetJob);
    query.bind(1, id);
    if (!query.executeStep()) return std::nullopt;
    return collected_job_from_row(query);
  });
  if (!job) return std::unexpected(reported(kReadJobError, job.error()));
  if (!*job) return std::unexpected(std::string(kReadJobError));
  return std::move(**job);
}

Result<std::vector<CollectedJob>> DesktopStore::list_saved_jobs() {
  auto jobs = guarded([&] {
    std::vector<CollectedJob> out;
    SQLite::Statement query(db_, kListJobs);
    while (query.executeStep()) out.push_back(collected_job_from_row(query));
    return out;
  });
  if (!jobs) return std::unexpected(reported(kListJobsError, jobs.error()));
  return std::move(*jobs);
}

// Inserts a job and classifies the outcome as Inserted or Duplicate.
Result<InsertCompleteJobOutcome> DesktopStore::insert_complete_job_classified(
    const CompleteJob& job) {
  auto inserted = guarded([&] {
    SQLite::Statement insert(db_, kInsertJob);
    insert.bind(1, job.source);
    bind_optional(insert, 2, job.external_id);
    insert.bind(3, job.canonical_url);
    insert.bind(4, job.title);
    bind_optional(insert, 5, job.company);
    bind_optional(insert, 6, job.location);
    bind_optional(insert, 7, job.employment_type);
    bind_optional(insert, 8, job.salary);
    bind_optional(insert, 9, job.posted_date);
    bind_optional(insert, 10, job.short_description);
    insert.bind(11, job.description);
    insert.exec();
    // The rowid of this connection's last insert, which is the new job's id.
    return db_.getLastInsertRowid();
  });
  if (!inserted) {
    // Every failure whose primary code is SQLITE_CONSTRAINT, including either unique index of step
    // 1, is classified Duplicate instead of an error.
    if (inserted.error().primary() == SQLITE_CONSTRAINT) return Duplicate{};
    return std::unexpected(reported(kSaveJobError, inserted.error()));
  }
  // The row is read back so the answer carries the timestamps SQLite wrote.
  auto stored = get_saved_job(*inserted);
  if (!stored) return std::unexpected(stored.error());
  return Inserted{std::move(*stored)};
}

Result<std::optional<CollectedJob>> DesktopStore::find_by_unique_key(
    std::string_view source, const std::optional<std::string>& external_id,
    std::string_view canonical_url) {
  auto job = guarded([&] {
    // Mirrors the two unique indexes of step 1: jobs without an external id are unique by URL,
    // jobs with one by source and external id.
    if (!external_id) {
      SQLite::Statement query(db_, kJobWithoutExternalIdByUrl);
      query.bind(1, std::string(canonical_url));
      return first_job(query);
    }
    SQLite::Statement query(db_, kJobByExternalId);
    query.bind(1, std::string(source));
    query.bind(2, *external_id);
    return first_job(query);
  });
  if (!job) return std::unexpected(reported(kListJobsError, job.error()));
  return std::move(*job);
}

Result<std::optional<CollectedJob>> DesktopStore::find_newest_at_address(
    std::string_view source, std::string_view canonical_url) {
  auto job = guarded([&] {
    SQLite::Statement query(db_, kNewestJobAtUrl);
    query.bind(1, std::string(source));
    query.bind(2, std::string(canonical_url));
    return first_job(query);
  });
  if (!job) return std::unexpected(reported(kListJobsError, job.error()));
  return std::move(*job);
}

Result<SavedJobsState> load_saved_jobs(std::filesystem::path folder) {
  auto store = DesktopStore::open_in(folder);
  if (!store) return std::unexpected(store.error());
  auto jobs = store->list_saved_jobs();
  if (!jobs) return std::unexpected(jobs.error());
  return SavedJobsState{std::move(*jobs)};
}

// Writes the JSON answer straight from raw rows, with the same keys and order as to_json of
// SavedJobsState, without building CollectedJob objects.
Result<std::string> load_saved_jobs_json(std::filesystem::path folder) {
  auto store = DesktopStore::open_in(folder);
  if (!store) return std::unexpected(store.error());
  SQLite::Database& db = store->connection();
  auto written = guarded([&] {
    std::string out;
    out.reserve(answer_estimate(db));
    out += R"({"jobs":[)";
    auto query = prepare(db, kListJobs);
    // The first flag puts commas only between job objects.
    for (bool first = true; step(db, query.get()); first = false) {
      if (!first) out.push_back(',');
      write_job(out, query.get());
    }
    out += "]}";
    return out;
  });
  if (!written) return std::unexpected(reported(kListJobsError, written.error()));
  return std::move(*written);
}

// The statement borrows the store's connection, so the store must outlive this object.
SavedJobDescriptions::SavedJobDescriptions(DesktopStore& store) : db_(store.connection()) {}

SavedJobDescriptions::~SavedJobDescriptions() {
  // Finalizing a statement that was never prepared (null) is a no-op in SQLite.
  sqlite3_finalize(statement_);
}

Result<std::string_view> SavedJobDescriptions::description(std::int64_t id) {
  auto found = guarded([&]() -> std::optional<std::string_view> {
    // Prepared on the first call and reused by every later one.
    if (statement_ == nullptr) {
      statement_ = prepare(db_, kGetJob).release();
    } else {
      sqlite3_reset(statement_);  // its code repeats the last step's, already handled
    }
    if (const int rc = sqlite3_bind_int64(statement_, 1, id); rc != SQLITE_OK) {
      throw SQLite::Exception(db_.getHandle(), rc);
    }
    if (!step(db_, statement_)) return std::nullopt;
    // The full row is type-checked, not just the description, so a row that collected_job_from_row
    // would reject fails here too.
    check_job_row(statement_);
    // The view points into the statement's current row and stays valid only until the next
    // description call or destruction.
    return column_bytes(statement_, kDescriptionColumn);
  });
  if (!found) return std::unexpected(reported(kReadJobError, found.error()));
  if (!*found) return std::unexpected(std::string(kReadJobError));
  return **found;
}

// ---- JSON ----

OrderedJson to_json(const CollectedJob& job) {
  // In table order, under the keys of kJobColumns.
  const std::array<OrderedJson, kJobColumns.size()> values{
      job.id,
      job.source,
      base::json::nullable(job.source_external_id),
      job.canonical_url,
      job.title,
      base::json::nullable(job.company),
      base::json::nullable(job.location),
      base::json::nullable(job.employment_type),
      base::json::nullable(job.salary),
      base::json::nullable(job.posted_at),
      base::json::nullable(job.short_description),
      job.description,
      job.created_at,
      job.updated_at,
  };
  OrderedJson out = OrderedJson::object();
  // Values pair with keys by position, so both arrays must keep table order.
  for (std::size_t i = 0; i < values.size(); ++i) out[std::string(kJobColumns[i].key)] = values[i];
  return out;
}

// The answer has the shape {"jobs":[...]}, with the jobs in the order given.
OrderedJson to_json(const SavedJobsState& state) {
  OrderedJson jobs = OrderedJson::array();
  for (const auto& job : state.jobs) jobs.push_back(to_json(job));
  OrderedJson out = OrderedJson::object();
  out["jobs"] = std::move(jobs);
  return out;
}

}  // namespace qep::desktop_store
