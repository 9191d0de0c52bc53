#pragma once
// DesktopStore: one open connection to the local database, with the saved-jobs queries. Opening
// is in connection.cpp, the queries in saved_jobs.cpp. Other stores borrow the connection.
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop_store/job_columns.hpp"
#include "desktop_store/job_records.hpp"
#include "qep/base/result.hpp"

namespace qep::desktop_store {

// The two lookups of DesktopStore::find_by_unique_key, one for each partial unique index.
inline constexpr const char* kJobByExternalId =
    kSelectJobs<"WHERE source = ?1 AND source_external_id = ?2">.c_str();
inline constexpr const char* kJobWithoutExternalIdByUrl =
    kSelectJobs<"WHERE canonical_url = ?1 AND source_external_id IS NULL">.c_str();

class DesktopStore {
 public:
  // Creates the folder when missing, opens or creates "qep.sqlite3" in it and applies every
  // schema step but the review-retention ones. Folders it creates are 0700 and the file 0600;
  // an existing file loses group and other access. Errors are the fixed texts of texts.hpp.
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
  // The same listing, every row read and checked as above, keeping only the jobs `keep` accepts:
  // the others are never held together.
  [[nodiscard]] Result<std::vector<CollectedJob>> list_saved_jobs(
      const std::function<bool(const CollectedJob&)>& keep);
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

}  // namespace qep::desktop_store
