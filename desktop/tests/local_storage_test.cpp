/*
 * Tests two things: measuring the local data folder as a byte count with a warning flag, and
 * cleanup, which deletes reviews together with their finished scan operations and then reports the
 * removed count and the usage after it runs. The StoreCleanup fixture opens a real store, keeps
 * its raw connection, and seeds four jobs and two evidence rows. review() inserts a completed
 * operation plus a review for a job and evidence pair, and the tests then compare what remains.
 * Permission and privilege cases run in a forked child through as_unprivileged_user.
 */
#include "local_storage.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "desktop_store.hpp"
#include "qep/testing/temp_dir.hpp"
#include "writer_cuts_in.hpp"

namespace qep::local_storage {
namespace {

namespace fs = std::filesystem;

// Writes exactly size bytes, so the expected totals can be worked out by hand.
void write_bytes(const fs::path& file, std::size_t size) {
  std::ofstream(file, std::ios::binary) << std::string(size, 'x');
}

// The match level follows the score: 80 and above is strong_match, 60 to 79 is potential_match,
// and anything lower is low_match; for example 70 gives potential_match.
std::string result_json(int score) {
  const char* level = score >= 80 ? "strong_match" : score >= 60 ? "potential_match" : "low_match";
  return std::string(R"({"promptVersion":"p1","configuredModel":"m","review":{"score":)") +
         std::to_string(score) +
         R"(,"summary":"Fits.","keyRequirements":[],"matches":[],"gaps":[],"unknowns":[]},)"
         R"("matchLevel":")" +
         level + R"(","model":"m"})";
}

// Expected total 123 is the 100-byte file plus the 23-byte nested one. The 5000 bytes reached
// through either symlink are not counted, and the socket is skipped.
TEST(StoreStorageUsage, CountsRegularFilesOnlyWithoutFollowingLinks) {
  testing::TempDir temp;
  write_bytes(temp.path() / "a", 100);
  fs::create_directories(temp.path() / "nested" / "deeper");
  write_bytes(temp.path() / "nested" / "deeper" / "b", 23);
  testing::TempDir outside;
  write_bytes(outside.path() / "big", 5000);
  fs::create_symlink(outside.path() / "big", temp.path() / "link-to-file");
  fs::create_directory_symlink(outside.path(), temp.path() / "link-to-folder");
  // A socket is neither a file nor a folder.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (temp.path() / "s").string();
  // A path too long for sun_path skips the bind; the socket is then never created and the total is
  // unchanged.
  if (socket_path.size() < sizeof(address.sun_path)) {
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  }
  ::close(fd);

  // measure returns the raw count; usage adds the warning flag, which is false at 123 bytes.
  EXPECT_EQ(measure(temp.path()), 123u);
  EXPECT_EQ(usage(temp.path()), (StorageUsage{123, false}));
}

TEST(StoreStorageUsage, WarningAboveOneBillionBytes) {
  testing::TempDir temp;
  // Sparse files: the size counts, not the blocks.
  const fs::path file = temp.path() / "sparse";
  std::ofstream(file).close();
  // Exactly one billion bytes still gives no warning; the flag needs strictly more.
  fs::resize_file(file, 1'000'000'000);
  EXPECT_EQ(usage(temp.path()), (StorageUsage{1'000'000'000, false}));
  fs::resize_file(file, 1'000'000'001);
  EXPECT_EQ(usage(temp.path()), (StorageUsage{1'000'000'001, true}));
  EXPECT_EQ(*base::json::write_compact(to_json(*usage(temp.path()))),
            R"({"bytes":1000000001,"warning":true})");
}

// Runs `body` in a forked child as an unprivileged user (dropping to "nobody" when running as
// root, as CI does) and returns its exit status: 0 when every check held, else the number of the
// first that did not; -1 when the child could not run or drop its privileges.
int as_unprivileged_user(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Supplementary groups are cleared and the gid is changed before the uid, because after setuid
    // the process can no longer change its groups or gid.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(255);
    }
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  // 255 is kept for a failed privilege drop, so a check numbered 255 would also be read as -1.
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

TEST(StoreStorageUsage, UnreadableFolderFails) {
  testing::TempDir temp;
  auto missing = usage(temp.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "Could not measure QEP local storage. Check folder permissions and retry.");
  // The missing-folder text equals kUsageError, which the child process compares against below.
  EXPECT_EQ(usage(temp.path() / "missing").error(), kUsageError);

  // A sub-folder that cannot be listed fails the whole measurement; its readable sibling
  // measures fine for the same user.
  const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                    fs::perms::others_read | fs::perms::others_exec;
  for (const char* folder : {"readable/inner", "locked/inner"}) {
    fs::create_directories(temp.path() / folder);
    write_bytes(temp.path() / folder / "file", 10);
  }
  for (const char* folder : {"", "readable", "readable/inner", "locked"}) {
    fs::permissions(temp.path() / folder, open);
  }
  fs::permissions(temp.path() / "readable/inner/file",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // With no permissions, locked/inner cannot be listed by a non-owner; root could still list it,
  // which is why the check drops privileges.
  fs::permissions(temp.path() / "locked/inner", fs::perms::none);
  const int failed_check = as_unprivileged_user([&] {
    // readable/inner/file is read-only, but its 10 bytes are still counted because listing the
    // folder is all the measurement needs.
    if (usage(temp.path() / "readable") != StorageUsage{10, false}) return 1;
    auto locked = usage(temp.path() / "locked");
    if (locked.has_value() || locked.error() != kUsageError) return 2;
    return 0;
  });
  EXPECT_EQ(failed_check, 0);
  // Restores the owner's access so the temporary folder can be deleted afterwards.
  fs::permissions(temp.path() / "locked/inner", fs::perms::owner_all);
}

// Jobs 1..4, evidence 1 and 2, and reviews arranged per test.
class StoreCleanup : public ::testing::Test {
 protected:
  // The store object is released into a plain connection that the tests keep open for seeding and
  // inspecting rows.
  void SetUp() override {
    auto store = desktop_store::DesktopStore::open_in(temp_.path());
    ASSERT_TRUE(store.has_value()) << store.error();
    db_.emplace(std::move(*store).release());
    db_->exec(
        "INSERT INTO collected_jobs (source, source_external_id, canonical_url, title, "
        "description, created_at, updated_at) VALUES "
        "('seek', '1', 'https://x/1', 't', 'd', 'c', 'c'), "
        "('seek', '2', 'https://x/2', 't', 'd', 'c', 'c'), "
        "('seek', '3', 'https://x/3', 't', 'd', 'c', 'c'), "
        "('seek', '4', 'https://x/4', 't', 'd', 'c', 'c');"
        "INSERT INTO candidate_evidence (cv, supplemental, content_hash) VALUES "
        "('CV one', '', 'h1'), ('CV two', '', 'h2');");
  }

  // Inserts a scan operation for a pair; created_at is fixed at 0.
  void operation(const std::string& key, int job, int evidence, const std::string& status) {
    SQLite::Statement insert(*db_,
                             "INSERT INTO scan_operations (operation_key, job_id, evidence_id, "
                             "request, status, created_at) VALUES (?1, ?2, ?3, '', ?4, 0)");
    insert.bind(1, key);
    insert.bind(2, job);
    insert.bind(3, evidence);
    insert.bind(4, status);
    insert.exec();
  }

  // Every review gets its own completed operation keyed "k" plus the review id, inserted first
  // because the review row names that key.
  void review(int id, int job, int evidence, int score) {
    const std::string key = "k" + std::to_string(id);
    operation(key, job, evidence, "complete");
    SQLite::Statement insert(*db_, "INSERT INTO job_reviews VALUES (?1, ?2, ?3, ?4, ?5)");
    insert.bind(1, id);
    insert.bind(2, job);
    insert.bind(3, evidence);
    insert.bind(4, key);
    insert.bind(5, result_json(score));
    insert.exec();
  }

  // Returns the column's values sorted and joined with commas, or an empty string when the table
  // is empty (COALESCE covers the NULL from group_concat).
  std::string remaining(const char* table, const char* column) {
    return db_
        ->execAndGet(std::string("SELECT COALESCE(group_concat(") + column + ", ','), '') FROM " +
                     "(SELECT " + column + " FROM " + table + " ORDER BY 1)")
        .getString();
  }

  testing::TempDir temp_;
  std::optional<SQLite::Database> db_;
};

// Only review 4 qualifies for removal. Job 1 is protected, so 1 and 7 stay. Job 2 scores 70 for
// evidence 2, which keeps 2 and 3. Job 3 with evidence 2 has a pending scan, so 5 stays. Job 4
// scores 85, so 6 stays, even though its protection row has protected = 0.
TEST_F(StoreCleanup, BulkKeepsProtectedShortlistedAndBusyPairs) {
  review(1, 1, 1, 30);  // job 1: protected
  db_->exec("INSERT INTO job_protection (job_id) VALUES (1)");
  review(2, 2, 1, 30);  // job 2: low for evidence 1, potential for evidence 2: shortlisted
  review(3, 2, 2, 70);
  review(4, 3, 1, 30);  // job 3: low everywhere, but evidence 2 has a pending scan
  review(5, 3, 2, 30);
  operation("busy", 3, 2, "pending");
  review(6, 4, 1, 85);  // job 4: strong only for evidence 1, unprotected row present
  db_->exec("INSERT INTO job_protection (job_id, protected) VALUES (4, 0)");
  review(7, 1, 2, 10);  // more of the protected job
  operation("failed-3-1", 3, 1, "failed");

  // nullopt asks for bulk clean-up, while an id asks for one review's pair.
  auto result = cleanup(temp_.path(), std::nullopt);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->removed, 1u);
  // k4 and failed-3-1 both belong to the removed pair (job 3, evidence 1), so both go; busy stays
  // pending.
  EXPECT_EQ(remaining("job_reviews", "id"), "1,2,3,5,6,7");
  // The deleted review's pair loses its finished operations, failed ones included.
  EXPECT_EQ(remaining("scan_operations", "operation_key"), "busy,k1,k2,k3,k5,k6,k7");
  // The usage in the result matches a fresh measurement taken after the clean-up.
  EXPECT_EQ(result->usage, *usage(temp_.path()));
}

TEST_F(StoreCleanup, BulkWithNothingToDeleteStillCompactsAndMeasures) {
  auto result = cleanup(temp_.path(), std::nullopt);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->removed, 0u);
  EXPECT_GT(result->usage.bytes, 0u);
  // The JSON keys are removed and usage, with usage nested as bytes and warning.
  EXPECT_EQ(*base::json::write_compact(to_json(*result)), R"({"removed":0,"usage":{"bytes":)" +
                                                              std::to_string(result->usage.bytes) +
                                                              R"(,"warning":false}})");
}

// Asking for review 2 removes every review of pair (1, 1), reviews 1 and 2, despite job 1's
// protection and review 1's score of 90; review 3 belongs to another evidence row and stays.
TEST_F(StoreCleanup, OneReviewTakesItsWholePairEvenWhenProtected) {
  review(1, 1, 1, 90);
  review(2, 1, 1, 30);  // an older database may hold two reviews of one pair
  review(3, 1, 2, 30);
  db_->exec("INSERT INTO job_protection (job_id) VALUES (1)");
  auto result = cleanup(temp_.path(), 2);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->removed, 2u);
  EXPECT_EQ(remaining("job_reviews", "id"), "3");
  EXPECT_EQ(remaining("scan_operations", "operation_key"), "k3");
}

// A pending scan on the pair refuses the single delete and keeps the review. An unknown id and id
// 0 both give kReviewGone.
TEST_F(StoreCleanup, OneReviewRefusals) {
  review(1, 1, 1, 30);
  operation("busy", 1, 1, "pending");
  EXPECT_EQ(cleanup(temp_.path(), 1).error(),
            "Resolve the pending Scan before deleting this result.");
  EXPECT_EQ(remaining("job_reviews", "id"), "1");
  EXPECT_EQ(cleanup(temp_.path(), 99).error(), "Review is no longer available.");
  EXPECT_EQ(cleanup(temp_.path(), 0).error(), kReviewGone);
}

TEST_F(StoreCleanup, HoldsTheWriteLockFromItsFirstRead) {
  review(1, 1, 1, 30);
  review(2, 2, 1, 30);
  // Another open writing between the clean-up's reads and its first delete cannot fail it.
  testing::WriterCutsIn writer(temp_.path() / "qep.sqlite3");
  ASSERT_TRUE(writer.ready());
  // One run by id (review 1), then one bulk run that removes review 2; each must succeed while the
  // other writer is present.
  for (const std::optional<std::int64_t> review_id : {std::optional<std::int64_t>(1), {}}) {
    auto result = cleanup(temp_.path(), review_id);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->removed, 1u);
  }
  EXPECT_FALSE(writer.cut_in());
  EXPECT_EQ(remaining("job_reviews", "id"), "");
}

TEST_F(StoreCleanup, DatabaseFailureRollsEverythingBack) {
  review(1, 1, 1, 30);
  review(2, 2, 1, 30);
  // A review whose operation went missing fails half-way through the deletions.
  db_->exec(
      "PRAGMA foreign_keys = OFF;"
      "INSERT INTO job_reviews VALUES (3, 3, 1, 'ghost', '" +
      result_json(30) + "');");
  auto result = cleanup(temp_.path(), std::nullopt);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Could not clean local Reviews. Existing data remains available; retry after active "
            "work finishes.");
  // All three reviews and both operations survive, so the deletions already done for reviews 1 and
  // 2 were rolled back.
  EXPECT_EQ(remaining("job_reviews", "id"), "1,2,3");
  EXPECT_EQ(remaining("scan_operations", "operation_key"), "k1,k2");
}

TEST_F(StoreCleanup, CompactionShrinksTheFileAndSecureDeleteWipesTheText) {
  // Three reviews each carry a 200000-byte marker, about 600 KB in total, so the shrink below half
  // the size can only come from compaction.
  const std::string marker = "UNIQUE-MARKER-" + std::string(200000, 'z');
  for (int id = 1; id <= 3; ++id) review(id, id, 1, 30);
  db_->exec("UPDATE job_reviews SET result = json_set(result, '$.review.summary', '" + marker +
            "')");
  // Closes the fixture's connection so the file size is read with no other connection open.
  db_.reset();
  const auto before = fs::file_size(temp_.path() / "qep.sqlite3");
  auto result = cleanup(temp_.path(), std::nullopt);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->removed, 3u);
  EXPECT_LT(fs::file_size(temp_.path() / "qep.sqlite3"), before / 2);
  std::ifstream file(temp_.path() / "qep.sqlite3", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), {});
  // No copy of the marker may remain anywhere in the file's bytes, not even in freed pages.
  EXPECT_EQ(bytes.find("UNIQUE-MARKER-"), std::string::npos);
}

TEST(StoreCleanupOpening, PassesOpeningTextOn) {
  testing::TempDir temp;
  std::ofstream(temp.path() / "file") << "x";
  // An unusable folder returns the store's folder error text unchanged.
  EXPECT_EQ(cleanup(temp.path() / "file", std::nullopt).error(), desktop_store::kFolderError);
}

}  // namespace
}  // namespace qep::local_storage
