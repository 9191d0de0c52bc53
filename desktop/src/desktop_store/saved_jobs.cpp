// The saved-jobs queries of DesktopStore, and the saved-jobs answer read in one go.
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>

#include "desktop_store/db_error.hpp"
#include "desktop_store/job_rows.hpp"
#include "desktop_store/raw_statement.hpp"
#include "desktop_store/store.hpp"
#include "desktop_store/texts.hpp"

namespace qep::desktop_store {

namespace {

// Newest first; rows with equal created_at come back in no set order.
constexpr const char* kListJobs = kSelectJobs<"ORDER BY created_at DESC">.c_str();

// No index covers the address of jobs that have an external id, so SQLite scans the table; only
// the matching row is read out.
constexpr const char* kNewestJobAtUrl =
    kSelectJobs<"WHERE source = ?1 AND canonical_url = ?2 ORDER BY created_at DESC LIMIT 1">.c_str();

// The first row of a job query, if there is one.
[[nodiscard]] std::optional<CollectedJob> first_job(SQLite::Statement& query) {
  // Reads only the first row; any further rows are left unread.
  if (!query.executeStep()) return std::nullopt;
  return collected_job_from_row(query);
}

// The saved-jobs answer is about as large as the database file, whose bulk is the jobs' text;
// reserving that once spares copying a growing buffer of tens of megabytes.
// An estimate only: when it cannot be had, the buffer grows as it goes.
std::size_t answer_estimate(SQLite::Database& db) {
  // The reserve counts at most 256 MiB of file size, and 64 KiB is always added on top.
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

Result<CollectedJob> DesktopStore::get_saved_job(std::int64_t id) {
  auto job = guarded([&]() -> std::optional<CollectedJob> {
    // A fresh statement is prepared on each call; SavedJobDescriptions keeps one statement
    // instead, for reading many jobs.
    SQLite::Statement query(db_, kJobById);
    query.bind(1, id);
    if (!query.executeStep()) return std::nullopt;
    return collected_job_from_row(query);
  });
  if (!job) return std::unexpected(reported(kReadJobError, job.error()));
  // A missing job yields kReadJobError with nothing reported, unlike a thrown failure.
  if (!*job) return std::unexpected(std::string(kReadJobError));
  return std::move(**job);
}

Result<std::vector<CollectedJob>> DesktopStore::list_saved_jobs() {
  return list_saved_jobs([](const CollectedJob&) { return true; });
}

Result<std::vector<CollectedJob>> DesktopStore::list_saved_jobs(
    const std::function<bool(const CollectedJob&)>& keep) {
  auto jobs = guarded([&] {
    std::vector<CollectedJob> out;
    SQLite::Statement query(db_, kListJobs);
    while (query.executeStep()) {
      auto job = collected_job_from_row(query);
      if (keep(job)) out.push_back(std::move(job));
    }
    return out;
  });
  if (!jobs) return std::unexpected(reported(kListJobsError, jobs.error()));
  return std::move(*jobs);
}

Result<InsertCompleteJobOutcome> DesktopStore::insert_complete_job_classified(
    const CompleteJob& job) {
  auto inserted = guarded([&] {
    SQLite::Statement insert(db_, kInsertJob.c_str());
    bind_complete_job(insert, job);
    insert.exec();
    // The new row's id, read on the same connection straight after the insert.
    return db_.getLastInsertRowid();
  });
  if (!inserted) {
    // Every constraint failure has primary code SQLITE_CONSTRAINT, not only a unique-index clash,
    // and each one is classed as Duplicate without a report.
    if (inserted.error().primary() == SQLITE_CONSTRAINT) return Duplicate{};
    return std::unexpected(reported(kSaveJobError, inserted.error()));
  }
  // Read back so the answer holds the row as stored, with its id and the columns the insert does
  // not bind.
  auto stored = get_saved_job(*inserted);
  if (!stored) return std::unexpected(stored.error());
  return Inserted{std::move(*stored)};
}

Result<std::optional<CollectedJob>> DesktopStore::find_by_unique_key(
    std::string_view source, const std::optional<std::string>& external_id,
    std::string_view canonical_url) {
  auto job = guarded([&] {
    // Without an external id only the canonical address decides, across every source, just as the
    // fallback index on canonical_url alone does.
    if (!external_id) {
      SQLite::Statement query(db_, kJobWithoutExternalIdByUrl);
      // Copied into a std::string for SQLiteCpp's bind.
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
  // The store is closed when `store` goes out of scope at return.
  auto store = DesktopStore::open_in(folder);
  if (!store) return std::unexpected(store.error());
  auto jobs = store->list_saved_jobs();
  if (!jobs) return std::unexpected(jobs.error());
  return SavedJobsState{std::move(*jobs)};
}

Result<std::string> load_saved_jobs_json(std::filesystem::path folder) {
  auto store = DesktopStore::open_in(folder);
  if (!store) return std::unexpected(store.error());
  SQLite::Database& db = store->connection();
  auto written = guarded([&] {
    std::string out;
    out.reserve(answer_estimate(db));
    out += R"({"jobs":[)";
    RawStatement query(db, kListJobs);
    // `first` is cleared after each row, so a comma goes before every object but the first; with
    // no rows the answer is {"jobs":[]}.
    for (bool first = true; query.step(); first = false) {
      if (!first) out.push_back(',');
      append_job_json(out, query);
    }
    out += "]}";
    return out;
  });
  // Any throw, including a column mismatch in append_job_json, discards the partial buffer and
  // reports kListJobsError.
  if (!written) return std::unexpected(reported(kListJobsError, written.error()));
  return std::move(*written);
}

}  // namespace qep::desktop_store
