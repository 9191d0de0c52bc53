// The saved jobs of the local database module against real SQLite files in temporary folders:
// inserting with duplicate classification, reading back and listing, their failures, and the
// saved-jobs answer with its JSON forms and columns. Part of the desktop_store test program.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "desktop_store.hpp"
#include "desktop_store_support.hpp"
#include "test_support.hpp"

namespace qep::desktop_store {
namespace {

namespace fs = std::filesystem;
using test::open;
using test::raw;

// Builds a "seek" job with fixed text in every field except the external id and the address, so
// jobs built here differ only in the values that decide duplicates.
CompleteJob job(std::optional<std::string> external_id, std::string url) {
  CompleteJob out;
  out.source = "seek";
  out.external_id = std::move(external_id);
  out.canonical_url = std::move(url);
  out.title = "Platform Engineer";
  out.company = "Acme";
  out.location = "Sydney NSW";
  out.employment_type = "Full time";
  out.salary = "$150k";
  out.posted_date = "2026-12-01";
  out.short_description = "Build things.";
  out.description = "Build and run the platform.";
  return out;
}

// Traces the duplicate rules. "111" again at another address is refused because source plus
// external id is the key. "222" at the first address is new because a job with an external id is
// not keyed by its address. The id-less job at example.com/a is new, then refused the second time
// by the address fallback. "333" there is new because it has an id. "111" under source "other" is
// new because the source is part of the key. That makes five Inserted outcomes and five rows.
TEST(StoreSavedJobs, InsertClassifiesDuplicatesByExternalIdOrFallbackUrl) {
  testing::TempDir temp;
  auto store = open(temp.path());
  // Fails the test on an error and returns true only when the outcome holds Inserted; any other
  // classification counts as not inserted.
  const auto inserted = [&](const CompleteJob& j) {
    auto outcome = store.insert_complete_job_classified(j);
    EXPECT_TRUE(outcome.has_value()) << outcome.error();
    return outcome && std::holds_alternative<Inserted>(*outcome);
  };
  EXPECT_TRUE(inserted(job("111", "https://www.seek.com.au/job/111")));
  EXPECT_FALSE(inserted(job("111", "https://www.seek.com.au/job/other")));  // same external id
  EXPECT_TRUE(inserted(job("222", "https://www.seek.com.au/job/111")));     // same URL, other id
  EXPECT_TRUE(inserted(job(std::nullopt, "https://example.com/a")));
  EXPECT_FALSE(inserted(job(std::nullopt, "https://example.com/a")));
  EXPECT_TRUE(inserted(job("333", "https://example.com/a")));
  auto other_source = job("111", "https://example.com/b");
  other_source.source = "other";
  EXPECT_TRUE(inserted(other_source));
  // Only the five calls that returned true added rows; the two refused inserts left the table
  // unchanged.
  EXPECT_EQ(store.list_saved_jobs()->size(), 5u);
}

TEST(StoreSavedJobs, UniqueKeyLookupFindsTheRowTheIndexesHold) {
  testing::TempDir temp;
  auto store = open(temp.path());
  const std::string shared = "https://www.seek.com.au/job/500";
  auto other_source = job("A", "https://example.com/a");
  other_source.source = "other";
  // Maps each case name to the id its insert returned, so a lookup can be checked by row id rather
  // than by field values.
  std::map<std::string, std::int64_t> ids;
  // Three seek jobs share one address: two with different external ids and one with none. The
  // fourth is in another source at another address with the external id "A".
  for (const auto& [name, saved] :
       std::vector<std::pair<std::string, CompleteJob>>{{"A", job("A", shared)},
                                                        {"B", job("B", shared)},
                                                        {"none", job(std::nullopt, shared)},
                                                        {"other A", other_source}}) {
    auto outcome = store.insert_complete_job_classified(saved);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    // std::get throws std::bad_variant_access if the insert was classified as anything but
    // Inserted, and gtest reports that as a failure.
    ids[name] = std::get<Inserted>(*outcome).job.id;
  }

  struct Case {
    std::string source;
    std::optional<std::string> external_id;
    std::string url;
    // The ids key of the row the lookup should return, or nullopt when it should find none.
    std::optional<std::string> found;
  };
  // "C" finds nothing even though three jobs sit at the shared address, because a lookup with an
  // external id searches only by that id. The last case finds nothing because example.com/a holds
  // only a job that has an external id.
  const Case cases[] = {
      {"seek", "A", "https://elsewhere/1", "A"},  // the external id decides, not the address
      {"seek", "B", shared, "B"},
      {"other", "A", shared, "other A"},
      {"seek", std::nullopt, shared, "none"},   // only jobs without an external id count
      {"other", std::nullopt, shared, "none"},  // the fallback index has no source
      {"seek", "C", shared, std::nullopt},
      {"seek", std::nullopt, "https://example.com/a", std::nullopt},
  };
  for (const auto& c : cases) {
    // Labels any failure with the case, writing "-" for a missing external id.
    SCOPED_TRACE(c.source + " " + c.external_id.value_or("-") + " " + c.url);
    auto found = store.find_by_unique_key(c.source, c.external_id, c.url);
    ASSERT_TRUE(found.has_value()) << found.error();
    // The outer expected carries read errors; the inner optional says whether a row matched.
    EXPECT_EQ(found->has_value(), c.found.has_value());
    // Ids are compared only when both sides have a row; a mismatch in presence is already reported
    // above.
    if (*found && c.found) {
      EXPECT_EQ((*found)->id, ids[*c.found]);
    }
  }

  // Each lookup is one search of its own partial unique index.
  auto db = raw(temp.path());
  // Pairs each lookup statement with the partial unique index it must use. The unbound parameters
  // do not stop the statement from being planned.
  for (const auto& [sql, index] :
       {std::pair{kJobByExternalId, "collected_jobs_source_external_id_unique"},
        std::pair{kJobWithoutExternalIdByUrl, "collected_jobs_canonical_url_fallback_unique"}}) {
    // Column 3 of an EXPLAIN QUERY PLAN row is its detail text, such as "SEARCH ... USING INDEX
    // ...".
    SQLite::Statement plan(db, std::string("EXPLAIN QUERY PLAN ") + sql);
    std::vector<std::string> steps;
    while (plan.executeStep()) steps.push_back(plan.getColumn(3).getString());
    // Exactly one step means the query runs with no table scan and no temporary sort beside the
    // index search.
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_TRUE(steps[0].starts_with(std::string("SEARCH collected_jobs USING INDEX ") + index))
        << steps[0];
  }

  // By address alone: the newest job of the source at that address, external id or not.
  store.connection().exec(
      "UPDATE collected_jobs SET created_at = CASE source_external_id WHEN 'B' THEN "
      "'2026-01-03T00:00:00.000Z' ELSE '2026-01-01T00:00:00.000Z' END");
  // B was given the later creation time and A and the id-less job the earlier one. The newest seek
  // job at the shared address is therefore B, even though B has an external id.
  auto newest = store.find_newest_at_address("seek", shared);
  ASSERT_TRUE(newest.has_value() && newest->has_value());
  EXPECT_EQ((*newest)->id, ids["B"]);
  // Source "other" has no job at the shared address, so the result is an empty optional, not an
  // error.
  auto none = store.find_newest_at_address("other", shared);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // X'00' is a blob, the wrong kind for the text column, in every row. Both lookups must then
  // report kListJobsError instead of treating the row as absent.
  store.connection().exec("UPDATE collected_jobs SET description = X'00'");
  EXPECT_EQ(store.find_by_unique_key("seek", "A", shared).error(), kListJobsError);
  EXPECT_EQ(store.find_newest_at_address("seek", shared).error(), kListJobsError);
}

TEST(StoreSavedJobs, InsertedJobIsReadBackWithEqualTimes) {
  testing::TempDir temp;
  auto store = open(temp.path());
  const auto input = job("42", "https://www.seek.com.au/job/42");
  auto outcome = store.insert_complete_job_classified(input);
  ASSERT_TRUE(outcome.has_value());
  // A reference into outcome, which lives to the end of the test.
  const CollectedJob& saved = std::get<Inserted>(*outcome).job;
  EXPECT_GT(saved.id, 0);
  EXPECT_EQ(saved.source, "seek");
  EXPECT_EQ(saved.source_external_id, "42");
  EXPECT_EQ(saved.canonical_url, input.canonical_url);
  // The input's posted_date is stored and read back as posted_at.
  EXPECT_EQ(saved.posted_at, input.posted_date);
  EXPECT_EQ(saved.short_description, input.short_description);
  EXPECT_EQ(saved.description, input.description);
  // Both times are set from one clock reading at insert, so they are equal on a new job.
  EXPECT_EQ(saved.created_at, saved.updated_at);
  // Times are UTC in ISO 8601 form with exactly three fractional digits and a trailing Z.
  EXPECT_TRUE(
      std::regex_match(saved.created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << saved.created_at;
  // Reading the job by id yields a record equal, member by member, to the one the insert returned.
  EXPECT_EQ(store.get_saved_job(saved.id), saved);
}

TEST(StoreSavedJobs, ListIsNewestFirst) {
  testing::TempDir temp;
  auto store = open(temp.path());
  // Inserted in order 1, 2, 3, but the times are overwritten below, so the listing order comes
  // from created_at and not from insertion order.
  for (const char* id : {"1", "2", "3"}) {
    ASSERT_TRUE(store.insert_complete_job_classified(job(id, std::string("https://x/") + id)));
  }
  // "1" gets the second day, "2" the third and "3" the first, so newest first is 2, 1, 3.
  store.connection().exec(
      "UPDATE collected_jobs SET created_at = CASE source_external_id WHEN '1' THEN "
      "'2026-01-02T00:00:00.000Z' WHEN '2' THEN '2026-01-03T00:00:00.000Z' ELSE "
      "'2026-01-01T00:00:00.000Z' END, updated_at = created_at");
  auto jobs = store.list_saved_jobs();
  ASSERT_TRUE(jobs.has_value());
  std::vector<std::string> order;
  // Every job here has an external id, so the dereference always finds a value.
  for (const auto& j : *jobs) order.push_back(*j.source_external_id);
  EXPECT_EQ(order, (std::vector<std::string>{"2", "1", "3"}));
  // A listing that keeps some jobs keeps them in the same order.
  auto kept =
      store.list_saved_jobs([](const CollectedJob& j) { return j.canonical_url != "https://x/1"; });
  ASSERT_TRUE(kept.has_value());
  order.clear();
  for (const auto& j : *kept) order.push_back(*j.source_external_id);
  EXPECT_EQ(order, (std::vector<std::string>{"2", "3"}));
}

TEST(StoreSavedJobs, ReadAndListFailures) {
  testing::TempDir temp;
  auto store = open(temp.path());
  // On an empty table each id, including 0 and 1, gives the same error text: a missing job is an
  // error, not an empty result.
  for (std::int64_t id : {0, 1, 999}) {
    EXPECT_EQ(store.get_saved_job(id).error(),
              "QEP could not read the saved job. Restart QEP and try again.");
  }
  auto outcome = store.insert_complete_job_classified(job("1", "https://x/1"));
  // Taken without checking outcome; std::get throws if the insert did not return Inserted.
  const auto id = std::get<Inserted>(*outcome).job.id;
  // A column of the wrong kind fails the read and the whole listing.
  store.connection().exec("UPDATE collected_jobs SET description = X'00'");
  EXPECT_EQ(store.get_saved_job(id).error(), kReadJobError);
  EXPECT_EQ(store.list_saved_jobs().error(),
            "QEP could not read saved jobs. Restart QEP and try again.");
  // Also when the row is one the listing would not keep: every row is read and checked.
  EXPECT_EQ(store.list_saved_jobs([](const CollectedJob&) { return false; }).error(),
            "QEP could not read saved jobs. Restart QEP and try again.");
}

TEST(StoreSavedJobs, InsertFailureThatIsNotAConstraint) {
  testing::TempDir temp;
  auto store = open(temp.path());
  // query_only makes every write fail with SQLite's read-only error, a failure that is not a
  // constraint violation, so the insert must report an error and not a duplicate.
  store.connection().exec("PRAGMA query_only = ON");
  ::testing::internal::CaptureStderr();
  // Standard error is captured only around the insert, so the captured text holds just the cause
  // line it writes.
  auto outcome = store.insert_complete_job_classified(job("1", "https://x/1"));
  const std::string cause = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(outcome.has_value());
  // The fixed message is what the caller gets. The SQLite message and extended code 8
  // (SQLITE_READONLY) appear only in the standard-error line checked below.
  EXPECT_EQ(outcome.error(), "QEP could not save this job to local storage. No job was saved.");
  // The page gets the fixed text; the cause is on standard error.
  EXPECT_EQ(cause, std::string(kSaveJobError) +
                       " (cause: attempt to write a readonly database; SQLite extended code 8)\n");
}

TEST(StoreSavedJobs, JsonForms) {
  testing::TempDir temp;
  // The "data" folder has never been opened, yet loading gives an empty list that writes as an
  // empty jobs array.
  auto empty = load_saved_jobs(temp.path() / "data");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*base::json::write_compact(to_json(*empty)), R"({"jobs":[]})");

  // Every optional field is left absent, so each one should come out as null.
  CompleteJob bare;
  bare.source = "seek";
  bare.canonical_url = "https://www.seek.com.au/job/7";
  bare.title = "Nurse";
  // The quotes check that the writer escapes them.
  bare.description = "Care \"well\".";
  {
    // The store is scoped so it is gone before load_saved_jobs opens the folder on its own.
    auto store = open(temp.path() / "data");
    ASSERT_TRUE(store.insert_complete_job_classified(bare));
  }
  auto state = load_saved_jobs(temp.path() / "data");
  ASSERT_TRUE(state.has_value());
  ASSERT_EQ(state->jobs.size(), 1u);
  const auto& saved = state->jobs[0];
  // Keys are camelCase and absent fields are null. The id is 1 for the first row of the new table.
  // The two times are spliced in from the loaded record because they come from the clock.
  EXPECT_EQ(*base::json::write_compact(to_json(*state)),
            R"({"jobs":[{"id":1,"source":"seek","sourceExternalId":null,)"
            R"("canonicalUrl":"https://www.seek.com.au/job/7","title":"Nurse","company":null,)"
            R"("location":null,"employmentType":null,"salary":null,"postedAt":null,)"
            R"("shortDescription":null,"description":"Care \"well\".","createdAt":")" +
                saved.created_at + R"(","updatedAt":")" + saved.updated_at + R"("}]})");
}

// The saved-jobs answer as it was first built, from the records through a JSON tree and the
// lossy writer, and as it is written now straight from the rows.
std::string answer_from_records(const fs::path& folder) {
  // Turns a failure into "failed: " plus its message, so success and failure can both be compared
  // as one string.
  auto state = load_saved_jobs(folder);
  return state ? base::json::write_compact_lossy(to_json(*state)) : "failed: " + state.error();
}
// The same shape for the path that writes JSON straight from the rows.
std::string answer_from_rows(const fs::path& folder) {
  auto written = load_saved_jobs_json(folder);
  return written ? *written : "failed: " + written.error();
}

TEST(StoreSavedJobs, AnswerWrittenFromTheRowsIsTheBytesOfTheRecords) {
  testing::TempDir temp;
  // A folder with no jobs gives the same empty answer the record path gives.
  EXPECT_EQ(answer_from_rows(temp.path()), R"({"jobs":[]})");
  {
    auto store = open(temp.path());
    int n = 0;
    // Each odd text fills every text field of one job, so each column carries it through both
    // writers.
    for (const std::string& text : testing::odd_texts()) {
      CompleteJob odd;
      odd.source = text;
      // The counter suffix keeps the external ids distinct, so the odd jobs are not refused as
      // duplicates of one another.
      odd.external_id = text + std::to_string(++n);
      odd.canonical_url = text;
      odd.title = text;
      odd.company = odd.location = odd.employment_type = odd.salary = odd.posted_date =
          odd.short_description = text;
      odd.description = text;
      ASSERT_TRUE(store.insert_complete_job_classified(odd));
    }
    CompleteJob bare;  // every optional field absent
    bare.source = "seek";
    bare.canonical_url = "https://www.seek.com.au/job/7";
    bare.title = "Nurse";
    bare.description = "Care.";
    ASSERT_TRUE(store.insert_complete_job_classified(bare));
    // Equal creation times keep SQLite's order, the same for both.
    store.connection().exec("UPDATE collected_jobs SET created_at = '2026-01-01T00:00:00.000Z'");
  }
  // Written from the rows after the store above has gone out of scope.
  const std::string answer = answer_from_rows(temp.path());
  // The two paths must agree byte for byte on texts that the lossy writer has to handle.
  EXPECT_EQ(answer, answer_from_records(temp.path()));
  EXPECT_NE(answer.find("\u0000"), std::string::npos);
  // A U+FFFD in the answer shows the lossy replacement took place, and both paths agreed on it
  // above.
  EXPECT_NE(answer.find("\ufffd"), std::string::npos);
  // The bare job's missing external id is written as null, not as an empty string.
  EXPECT_NE(answer.find("\"sourceExternalId\":null"), std::string::npos);

  // A column of the wrong kind fails both the same way.
  raw(temp.path()).exec("UPDATE collected_jobs SET company = X'00' WHERE title = 'Nurse'");
  // One broken column in one row fails the whole answer with kListJobsError.
  EXPECT_EQ(answer_from_rows(temp.path()), "failed: " + std::string(kListJobsError));
  // The record path fails with the same text, so the two strings match on failure as well.
  EXPECT_EQ(answer_from_records(temp.path()), answer_from_rows(temp.path()));
  // A plain file stands where a folder is expected, and loading it must fail with kFolderError.
  std::ofstream(temp.path() / "file") << "x";
  EXPECT_EQ(answer_from_rows(temp.path() / "file"), "failed: " + std::string(kFolderError));
}

TEST(StoreSavedJobs, DescriptionsAreReadAsReadingTheJobReadsThem) {
  testing::TempDir temp;
  auto store = open(temp.path());
  std::vector<std::int64_t> ids;
  for (const std::string& text : testing::odd_texts()) {
    // Each address is made distinct by the count, so jobs without an external id are not refused
    // by the address fallback.
    CompleteJob odd = job(std::nullopt, "https://x/" + std::to_string(ids.size()));
    // An empty odd text is replaced by "x" as the description.
    odd.description = text.empty() ? "x" : text;
    ids.push_back(std::get<Inserted>(*store.insert_complete_job_classified(odd)).job.id);
  }
  // Breaks the salary column of the row with id 2. Only the description is asked for below, yet
  // that row must fail just as reading the whole job does.
  store.connection().exec("UPDATE collected_jobs SET salary = X'00' WHERE id = 2");
  // Built once over the store and then reused for every lookup below.
  SavedJobDescriptions descriptions(store);
  // Each id twice, a missing one and a broken row between them: one statement serves them all.
  for (int round = 0; round < 2; ++round) {
    // Each id is checked against get_saved_job: a matching description where the job reads, and
    // kReadJobError for 999 and for the broken row.
    for (std::int64_t id : {ids[0], std::int64_t{999}, ids[1], ids[2], ids.back()}) {
      auto expected = store.get_saved_job(id);
      auto found = descriptions.description(id);
      ASSERT_EQ(found.has_value(), expected.has_value()) << id;
      if (found) {
        EXPECT_EQ(*found, expected->description) << id;
      } else {
        EXPECT_EQ(found.error(), kReadJobError);
      }
    }
  }
}

// The description of the columns against the table that opening leaves: the same columns in
// the same order, each of the type and nullability that its member reads.
TEST(StoreSavedJobs, ColumnsAreThoseOfTheTable) {
  testing::TempDir temp;
  // Opening creates the table; the store is discarded at once and the file is read directly.
  open(temp.path());
  struct Column {
    std::string name;
    std::string type;
    bool not_null = false;
    bool key = false;
    bool operator==(const Column&) const = default;
  };
  std::vector<Column> table;
  auto db = raw(temp.path());
  SQLite::Statement info(
      db, "SELECT name, type, \"notnull\", pk FROM pragma_table_info('collected_jobs')");
  while (info.executeStep()) {
    table.push_back({info.getColumn(0).getString(), info.getColumn(1).getString(),
                     info.getColumn(2).getInt() != 0, info.getColumn(3).getInt() != 0});
  }
  std::vector<Column> described;
  // Builds the expected row for each described column. The type is INTEGER when the column reads
  // as int64 and TEXT otherwise. NOT NULL is expected only when the value type is plain
  // std::string. The primary key is the column whose written member is a RowId.
  for_each_job_column([&](auto, const auto& column) {
    using Value = ColumnValue<decltype(column)>;
    described.push_back({std::string(column.name),
                         std::is_same_v<Value, std::int64_t> ? "INTEGER" : "TEXT",
                         std::is_same_v<Value, std::string>,
                         std::is_same_v<std::remove_cvref_t<decltype(column.written)>, RowId>});
  });
  // Sizes are checked on their own, and the pairwise loop stops at the shorter list, so a missing
  // or extra column still lets the matching prefix be checked.
  EXPECT_EQ(described.size(), table.size());
  for (std::size_t i = 0; i < std::min(described.size(), table.size()); ++i) {
    EXPECT_EQ(described[i], table[i]) << "column " << i << ": " << described[i].name << " is "
                                      << table[i].name << " in the table";
  }
}

// Each field of a saved job to its own column, back into its own member and out under its own key.
TEST(StoreSavedJobs, EveryFieldTravelsByItsOwnColumnAndKey) {
  testing::TempDir temp;
  // Every field gets a distinct value, so two fields swapped between columns or keys cannot pass
  // unnoticed.
  const CompleteJob input{.source = "v-source",
                          .external_id = "v-external",
                          .canonical_url = "https://www.seek.com.au/job/v-url",
                          .title = "v-title",
                          .company = "v-company",
                          .location = "v-location",
                          .employment_type = "v-type",
                          .salary = "v-salary",
                          .posted_date = "v-posted",
                          .short_description = "v-short",
                          .description = "v-description"};
  CollectedJob saved;
  {
    // Scoped so the store is gone before the file is read directly.
    auto store = open(temp.path());
    auto outcome = store.insert_complete_job_classified(input);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    saved = std::get<Inserted>(*outcome).job;
  }

  {
    auto db = raw(temp.path());
    // Reads the columns by name. The last expression compares the two times in SQL and reads as
    // "1" when they are equal.
    SQLite::Statement row(db,
                          "SELECT source, source_external_id, canonical_url, title, company, "
                          "location, employment_type, salary, posted_at, short_description, "
                          "description, created_at = updated_at FROM collected_jobs");
    ASSERT_TRUE(row.executeStep());
    const std::vector<std::string> stored = {
        "v-source", "v-external",    "https://www.seek.com.au/job/v-url",
        "v-title",  "v-company",     "v-location",
        "v-type",   "v-salary",      "v-posted",
        "v-short",  "v-description", "1"};
    for (int i = 0; i < static_cast<int>(stored.size()); ++i) {
      // The column name in the message shows which field went to the wrong place.
      EXPECT_EQ(row.getColumn(i).getString(), stored[i]) << row.getColumnName(i);
    }
  }

  // The id is 1 as the first row of a new table, and both times equal created_at.
  EXPECT_EQ(saved,
            (CollectedJob{1, "v-source", "v-external", "https://www.seek.com.au/job/v-url",
                          "v-title", "v-company", "v-location", "v-type", "v-salary", "v-posted",
                          "v-short", "v-description", saved.created_at, saved.created_at}));
  const std::string json =
      R"({"jobs":[{"id":1,"source":"v-source","sourceExternalId":"v-external",)"
      R"("canonicalUrl":"https://www.seek.com.au/job/v-url","title":"v-title",)"
      R"("company":"v-company","location":"v-location","employmentType":"v-type",)"
      R"("salary":"v-salary","postedAt":"v-posted","shortDescription":"v-short",)"
      R"("description":"v-description","createdAt":")" +
      saved.created_at + R"(","updatedAt":")" + saved.created_at + R"("}]})";
  // Both the row writer and the record writer must produce this exact text.
  EXPECT_EQ(answer_from_rows(temp.path()), json);
  EXPECT_EQ(answer_from_records(temp.path()), json);
}

TEST(StoreSavedJobs, LoadPassesOpeningTextOn) {
  testing::TempDir temp;
  std::ofstream(temp.path() / "file") << "x";
  // When opening fails, loading returns the opening error text unchanged.
  EXPECT_EQ(load_saved_jobs(temp.path() / "file").error(), kFolderError);
}

}  // namespace
}  // namespace qep::desktop_store
