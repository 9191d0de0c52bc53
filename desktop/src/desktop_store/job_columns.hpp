#pragma once
// The columns of a saved job, stated once. Each column of `collected_jobs`, in table order, with
// its JSON key, the CollectedJob member it is read into and what saving a job writes to it. The
// statements on the table, both row readers, the insert's binds and both JSON writers are made
// from this list; the member's type says how a column is read and written (an integer, a text,
// or a text that may be NULL, written as null).
//
// The table itself is made by the schema steps (schema_steps.cpp); a test holds this list to the
// table that opening leaves.
//
// A new column of a saved job:
//   schema_steps.cpp               a new step that adds it to `collected_jobs` (applied steps never
//                                  change)
//   job_records.hpp                its member in CollectedJob (and in CompleteJob when saving
//                                  writes it), of one of the three kinds
//   here, kJobColumns              its line, in table order: the statements, the insert's binds,
//                                  both row readers and both JSON writers follow from it
//   fixture_detail.cpp             where a saved value comes from: the job page's key, read into
//                                  CompleteJob by normalisation
//   web/src/records.ts             the key in CollectedJob (and CompleteJob), required
//   tests                          desktop_store_test.cpp (EveryFieldTravelsByItsOwnColumnAndKey,
//                                  the JSON forms); the seed tests/saved_job.hpp if tests need it
//                                  set; the fake core's savedJob in web/e2e/fixtures.ts
//   benches                        the store fill (desktop/bench/large_store.cpp), the bare-SQLite
//                                  baseline's statement and keys (desktop/bench/bare_answers.cpp),
//                                  the page bench's jobs (web/bench/data.ts)
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "desktop_store/composed_text.hpp"
#include "desktop_store/job_records.hpp"

namespace qep::desktop_store {

// What saving a job writes to a column: nothing (SQLite gives the row id), an SQL expression, or
// (a CompleteJob member in place of these) that member, bound as the next parameter.
struct RowId {};
struct SqlExpression {
  std::string_view sql;
};

template <class Value, class Written>
struct JobColumn {
  std::string_view name;        // in `collected_jobs`
  std::string_view key;         // in the JSON object
  Value CollectedJob::*member;  // read into
  Written written;              // on saving
};

// Both time columns take SQLite's "now" of the one insert statement, so they are equal.
inline constexpr SqlExpression kSavedNow{"strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"};

inline constexpr std::tuple kJobColumns{
    JobColumn{"id", "id", &CollectedJob::id, RowId{}},
    JobColumn{"source", "source", &CollectedJob::source, &CompleteJob::source},
    JobColumn{"source_external_id", "sourceExternalId", &CollectedJob::source_external_id,
              &CompleteJob::external_id},
    JobColumn{"canonical_url", "canonicalUrl", &CollectedJob::canonical_url,
              &CompleteJob::canonical_url},
    JobColumn{"title", "title", &CollectedJob::title, &CompleteJob::title},
    JobColumn{"company", "company", &CollectedJob::company, &CompleteJob::company},
    JobColumn{"location", "location", &CollectedJob::location, &CompleteJob::location},
    JobColumn{"employment_type", "employmentType", &CollectedJob::employment_type,
              &CompleteJob::employment_type},
    JobColumn{"salary", "salary", &CollectedJob::salary, &CompleteJob::salary},
    JobColumn{"posted_at", "postedAt", &CollectedJob::posted_at, &CompleteJob::posted_date},
    JobColumn{"short_description", "shortDescription", &CollectedJob::short_description,
              &CompleteJob::short_description},
    JobColumn{"description", "description", &CollectedJob::description, &CompleteJob::description},
    JobColumn{"created_at", "createdAt", &CollectedJob::created_at, kSavedNow},
    JobColumn{"updated_at", "updatedAt", &CollectedJob::updated_at, kSavedNow},
};

inline constexpr int kJobColumnCount = std::tuple_size_v<decltype(kJobColumns)>;

// The type a column is read as.
template <class Column>
using ColumnValue =
    std::remove_cvref_t<decltype(std::declval<CollectedJob&>().*std::declval<Column>().member)>;
// Whether saving binds a CompleteJob member to the column.
template <class Column>
inline constexpr bool kBound =
    std::is_member_object_pointer_v<decltype(std::declval<Column>().written)>;

// Calls f(index, column) for each column in table order, the index as a std::integral_constant.
template <class F>
constexpr void for_each_job_column(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(std::integral_constant<int, static_cast<int>(I)>{}, std::get<I>(kJobColumns)), ...);
  }
  (std::make_index_sequence<kJobColumnCount>{});
}

// The index of the column that is read into `member`.
template <auto member>
consteval int job_column_of() {
  int found = -1;
  for_each_job_column([&](auto index, const auto& column) {
    if constexpr (std::is_same_v<decltype(column.member), decltype(member)>) {
      if (column.member == member) found = index;
    }
  });
  return found;
}

// What the readers and writers rely on.
consteval bool job_columns_hold() {
  bool ok = true;
  for_each_job_column([&](auto, const auto& column) {
    using Column = std::remove_cvref_t<decltype(column)>;
    using Value = ColumnValue<Column>;
    // Read as one of the three kinds...
    ok &= std::is_same_v<Value, std::int64_t> || std::is_same_v<Value, std::string> ||
          std::is_same_v<Value, std::optional<std::string>>;
    // ...and saved from a member of the same type.
    if constexpr (kBound<Column>) {
      ok &= std::is_same_v<
          Value, std::remove_cvref_t<decltype(std::declval<const CompleteJob&>().*column.written)>>;
    }
  });
  return ok;
}
static_assert(job_columns_hold(), "each column reads and saves a value of one of the three kinds");
static_assert(job_column_of<&CollectedJob::id>() == 0, "the row id leads, as in the table");

// "id, source, ..., updated_at"
constexpr std::string job_column_names() {
  std::string out;
  for_each_job_column([&](auto index, const auto& column) {
    if (index > 0) out += ", ";
    out += column.name;
  });
  return out;
}

// Every column of the saved jobs that `rest` picks: "SELECT id, ..., updated_at FROM
// collected_jobs " and `rest`. Such a row is what collected_job_from_row reads.
template <TextPart rest>
inline constexpr auto kSelectJobs = composed_text([] {
  return "SELECT " + job_column_names() + " FROM collected_jobs " + rest.text();
});

// Saves a job: every column but the row id, the bound ones as parameters in table order (SQLite
// numbers each "?" one past the one before: the binds of bind_complete_job).
inline constexpr auto kInsertJob = composed_text([] {
  std::string names;
  std::string values;
  for_each_job_column([&](auto, const auto& column) {
    using Column = std::remove_cvref_t<decltype(column)>;
    if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(column.written)>, RowId>) {
      if (!names.empty()) {
        names += ", ";
        values += ", ";
      }
      names += column.name;
      if constexpr (kBound<Column>) {
        values += "?";
      } else {
        values += column.written.sql;
      }
    }
  });
  return "INSERT INTO collected_jobs (" + names + ") VALUES (" + values + ")";
});

}  // namespace qep::desktop_store
