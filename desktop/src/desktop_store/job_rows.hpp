#pragma once
// A saved job's row, as the columns of job_columns.hpp describe it: read into a CollectedJob, or
// checked and written as its JSON object straight from a raw statement; and a CompleteJob bound
// to the insert. The JSON of a CollectedJob is here too; both writers take their keys from there.
#include <SQLiteCpp/Statement.h>

#include <string>
#include <string_view>

#include "desktop_store/job_columns.hpp"
#include "desktop_store/job_records.hpp"
#include "desktop_store/raw_statement.hpp"
#include "qep/base/json.hpp"

namespace qep::desktop_store {

// The row of one saved job. DesktopStore::get_saved_job and SavedJobDescriptions both read it, so
// that a row one of them cannot read fails the other too.
inline constexpr const char* kJobById = kSelectJobs<"WHERE id = ?1">.c_str();

// Builds a CollectedJob from a row of kSelectJobs. Throws a database error when a column has the
// wrong type.
CollectedJob collected_job_from_row(const SQLite::Statement& row);

// Binds the job's values to kInsertJob's parameters.
void bind_complete_job(SQLite::Statement& insert, const CompleteJob& job);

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
