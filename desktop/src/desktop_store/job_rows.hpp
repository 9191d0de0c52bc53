#pragma once
// A saved job's row: the fourteen columns of `collected_jobs` in table order, read into a
// CollectedJob, or checked and written as its JSON object straight from a raw statement. The
// JSON of a CollectedJob is here too, so that both writers share one list of keys.
#include <SQLiteCpp/Statement.h>

#include <string>
#include <string_view>

#include "desktop_store/job_records.hpp"
#include "desktop_store/raw_statement.hpp"
#include "qep/base/json.hpp"

namespace qep::desktop_store {

// The row of one saved job. DesktopStore::get_saved_job and SavedJobDescriptions both read it, so
// that a row one of them cannot read fails the other too.
inline constexpr const char* kJobById =
    "SELECT id, source, source_external_id, canonical_url, title, company, location, "
    "employment_type, salary, posted_at, short_description, description, created_at, updated_at "
    "FROM collected_jobs WHERE id = ?1";

// Builds a CollectedJob from the fourteen columns of `collected_jobs` in table order. Throws a
// database error when a column has the wrong type.
CollectedJob collected_job_from_row(const SQLite::Statement& row);

// {"id":...,"source":...,...,"updatedAt":...}; every key present, absent values null.
base::json::OrderedJson to_json(const CollectedJob& job);

// {"jobs":[...]}
base::json::OrderedJson to_json(const SavedJobsState& state);

// Fails like collected_job_from_row on a column of the wrong type.
void check_job_row(const RawStatement& row);

// Appends the row's JSON object, the bytes that write_compact_lossy(to_json(job)) gives for
// the job collected_job_from_row reads from it. Fails like collected_job_from_row.
void append_job_json(std::string& out, const RawStatement& row);

// The description of a row that check_job_row passed, valid until the statement moves on.
std::string_view job_description(const RawStatement& row);

}  // namespace qep::desktop_store
