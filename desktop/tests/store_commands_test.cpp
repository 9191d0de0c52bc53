// The local store commands and the review clean-up, driven through the real command table and
// dispatcher on the headless backend, against a real database in a temp folder and the fake
// browser helper.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "collection_slot.hpp"
#include "command_shell.hpp"
#include "desktop_store.hpp"
#include "fixture_detail.hpp"
#include "fixture_search.hpp"
#include "helper_runtime.hpp"
#include "job_reviews/review_store.hpp"
#include "job_scan_profiles.hpp"
#include "lib.hpp"
#include "local_storage.hpp"
#include "packaged_runtime.hpp"
#include "saved_job.hpp"
#include "test_support.hpp"

namespace qep {
namespace {

namespace fs = std::filesystem;
using host::OrderedJson;

using testing::err;
using testing::NoDataFolder;
using testing::result_with;
using testing::TempDir;
using testing::use_fake_helper;
using Shell = testing::CommandShell;
// A data folder with the shell over it, and direct access to its database for setting up rows.
class CmdStore : public ::testing::Test {
 protected:
  // Both the shell and every helper below work in this folder, so rows written directly and rows
  // written by commands end up in one database.
  fs::path data() const { return temp_.path() / "data"; }
  // Opens the review store afresh on each call, so it sees whatever the commands have written
  // since the last call.
  job_reviews::JobReviews reviews() { return *job_reviews::JobReviews::open_in(data()); }

  // Saves the job straight through the desktop store rather than through a command, titled
  // "Developer " plus the external id; the returned job carries the id the commands expect.
  desktop_store::CollectedJob add_job(const std::string& external_id) {
    auto store = desktop_store::DesktopStore::open_in(data());
    return testing::save_job(*store,
                             testing::seek_job(external_id, {.title = "Developer " + external_id}));
  }
  // Saves the profile through the command, then builds the snapshot from the same CV, an empty
  // supplemental text, English and the evidence id the command answered, so that the snapshot
  // matches the stored profile.
  job_scan_profiles::CandidateSnapshot add_profile() {
    auto profile = shell_.value(
        "save_job_scan_profile",
        R"({"input":{"name":"Dev","cv":"Ten years of C++.","supplemental":"","language":"en"}})");
    return {"Ten years of C++.", "", profile["evidenceId"].get<std::int64_t>(),
            contract::ReviewLanguage::en};
  }
  // Starts a pending scan operation for the pair and returns its key; on failure the expectation
  // is recorded and an empty key is returned, so the test goes on instead of stopping.
  std::string prepare(const desktop_store::CollectedJob& job,
                      const job_scan_profiles::CandidateSnapshot& snapshot) {
    auto prepared = reviews().prepare(job, snapshot);
    EXPECT_TRUE(prepared.has_value()) << prepared.error();
    return prepared ? prepared->operation_key : "";
  }
  // Prepares a scan and saves a score-40 result under its key, returning the review id, or 0 after
  // a recorded failure.
  std::int64_t add_review(const desktop_store::CollectedJob& job,
                          const job_scan_profiles::CandidateSnapshot& snapshot) {
    auto saved = reviews().save(prepare(job, snapshot), result_with(40));
    EXPECT_TRUE(saved.has_value()) << saved.error();
    return saved ? saved->id : 0;
  }
  // Opens the database file anew for each query and reads the first column of the first row as an
  // integer; this serves both COUNT(*) and single stored values such as the protected flag.
  std::int64_t count(const std::string& sql) {
    SQLite::Database db((data() / "qep.sqlite3").string());
    return db.execAndGet(sql).getInt64();
  }

  // Declared before shell_, so the folder exists when shell_'s initializer reads temp_.path();
  // reordering these members would break that.
  TempDir temp_;
  Shell shell_{temp_.path() / "data"};
};

// Each case names a command, its payload and the exact answer text expected on a store that
// nothing has written to yet.
TEST_F(CmdStore, FirstStartAnswersTheEmptyStore) {
  struct Case {
    const char* command;
    const char* payload;
    const char* answer;
  };
  // Order matters at the end: consent reads false, giving it twice answers null both times, and
  // only then does it read true.
  const Case cases[] = {
      {"saved_jobs", "{}", R"(ok {"jobs":[]})"},
      {"ai_transfer_consent", "{}", "ok false"},
      {"job_scan_profiles", "{}", R"(ok {"profiles":[],"selectedId":null})"},
      {"pending_job_scans", "{}", "ok []"},
      {"job_review_history", R"({"jobId":1,"evidenceId":1})", "ok []"},
      {"saved_cover_letters", R"({"jobId":1})", "ok []"},
      {"give_ai_transfer_consent", "{}", "ok null"},
      {"give_ai_transfer_consent", "{}", "ok null"},
      {"ai_transfer_consent", "{}", "ok true"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell_.call(c.command, c.payload), c.answer) << c.command;
  }
  // The command's usage must equal the one computed directly from the folder, and after the calls
  // above the folder is no longer empty.
  auto usage = shell_.value("local_storage_usage");
  EXPECT_EQ(usage.dump(), local_storage::to_json(*local_storage::usage(data())).dump());
  EXPECT_GT(usage["bytes"].get<std::uint64_t>(), 0u);
}

// The name is trimmed from "  Dev  " to "Dev", while the language code is kept as given.
TEST_F(CmdStore, ProfilesAreSavedSelectedAndArchived) {
  auto saved = shell_.value(
      "save_job_scan_profile",
      R"({"input":{"name":"  Dev  ","cv":"CV","supplemental":"","language":"zh-TW"}})");
  EXPECT_EQ(saved["name"], "Dev");
  EXPECT_EQ(saved["language"], "zh-TW");
  // Turned into text so it can be spliced into the JSON payloads below.
  const auto id = std::to_string(saved["id"].get<std::int64_t>());
  const std::string ok_null = "ok null";
  struct Case {
    const char* command;
    std::string payload;
    std::string answer;
  };
  // These run in order and each depends on the state the last one left: a blank name is refused,
  // and id 999 is unknown to save, select and archive. The real profile can be selected, then
  // archived, and once archived it can no longer be selected until it is restored.
  const Case cases[] = {
      {"save_job_scan_profile",
       R"({"input":{"name":" ","cv":"CV","supplemental":"","language":"en"}})",
       err(job_scan_profiles::kNameError)},
      {"save_job_scan_profile",
       R"({"id":999,"input":{"name":"N","cv":"CV","supplemental":"","language":"en"}})",
       err(job_scan_profiles::kMissingProfile)},
      {"select_job_scan_profile", R"({"id":999})", err(job_scan_profiles::kChooseActive)},
      {"select_job_scan_profile", R"({"id":)" + id + "}", ok_null},
      {"archive_job_scan_profile", R"({"id":)" + id + R"(,"archived":true})", ok_null},
      {"select_job_scan_profile", R"({"id":)" + id + "}", err(job_scan_profiles::kChooseActive)},
      {"archive_job_scan_profile", R"({"id":)" + id + R"(,"archived":false})", ok_null},
      {"archive_job_scan_profile", R"({"id":999,"archived":true})",
       err(job_scan_profiles::kMissingProfile)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell_.call(c.command, c.payload), c.answer) << c.command << " " << c.payload;
  }
  // Archiving the selected profile cleared the selection; restoring it does not select it.
  auto state = shell_.value("job_scan_profiles");
  EXPECT_TRUE(state["selectedId"].is_null());
  // The refused saves added nothing, so the single profile is the one saved above.
  ASSERT_EQ(state["profiles"].size(), 1u);
  EXPECT_EQ(state["profiles"][0]["archived"], false);
}

TEST_F(CmdStore, ProtectionIsStoredPerJob) {
  // Protecting a job that is not in the store fails with the read error and writes no row.
  EXPECT_EQ(shell_.call("protect_job_reviews", R"({"jobId":42,"protected":true})"),
            err(desktop_store::kReadJobError));
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_protection"), 0);
  const auto job = std::to_string(add_job("1").id);
  EXPECT_EQ(shell_.call("protect_job_reviews", R"({"jobId":)" + job + R"(,"protected":true})"),
            "ok null");
  // Here count reads the stored value of the protected column itself, which is 1 after protecting.
  EXPECT_EQ(count("SELECT protected FROM job_protection WHERE job_id=" + job), 1);
  EXPECT_EQ(shell_.call("protect_job_reviews", R"({"jobId":)" + job + R"(,"protected":false})"),
            "ok null");
  // Unprotecting updates the same row rather than adding one, so one row remains and it has
  // protected=0.
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_protection WHERE protected=0"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_protection"), 1);
}

TEST_F(CmdStore, PendingScansAndTheReviewHistoryOfOneJob) {
  const auto job = add_job("1");
  const auto snapshot = add_profile();
  const std::string key = prepare(job, snapshot);
  // The answer lists [key, flag] pairs; the flag is true while the scan's request is still kept.
  EXPECT_EQ(shell_.call("pending_job_scans"), R"(ok [[")" + key + R"(",true]])");
  // An open empties the request of a pending scan 30 minutes old.
  {
    // Opened for writing to move created_at back by 1800 seconds, which is 30 minutes; the block
    // closes the connection before the next command.
    SQLite::Database db((data() / "qep.sqlite3").string(), SQLite::OPEN_READWRITE);
    db.exec("UPDATE scan_operations SET created_at=created_at-1800");
  }
  EXPECT_EQ(shell_.call("pending_job_scans"), R"(ok [[")" + key + R"(",false]])");

  // Marking the operation failed clears it from the pending list, so the next prepare of the same
  // pair goes ahead.
  ASSERT_TRUE(reviews().mark_failed(key).has_value());
  // A later scan of the pair is saved; its history has that one review, unjudged.
  const auto review = add_review(job, snapshot);
  // A JSON fragment, "jobId":N,"evidenceId":M, reused for the history payloads.
  const auto ids = "\"jobId\":" + std::to_string(job.id) +
                   ",\"evidenceId\":" + std::to_string(snapshot.evidence_id);
  auto history = shell_.value("job_review_history", "{" + ids + "}");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["id"], review);
  EXPECT_EQ(history[0]["validity"], OrderedJson::array());
  EXPECT_TRUE(history[0]["metadataNotice"].is_null());
  EXPECT_EQ(history[0]["reusable"], false);
  // Asking about an evidence id with no reviews answers an empty list, not an error.
  EXPECT_EQ(shell_.call("job_review_history",
                        R"({"jobId":)" + std::to_string(job.id) + R"(,"evidenceId":999})"),
            "ok []");
}

// Each command's answer is compared with the fixture library's own result for the same scenario;
// for "error" both must fail with the same text.
TEST_F(CmdStore, FixtureScenariosAreRunAndSaved) {
  use_fake_helper();
  // Without the fake helper (QEP_SOURCE_DIR names the source tree) there is nothing to compare.
  const auto cards = fixture_search::search_fixture("cards");
  ASSERT_TRUE(cards.has_value()) << cards.error();
  const auto detail = fixture_detail::fetch_fixture_detail("complete");
  ASSERT_TRUE(detail.has_value()) << detail.error();
  const auto failing = fixture_search::search_fixture("error");
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(shell_.call("fixture_search", R"({"scenario":"cards"})"),
            "ok " + fixture_search::to_json(*cards).dump());
  EXPECT_EQ(shell_.call("fixture_search", R"({"scenario":"error"})"), err(failing.error()));
  EXPECT_EQ(shell_.call("fixture_detail", R"({"scenario":"complete"})"),
            "ok " + fixture_detail::to_json(*detail).dump());

  auto saved = shell_.value("save_fixture_job", R"({"scenario":"complete"})");
  EXPECT_EQ(saved["kind"], "saved");
  EXPECT_EQ(saved["job"]["title"], "Senior Data Engineer");
  EXPECT_EQ(shell_.value("saved_jobs")["jobs"][0]["id"], saved["job"]["id"]);
  // A second save of the same scenario is refused with the save error, and no second job is added.
  EXPECT_EQ(shell_.call("save_fixture_job", R"({"scenario":"complete"})"),
            err(desktop_store::kSaveJobError));
  // A scenario lacking a description is not an error: it answers notSaved, with the reason inside
  // the outcome.
  EXPECT_EQ(
      shell_.call("save_fixture_job", R"({"scenario":"missingDescription"})"),
      R"(ok {"kind":"notSaved","outcome":{"kind":"incomplete","reason":"missingDescription"}})");

  auto readiness = shell_.value("browser_readiness");
  // Only the presence of the three keys is checked, since their values depend on the machine.
  for (const char* key : {"node", "helper", "chromium"}) EXPECT_TRUE(readiness.contains(key));
}

TEST_F(CmdStore, AScenarioWithNulReachesNoHelper) {
  use_fake_helper();
  // The fake helper, when started, writes to this log, so the file's existence shows whether any
  // helper ran.
  const fs::path log = temp_.path() / "helper-runs.log";
  testing::ScopedEnv logged("QEP_FAKE_HELPER_LOG", log.string());
  // The helper would see only "complete" and save its job.
  EXPECT_EQ(shell_.call("save_fixture_job", R"({"scenario":"complete\u0000--evil"})"),
            err(helper_runtime::kStartFailed));
  EXPECT_EQ(shell_.call("fixture_detail", R"({"scenario":"complete\u0000--evil"})"),
            err(helper_runtime::kStartFailed));
  EXPECT_EQ(shell_.call("fixture_search", R"({"scenario":"cards\u0000--evil"})"),
            err(helper_runtime::kStartFailed));
  // None of the three calls with a NUL started a helper, and nothing was saved.
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(shell_.value("saved_jobs")["jobs"], OrderedJson::array());
  // The same command without the NUL runs the helper, which the log shows.
  EXPECT_EQ(shell_.value("save_fixture_job", R"({"scenario":"complete"})")["kind"], "saved");
  EXPECT_TRUE(fs::exists(log));
}

TEST(CmdStoreFolder, AnUnresolvableDataFolderIsReportedInEachCommandsWords) {
  // With HOME and XDG_DATA_HOME unset for this scope, the data folder cannot be found.
  NoDataFolder unset;
  Shell shell(std::nullopt);
  // saved_jobs and save_fixture_job add the restart advice; every other command uses the plain
  // text. Case keeps references to these strings, which outlive the array.
  const std::string restart =
      "QEP could not find its local data folder. Restart QEP and try again.";
  const std::string plain = "QEP could not find its local data folder.";
  struct Case {
    const char* command;
    const char* payload;
    const std::string& text;
  };
  const Case cases[] = {
      {"saved_jobs", "{}", restart},
      {"save_fixture_job", R"({"scenario":"complete"})", restart},
      {"job_scan_profiles", "{}", plain},
      {"save_job_scan_profile",
       R"({"input":{"name":"N","cv":"CV","supplemental":"","language":"en"}})", plain},
      {"select_job_scan_profile", R"({"id":1})", plain},
      {"archive_job_scan_profile", R"({"id":1,"archived":true})", plain},
      {"pending_job_scans", "{}", plain},
      {"job_review_history", R"({"jobId":1,"evidenceId":1})", plain},
      {"ai_transfer_consent", "{}", plain},
      {"give_ai_transfer_consent", "{}", plain},
      {"local_storage_usage", "{}", plain},
      {"protect_job_reviews", R"({"jobId":1,"protected":true})", plain},
      {"saved_cover_letters", R"({"jobId":1})", plain},
      {"cleanup_local_reviews", "{}", plain},
  };
  for (const auto& c : cases) EXPECT_EQ(shell.call(c.command, c.payload), err(c.text)) << c.command;
  // The clean-up took the slot before it looked for the folder, and gave it back.
  EXPECT_FALSE(shell.slot().busy());
}

using CmdCleanup = CmdStore;

TEST_F(CmdCleanup, BulkCleanUpWithNothingToDeleteStillMeasures) {
  // A null reviewId asks for a bulk clean-up; with nothing to delete it removes 0 and still
  // reports the current usage.
  auto result = shell_.value("cleanup_local_reviews", R"({"reviewId":null})");
  EXPECT_EQ(result["removed"], 0);
  EXPECT_EQ(result["usage"].dump(), local_storage::to_json(*local_storage::usage(data())).dump());
  EXPECT_FALSE(shell_.slot().busy());
}

TEST_F(CmdCleanup, OneReviewIsDeletedOnlyWithoutAPendingScanOfItsPair) {
  const auto job = add_job("1");
  const auto snapshot = add_profile();
  const auto review = add_review(job, snapshot);
  const std::string again = prepare(job, snapshot);  // a new scan of the same pair, pending
  const std::string payload = R"({"reviewId":)" + std::to_string(review) + "}";
  // While a scan of the same job and profile is pending, deleting the review is refused and the
  // row stays.
  EXPECT_EQ(shell_.call("cleanup_local_reviews", payload), err(local_storage::kPendingScan));
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_reviews"), 1);

  // Once that scan is marked failed, the review is removed, and the failed operation is gone too,
  // so no scan operations remain.
  ASSERT_TRUE(reviews().mark_failed(again).has_value());
  EXPECT_EQ(shell_.value("cleanup_local_reviews", payload)["removed"], 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_reviews"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM scan_operations"), 0);
  // Deleting the same review again reports that it is gone.
  EXPECT_EQ(shell_.call("cleanup_local_reviews", payload), err(local_storage::kReviewGone));
  EXPECT_FALSE(shell_.slot().busy());
}

TEST_F(CmdCleanup, IsRefusedWhileAnotherOperationHoldsTheSlot) {
  const auto review = add_review(add_job("1"), add_profile());
  {
    // The acquired slot is held until this block ends; destroying it releases the slot for the
    // call after the block.
    auto running = shell_.slot().acquire();
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(
        shell_.call("cleanup_local_reviews", R"({"reviewId":)" + std::to_string(review) + "}"),
        err("QEP is already collecting jobs. Wait for the current run to finish."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM job_reviews"), 1);
  }
  // With the slot free, the same request now removes the one review.
  EXPECT_EQ(shell_.value("cleanup_local_reviews",
                         R"({"reviewId":)" + std::to_string(review) + "}")["removed"],
            1);
}

}  // namespace
}  // namespace qep
