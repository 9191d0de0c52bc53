/*
 * Reads, binds and writes saved-job rows by walking the column list of job_columns.hpp with
 * for_each_job_column, so every function sees the same columns in the same order with the same
 * keys. collected_job_from_row and bind_complete_job go through SQLiteCpp. check_job_row,
 * append_job_json and job_description read the raw statement's columns directly, and fits is the
 * type test both raw readers apply. append_job_json builds the JSON text itself from precomputed
 * key prefixes instead of building a JSON value.
 */
#include "desktop_store/job_rows.hpp"

#include <sqlite3.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "desktop_store/columns.hpp"
#include "desktop_store/job_columns.hpp"
#include "qep/base/json_string.hpp"

namespace qep::desktop_store {

namespace {

using base::json::OrderedJson;

// Whether a column of SQLite type `type` reads as a `Value` (the checks of the column readers).
template <class Value>
constexpr bool fits(int type) {
  // Integer columns accept SQLITE_INTEGER only; a REAL or TEXT value that SQLite could convert
  // still counts as a mismatch.
  if constexpr (std::is_same_v<Value, std::int64_t>) {
    return type == SQLITE_INTEGER;
  } else if constexpr (std::is_same_v<Value, std::string>) {
    return type == SQLITE_TEXT;
  } else {
    static_assert(std::is_same_v<Value, std::optional<std::string>>, "a fourth kind of column");
    // Optional text columns take NULL or TEXT; a BLOB fails for every kind of column.
    return type == SQLITE_NULL || type == SQLITE_TEXT;
  }
}

// What the raw writer puts before column I's value: {"id": for the first, ,"source": after.
template <int I>
inline constexpr auto kKeyText = composed_text([] {
  // The key goes in unescaped, so column keys must be text that JSON needs no escape for.
  return std::string(I == 0 ? "{\"" : ",\"") + std::string(std::get<I>(kJobColumns).key) + "\":";
});

// The bytes of a text column, as the column readers take them.
std::string_view column_bytes(sqlite3_stmt* row, int index) {
  // The pointer is taken before the byte count, so the count measures those same bytes; a NULL
  // column gives a null pointer and zero length, which is an empty view.
  const auto* data = static_cast<const char*>(sqlite3_column_blob(row, index));
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(row, index))};
}

void bind_value(SQLite::Statement& statement, int index, const std::string& value) {
  statement.bind(index, value);
}
void bind_value(SQLite::Statement& statement, int index, const std::optional<std::string>& value) {
  if (value) {
    statement.bind(index, *value);
  } else {
    statement.bind(index);
  }
}

OrderedJson json_value(std::int64_t value) {
  return value;
}
OrderedJson json_value(const std::string& value) {
  return value;
}
OrderedJson json_value(const std::optional<std::string>& value) {
  return base::json::nullable(value);
}

}  // namespace

CollectedJob collected_job_from_row(const SQLite::Statement& row) {
  CollectedJob job;
  for_each_job_column([&](auto index, const auto& column) {
    // Column `index` of the row goes to the member the column names, so the select must list its
    // columns in kJobColumns order.
    job.*column.member = column_as<ColumnValue<decltype(column)>>(row, index);
  });
  return job;
}

void bind_complete_job(SQLite::Statement& insert, const CompleteJob& job) {
  int parameter = 0;
  for_each_job_column([&](auto, const auto& column) {
    // Only bound columns take a parameter number, counted from 1: if the first and third columns
    // are bound and the second is not, they get parameters 1 and 2.
    if constexpr (kBound<decltype(column)>) bind_value(insert, ++parameter, job.*column.written);
  });
}

OrderedJson to_json(const CollectedJob& job) {
  OrderedJson out = OrderedJson::object();
  for_each_job_column([&](auto, const auto& column) {
    // Keys are added in column order, the same order append_job_json writes them in.
    out[std::string(column.key)] = json_value(job.*column.member);
  });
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
  for_each_job_column([&](auto index, const auto& column) {
    if (!fits<ColumnValue<decltype(column)>>(sqlite3_column_type(row.get(), index))) {
      throw_column_mismatch(index);
    }
  });
}

void append_job_json(std::string& out, const RawStatement& row) {
  sqlite3_stmt* stmt = row.get();
  for_each_job_column([&](auto index, const auto& column) {
    using Value = ColumnValue<decltype(column)>;
    out += kKeyText<index>.view();
    const int type = sqlite3_column_type(stmt, index);
    // A mismatch leaves a partial object in `out`; load_saved_jobs_json then drops the whole
    // buffer.
    if (!fits<Value>(type)) throw_column_mismatch(index);
    if constexpr (std::is_same_v<Value, std::int64_t>) {
      // Twenty-four bytes hold any int64, which needs at most 19 digits and a sign.
      char digits[24];
      const auto end =
          std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(stmt, index));
      out.append(digits, end.ptr);
    } else {
      static_assert(
          std::is_same_v<Value, std::string> || std::is_same_v<Value, std::optional<std::string>>,
          "a fourth kind of column");
      // Only optional columns reach NULL here, because fits rejects NULL for required text.
      if (type == SQLITE_NULL) {
        out += "null";
      } else {
        base::json::append_string(out, column_bytes(stmt, index));
      }
    }
  });
  out.push_back('}');
}

std::string_view job_description(const RawStatement& row) {
  return column_bytes(row.get(), job_column_of<&CollectedJob::description>());
}

}  // namespace qep::desktop_store
