// Fixture collection runs against the fake browser helper (a real Node.js child process) and a
// real database in a temporary folder.
#include "collection_run.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop_store.hpp"
#include "fake_helper.hpp"
#include "qep/base/result.hpp"
#include "qep/testing/temp_dir.hpp"
#include "recording_event_sink.hpp"

namespace qep::collection_run {
namespace {

using testing::fake_launch;

namespace fs = std::filesystem;

// One compact progress record; an empty text stands for null.
std::string record(std::string_view phase, std::string_view state, std::string_view identity,
                   std::string_view title, std::vector<int> counters) {
  // An empty value becomes the JSON literal null; other values are quoted with no escaping, so
  // they must not hold quotes or backslashes.
  auto text = [](std::string_view value) {
    return value.empty() ? std::string("null") : "\"" + std::string(value) + "\"";
  };
  std::string out = R"({"phase":")" + std::string(phase) + R"(","candidateState":)" + text(state) +
                    R"(,"candidateIdentity":)" + text(identity) + R"(,"candidateTitle":)" +
                    text(title);
  // The six counters in the order the run writes them; counters needs at least six entries or at
  // throws.
  const char* keys[] = {"discovered", "inspected", "saved", "duplicate", "incomplete", "failed"};
  for (int i = 0; i < 6; ++i) {
    out += ",\"" + std::string(keys[i]) + "\":" + std::to_string(counters.at(i));
  }
  return out + "}";
}

// A sink cannot throw into a run: an event that cannot reach the page is the sink's to drop.
static_assert(noexcept(std::declval<EventSink&>().emit("", nlohmann::ordered_json())));

// Each test gets a fresh temporary root with its database folder at root/data. Every fixture read
// goes through runner, which records its argument and runs before_read before starting the real
// fake helper.
class AutoCollectionRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Held in an optional so it is made in SetUp and ended explicitly in TearDown.
    temp.emplace("qep-run");
    root = temp->path();
    folder = root / "data";
  }
  void TearDown() override { temp.reset(); }

  [[nodiscard]] Result<CollectionSummary> run(std::string_view scenario, std::int64_t limit,
                                              EventSink* sink = nullptr) {
    // Progress goes to the fixture's recording sink unless a test passes its own.
    return collect_fixture_run_with_progress_and_cancellation(folder, scenario, limit,
                                                              sink ? *sink : events, stop, runner);
  }

  std::string summary_text(std::string_view scenario, std::int64_t limit) {
    auto summary = run(scenario, limit);
    // An error becomes text, so a failed comparison shows its message.
    if (!summary) return "error: " + summary.error();
    return to_json(*summary).dump();
  }

  std::vector<std::string> payloads() {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events.events()) {
      // Every event the run emits must be named "collection-progress".
      EXPECT_EQ(name, "collection-progress");
      out.push_back(payload.dump());
    }
    return out;
  }

  std::optional<qep::testing::TempDir> temp;
  fs::path root;
  fs::path folder;
  std::atomic<bool> stop{false};
  qep::testing::RecordingEventSink events;
  std::vector<std::string> fixtures_read;
  std::function<void(std::string_view)> before_read;
  helper_runtime::Runner runner = [this](std::string_view operation, std::string_view argument,
                                         std::size_t max_bytes) {
    EXPECT_EQ(operation, "fixture-detail");
    // Each detail read is capped at 327,680 bytes (320 KiB).
    EXPECT_EQ(max_bytes, 327'680u);
    fixtures_read.emplace_back(argument);
    // Runs before the helper starts, with fixtures_read already holding this argument, so a test
    // can set the stop flag during a chosen read.
    if (before_read) before_read(argument);
    return helper_runtime::execute(fake_launch(), operation, argument, max_bytes);
  };
};

TEST_F(AutoCollectionRun, LimitOneEndsAfterTheFirstSavedJob) {
  auto summary = run("limit", 1);
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_EQ(
      to_json(*summary).dump(),
      R"({"requestedLimit":1,"discovered":3,"inspected":1,"saved":1,"duplicate":0,"incomplete":0,"failed":0,"termination":"limitReached","diagnostics":[]})");
  EXPECT_EQ(fixtures_read, std::vector<std::string>{"complete"});
  // Discovered is 3 from startingBrowser on, and inspected turns 1 at the fetching record, before
  // the detail comes back.
  const std::vector<std::string> expected{
      R"({"phase":"authorizing","candidateState":null,"candidateIdentity":null,"candidateTitle":null,"discovered":0,"inspected":0,"saved":0,"duplicate":0,"incomplete":0,"failed":0})",
      record("startingBrowser", "", "", "", {3, 0, 0, 0, 0, 0}),
      record("discovering", "", "", "", {3, 0, 0, 0, 0, 0}),
      R"({"phase":"fetchingDetails","candidateState":"fetching","candidateIdentity":"fixture-1","candidateTitle":null,"discovered":3,"inspected":1,"saved":0,"duplicate":0,"incomplete":0,"failed":0})",
      record("persisting", "pending", "fixture-1", "Senior Data Engineer", {3, 1, 0, 0, 0, 0}),
      R"({"phase":"persisting","candidateState":"saved","candidateIdentity":"fixture-1","candidateTitle":"Senior Data Engineer","discovered":3,"inspected":1,"saved":1,"duplicate":0,"incomplete":0,"failed":0})",
      record("completed", "", "", "", {3, 1, 1, 0, 0, 0}),
  };
  EXPECT_EQ(payloads(), expected);

  // Reopening the store shows the saved job really persisted.
  auto store = desktop_store::DesktopStore::open_in(folder);
  ASSERT_TRUE(store.has_value());
  auto jobs = store->list_saved_jobs();
  ASSERT_TRUE(jobs.has_value());
  ASSERT_EQ(jobs->size(), 1u);
  EXPECT_EQ((*jobs)[0].canonical_url, "https://www.seek.com.au/job/81234567");
}

TEST_F(AutoCollectionRun, ScenariosEndWithTheirCountersAndCategories) {
  struct Case {
    std::string_view scenario;
    std::int64_t limit;
    std::string summary;
  };
  const Case cases[] = {
      {"limit", 50,
       R"({"requestedLimit":50,"discovered":3,"inspected":3,"saved":2,"duplicate":0,"incomplete":1,"failed":0,"termination":"exhausted","diagnostics":["incomplete"]})"},
      {"duplicate", 3,
       R"({"requestedLimit":3,"discovered":3,"inspected":3,"saved":2,"duplicate":1,"incomplete":0,"failed":0,"termination":"exhausted","diagnostics":[]})"},
      // An unknown fixture is a helper failure: counted, categorised, and the run goes on.
      {"partialFailure", 2,
       R"({"requestedLimit":2,"discovered":4,"inspected":4,"saved":2,"duplicate":0,"incomplete":1,"failed":1,"termination":"limitReached","diagnostics":["helperProcessFailure","incomplete"]})"},
      {"accessChallenge", 5,
       R"({"requestedLimit":5,"discovered":3,"inspected":2,"saved":1,"duplicate":0,"incomplete":0,"failed":0,"termination":"accessChallenge","diagnostics":["accessChallenge"]})"},
      {"authenticationRequired", 5,
       R"({"requestedLimit":5,"discovered":3,"inspected":2,"saved":1,"duplicate":0,"incomplete":0,"failed":0,"termination":"authenticationRequired","diagnostics":["authenticationRequired"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    // A folder per scenario gives each case an empty database; sharing one would turn later saves
    // into duplicates.
    folder = root / c.scenario;
    EXPECT_EQ(summary_text(c.scenario, c.limit), c.summary);
  }
}

TEST_F(AutoCollectionRun, JobsAlreadyHeldAreDuplicatesAndDoNotCountTowardTheLimit) {
  ASSERT_TRUE(run("limit", 1).has_value());
  // The first run saved fixture-1, so here it is a duplicate. One more is saved and one is
  // incomplete, and the three candidates run out before two saves, ending as exhausted.
  EXPECT_EQ(
      summary_text("limit", 2),
      R"({"requestedLimit":2,"discovered":3,"inspected":3,"saved":1,"duplicate":1,"incomplete":1,"failed":0,"termination":"exhausted","diagnostics":["incomplete"]})");
}

TEST_F(AutoCollectionRun, AccessChallengeEndsTheRunWithoutReadingFurther) {
  ASSERT_TRUE(run("accessChallenge", 5).has_value());
  // Reading stops at the challenge: record 6 fetches fixture-2, and record 7 completes with no
  // persisting record for it.
  EXPECT_EQ(fixtures_read, (std::vector<std::string>{"complete", "accessChallenge"}));
  const auto records = payloads();
  ASSERT_EQ(records.size(), 8u);
  EXPECT_EQ(records[6], record("fetchingDetails", "fetching", "fixture-2", "", {3, 2, 1, 0, 0, 0}));
  EXPECT_EQ(records[7], record("completed", "", "", "", {3, 2, 1, 0, 0, 0}));
}

TEST_F(AutoCollectionRun, FailuresOfOneCategoryAreListedOnce) {
  // Every read times out: all three candidates fail, yet helperTimeout is listed once.
  runner = [this](std::string_view, std::string_view argument, std::size_t) {
    fixtures_read.emplace_back(argument);
    return Result<std::string>(std::unexpect, std::string(helper_runtime::kTimedOut));
  };
  EXPECT_EQ(
      summary_text("exhausted", 2),
      R"({"requestedLimit":2,"discovered":3,"inspected":3,"saved":0,"duplicate":0,"incomplete":0,"failed":3,"termination":"exhausted","diagnostics":["helperTimeout"]})");
  // Record 4 follows authorizing, startingBrowser, discovering and fetching, and marks fixture-1
  // failed with failed at 1.
  EXPECT_EQ(payloads()[4],
            record("fetchingDetails", "failed", "fixture-1", "", {3, 1, 0, 0, 0, 1}));
}

TEST_F(AutoCollectionRun, RefusedInputsEndAfterTheFailedRecord) {
  struct Case {
    std::string_view scenario;
    std::int64_t limit;
    std::string_view error;
  };
  const Case cases[] = {
      {"limit", 0, "limit: Enter a whole number from 1 to 50."},
      {"limit", 51, "limit: Enter a whole number from 1 to 50."},
      {"limit", -1, "limit: Enter a whole number from 1 to 50."},
      {"nope", 0, "limit: Enter a whole number from 1 to 50."},
      {"Limit", 1, "Choose a supported fixture collection scenario."},
      {"", 50, "Choose a supported fixture collection scenario."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + " " + std::to_string(c.limit));
    qep::testing::RecordingEventSink sink;
    auto summary = run(c.scenario, c.limit, &sink);
    EXPECT_EQ(summary, std::unexpected(std::string(c.error)));
    std::vector<std::string> records;
    for (const auto& [name, payload] : sink.events()) records.push_back(payload.dump());
    EXPECT_EQ(records,
              (std::vector<std::string>{record("authorizing", "", "", "", {0, 0, 0, 0, 0, 0}),
                                        record("failed", "", "", "", {0, 0, 0, 0, 0, 0})}));
  }
  // The folder was never made, so inputs are refused before any database opens or fixture is read.
  EXPECT_FALSE(fs::exists(folder)) << "no database is opened";
  EXPECT_TRUE(fixtures_read.empty());
}

TEST_F(AutoCollectionRun, DatabaseThatCannotOpenFailsWithItsText) {
  std::ofstream(root / "file") << "not a folder";
  folder = root / "file" / "data";
  EXPECT_EQ(run("limit", 1), std::unexpected(std::string(desktop_store::kFolderError)));
  // Discovery has already counted 3 by startingBrowser, but the failed record carries all counters
  // at zero.
  EXPECT_EQ(payloads(),
            (std::vector<std::string>{record("authorizing", "", "", "", {0, 0, 0, 0, 0, 0}),
                                      record("startingBrowser", "", "", "", {3, 0, 0, 0, 0, 0}),
                                      record("failed", "", "", "", {0, 0, 0, 0, 0, 0})}));
  EXPECT_TRUE(fixtures_read.empty());
}

TEST_F(AutoCollectionRun, StopBeforeTheFirstFixtureCancelsTwice) {
  stop = true;
  // Even when stopped before the run, discovery still counts 3. Two cancelling records then come
  // before completed, and nothing is read.
  EXPECT_EQ(
      summary_text("limit", 1),
      R"({"requestedLimit":1,"discovered":3,"inspected":0,"saved":0,"duplicate":0,"incomplete":0,"failed":0,"termination":"cancelled","diagnostics":[]})");
  EXPECT_EQ(payloads(),
            (std::vector<std::string>{record("authorizing", "", "", "", {0, 0, 0, 0, 0, 0}),
                                      record("startingBrowser", "", "", "", {3, 0, 0, 0, 0, 0}),
                                      record("discovering", "", "", "", {3, 0, 0, 0, 0, 0}),
                                      record("cancelling", "", "", "", {3, 0, 0, 0, 0, 0}),
                                      record("cancelling", "", "", "", {3, 0, 0, 0, 0, 0}),
                                      record("completed", "", "", "", {3, 0, 0, 0, 0, 0})}));
  EXPECT_TRUE(fixtures_read.empty());
}

TEST_F(AutoCollectionRun, StopDuringTheLastFixtureStillCancels) {
  before_read = [this](std::string_view) {
    // Size 3 means the third read is starting, so that fixture is still inspected. The run ends
    // cancelled instead of exhausted, with counters 3, 3, 2, 0, 1, 0.
    if (fixtures_read.size() == 3) stop = true;
  };
  EXPECT_EQ(
      summary_text("exhausted", 50),
      R"({"requestedLimit":50,"discovered":3,"inspected":3,"saved":2,"duplicate":0,"incomplete":1,"failed":0,"termination":"cancelled","diagnostics":["incomplete"]})");
  const auto records = payloads();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[records.size() - 2], record("cancelling", "", "", "", {3, 3, 2, 0, 1, 0}));
  EXPECT_EQ(records.back(), record("completed", "", "", "", {3, 3, 2, 0, 1, 0}));
}

}  // namespace
}  // namespace qep::collection_run
