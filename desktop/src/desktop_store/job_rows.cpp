#include "desktop_store/job_rows.hpp"

#include <sqlite3.h>

#include <array>
#include <charconv>
#include <cstddef>

#include "desktop_store/columns.hpp"
#include "qep/base/json_string.hpp"

namespace qep::desktop_store {

namespace {

using base::json::OrderedJson;

// The fourteen columns of a saved job, in table order, with their JSON keys.
enum class Kind { integer, text, optional_text };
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
constexpr int kDescriptionColumn = 11;

// Whether a column of SQLite type `type` reads as `kind` (the checks of the column readers).
constexpr bool fits(int type, Kind kind) {
  switch (kind) {
    case Kind::integer:
      return type == SQLITE_INTEGER;
    case Kind::text:
      return type == SQLITE_TEXT;
    case Kind::optional_text:
      return type == SQLITE_NULL || type == SQLITE_TEXT;
  }
  return false;
}

// The bytes of a text column, as the column readers take them.
std::string_view column_bytes(sqlite3_stmt* row, int index) {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(row, index));
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(row, index))};
}

}  // namespace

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
  for (std::size_t i = 0; i < values.size(); ++i) out[std::string(kJobColumns[i].key)] = values[i];
  return out;
}

OrderedJson to_json(const SavedJobsState& state) {
  OrderedJson jobs = OrderedJson::array();
  for (const auto& job : state.jobs) jobs.push_back(to_json(job));
  OrderedJson out = OrderedJson::object();
  out["jobs"] = std::move(jobs);
  return out;
}

void check_job_row(const RawStatement& row) {
  for (int i = 0; i < static_cast<int>(kJobColumns.size()); ++i) {
    if (!fits(sqlite3_column_type(row.get(), i), kJobColumns[i].kind)) throw_column_mismatch(i);
  }
}

void append_job_json(std::string& out, const RawStatement& row) {
  static const auto keys = [] {
    std::array<std::string, kJobColumns.size()> written;
    for (std::size_t i = 0; i < kJobColumns.size(); ++i) {
      written[i] = (i == 0 ? "{\"" : ",\"") + std::string(kJobColumns[i].key) + "\":";
    }
    return written;
  }();
  sqlite3_stmt* stmt = row.get();
  for (int i = 0; i < static_cast<int>(kJobColumns.size()); ++i) {
    out += keys[i];
    const int type = sqlite3_column_type(stmt, i);
    if (!fits(type, kJobColumns[i].kind)) throw_column_mismatch(i);
    if (type == SQLITE_NULL) {
      out += "null";
    } else if (type == SQLITE_INTEGER) {
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(stmt, i));
      out.append(digits, end.ptr);
    } else {
      base::json::append_string(out, column_bytes(stmt, i));
    }
  }
  out.push_back('}');
}

std::string_view job_description(const RawStatement& row) {
  return column_bytes(row.get(), kDescriptionColumn);
}

}  // namespace qep::desktop_store
