// The search and collection commands, driven through the real command table and dispatcher on
// the headless backend, against the fake browser helper and a real database in a temp folder.
#include "commands/search_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "collection_run.hpp"
#include "collection_slot.hpp"
#include "command_shell.hpp"
#include "desktop_store.hpp"
#include "fixture_search.hpp"
#include "lib.hpp"
#include "local_storage.hpp"
#include "packaged_runtime.hpp"
#include "seek_collection.hpp"
#include "seek_source.hpp"
#include "source_throttle.hpp"

namespace qep {
namespace {

namespace fs = std::filesystem;
using host::OrderedJson;

using testing::err;
using testing::kBusy;
using testing::NoDataFolder;
using testing::TempDir;
using testing::use_fake_helper;
using Shell = testing::CommandShell;
// Each test gets a fresh temporary folder, and the shell keeps its data in a "data" folder beneath
// it. The shell records events across every call in a test, so counts taken late in a test include
// earlier calls.
class CmdSearch : public ::testing::Test {
 protected:
  // Runs before every test so that each command reaches the fake helper rather than a real browser
  // helper.
  void SetUp() override { use_fake_helper(); }
  std::size_t event_count() const { return shell_.events().size(); }

  // Declared before shell_ on purpose: members are built in declaration order, and shell_'s
  // initializer reads temp_.path().
  TempDir temp_;
  Shell shell_{temp_.path() / "data"};
};

// Each field error comes back as the command's error answer, and the slot is checked after every
// case to show that even a rejected job gives it back. The limit is checked before the other
// fields: the blank keyword with limit 0 reports the keyword, but a search address with limit 0
// reports the limit. Limits 0, 51 and -1 are all out of range, and a valid workType does not
// rescue 51. The address errors are produced by prepare_direct_search itself, so the test does not
// copy their text.
TEST_F(CmdSearch, FieldsAreCheckedInTheJobAndTheSlotIsFreeAfterwards) {
  struct Case {
    const char* command;
    const char* payload;
    std::string text;
  };
  const std::string limit(seek_source::kLimitOutOfRange);
  const Case cases[] = {
      {"live_seek_query", R"({"keyword":"   ","location":"","limit":0})",
       "keyword: Enter a keyword."},
      {"live_seek_query", R"({"keyword":"k","location":"","limit":0})", limit},
      {"live_seek_query", R"({"keyword":"k","location":"","limit":51,"workType":"fullTime"})",
       limit},
      {"live_seek_query", R"({"keyword":"k","location":"","limit":-1})", limit},
      {"live_seek_search", R"({"url":"nope","limit":0})", limit},
      {"live_seek_search", R"({"url":"nope","limit":50})",
       seek_source::prepare_direct_search("nope", 50).error()},
      {"live_seek_search", R"({"url":"https://example.com/jobs","limit":5})",
       seek_source::prepare_direct_search("https://example.com/jobs", 5).error()},
      {"collect_fixture_run", R"({"scenario":"exhausted","limit":51})", limit},
      {"collect_fixture_run", R"({"scenario":"nope","limit":5})",
       std::string(collection_run::kUnsupportedScenario)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell_.call(c.command, c.payload), err(c.text)) << c.command << c.payload;
    EXPECT_FALSE(shell_.slot().busy());
  }
  // Case 5 ("nope" with limit 50) has a valid limit. Its "url: " prefix shows that the error comes
  // from the address check and not from the limit check.
  EXPECT_TRUE(cases[5].text.starts_with("url: "));
}

TEST_F(CmdSearch, EveryCommandIsRefusedWhileAnotherOperationRuns) {
  // The test holds the permit itself, so every command below finds the slot taken.
  auto running = shell_.slot().acquire();
  ASSERT_TRUE(running.has_value());
  const std::pair<const char*, const char*> calls[] = {
      {"live_seek_query", R"({"keyword":" ","location":"","limit":0})"},
      {"live_seek_search", R"({"url":"nope","limit":0})"},
      {"collect_seek_jobs", R"({"urls":[]})"},
      {"collect_fixture_run", R"({"scenario":"exhausted","limit":1})"},
  };
  for (const auto& [command, payload] : calls) {
    EXPECT_EQ(shell_.call(command, payload), err(kBusy)) << command;
  }
  // Refused commands send no event, and refusing them does not set the holder's stop flag.
  EXPECT_EQ(event_count(), 0u);
  EXPECT_FALSE(running->stop_requested());
  // Once the permit is dropped, the same command that was just refused runs and answers an empty
  // list.
  running = std::unexpected(std::string());  // releases it
  EXPECT_EQ(shell_.call("collect_seek_jobs", R"({"urls":[]})"), "ok []");
}

// A blocking job that throws before its work, as a job does that ends abnormally.
host::BlockingJob<commands::Answer> start_broken_job(
    std::move_only_function<commands::Answer()> work) {
  // The captured work is never called. The job throws at once, so each command sees its job end by
  // an exception instead of an answer.
  return host::spawn_blocking([work = std::move(work)]() mutable -> commands::Answer {
    throw std::runtime_error("the job broke");
  });
}

// The program's command table with the four commands' blocking jobs started by `start`.
std::vector<desktop::Command> table_starting_jobs_with(commands::StartJob start) {
  using Body = commands::Answer (*)(commands::Call&, const commands::StartJob&);
  // Command names paired with their bodies. Each body takes the StartJob that launches its
  // blocking work.
  const std::pair<std::string_view, Body> bodies[] = {
      {"live_seek_query", commands::live_seek_query},
      {"live_seek_search", commands::live_seek_search},
      {"collect_seek_jobs", commands::collect_seek_jobs},
      {"collect_fixture_run", commands::collect_fixture_run},
  };
  // The test starts from the program's own table, so every other command keeps its shipped body.
  auto table = desktop::command_table();
  for (auto& command : table) {
    for (const auto& [name, body] : bodies) {
      if (command.name == name) {
        // Only the four named commands are rewrapped. `start` is captured by value, so the new
        // body does not depend on the argument's lifetime.
        command.body = [body, start](commands::Call& call) { return body(call, start); };
      }
    }
  }
  return table;
}

// Each command answers a thrown job with its own text; the fixture run also asks for a restart.
// The slot is free after every case.
TEST_F(CmdSearch, AJobThatEndsAbnormallyAnswersItsCommandsTextAndFreesTheSlot) {
  struct Case {
    const char* command;
    const char* payload;
    const char* text;
  };
  const Case cases[] = {
      {"live_seek_query", R"({"keyword":"k","location":"","limit":1})",
       "QEP search worker failed. Try again."},
      {"live_seek_search", R"({"url":"https://www.seek.com.au/jobs","limit":1})",
       "QEP search worker failed. Try again."},
      {"collect_seek_jobs", R"({"urls":[]})", "QEP JD collection worker failed. Try again."},
      {"collect_fixture_run", R"({"scenario":"exhausted","limit":1})",
       "QEP collection worker failed. Restart QEP and try again."},
  };
  // This second shell uses the same data folder as shell_, but its table starts jobs that always
  // throw.
  Shell broken(temp_.path() / "data", "test.commands", table_starting_jobs_with(start_broken_job));
  for (const auto& c : cases) {
    EXPECT_EQ(broken.call(c.command, c.payload), err(c.text)) << c.command;
    EXPECT_FALSE(broken.slot().busy()) << c.command;
  }
  // A job that breaks before its work sends no progress event.
  EXPECT_TRUE(broken.events().empty());
  // The program's own table runs the same commands to their end.
  EXPECT_EQ(shell_.call("collect_seek_jobs", R"({"urls":[]})"), "ok []");
}

// Reads the built program's bytes and looks for the names and message of the test-only broken job.
// If none of them is found, the program does not contain that job.
TEST(CmdSearchProgram, CarriesNoWayToBreakItsJobs) {
  // Only the test's table starts jobs that break; the program has no switch for it.
  std::ifstream in(QEP_DESKTOP_PATH, std::ios::binary);
  // QEP_DESKTOP_PATH points at the built program; the test cannot run until that program exists.
  ASSERT_TRUE(in.good()) << "build qep-desktop first";
  const std::string program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GT(program.size(), 0u);
  for (const char* trace : {"blocking_job_probe", "start_broken_job", "the job broke"}) {
    EXPECT_EQ(program.find(trace), std::string::npos) << trace;
  }
}

// `unset` stays alive until the end of the test, and the shell gets no data folder. Each
// collection command reports the missing folder in its own words, leaves the slot free and sends
// no event.
TEST_F(CmdSearch, CollectionsReportAnUnresolvableDataFolderInTheirOwnWords) {
  NoDataFolder unset;
  Shell shell(std::nullopt);
  EXPECT_EQ(shell.call("collect_seek_jobs", R"({"urls":[]})"),
            err("QEP could not find its local data folder."));
  EXPECT_FALSE(shell.slot().busy());
  EXPECT_EQ(shell.call("collect_fixture_run", R"({"scenario":"exhausted","limit":5})"),
            err("QEP could not find its local data folder. Restart QEP and try again."));
  EXPECT_FALSE(shell.slot().busy());
  EXPECT_TRUE(shell.events().empty());
}

// A limit of 50 is the top accepted value, and a null workType is accepted. Live searches answer
// their page directly and send no progress event.
TEST_F(CmdSearch, LiveSearchesAnswerTheResultPage) {
  auto page = shell_.value("live_seek_query",
                           R"({"keyword":"default","location":"","limit":50,"workType":null})");
  EXPECT_EQ(page["outcome"]["kind"], "searchCards");
  EXPECT_FALSE(page["outcome"]["cards"].empty());
  EXPECT_FALSE(shell_.slot().busy());
  page = shell_.value("live_seek_search",
                      R"({"url":"https://www.seek.com.au/jobs?keywords=default","limit":1})");
  EXPECT_EQ(page["outcome"]["kind"], "searchCards");
  EXPECT_EQ(event_count(), 0u);
}

// The loop builds a list of 51 entries, "u","u",…: the `i ?` test leaves out the comma before the
// first one. One address over the limit is refused, and an empty list answers "ok []" without
// events.
TEST_F(CmdSearch, CollectSeekJobsSendsOneEventPerHandledAddress) {
  std::string many = "[";
  for (int i = 0; i < 51; ++i) many += std::string(i ? "," : "") + "\"u\"";
  EXPECT_EQ(shell_.call("collect_seek_jobs", R"({"urls":)" + many + "]}"),
            err(seek_collection::kTooManyAddresses));
  EXPECT_EQ(shell_.call("collect_seek_jobs", R"({"urls":[]})"), "ok []");
  EXPECT_EQ(event_count(), 0u);

  const std::string url = "https://www.seek.com.au/job/81234567";
  // The same address sent twice gives one record and one event. The event's payload is the record
  // itself.
  auto handled = shell_.value("collect_seek_jobs", R"({"urls":[")" + url + R"(",")" + url + "\"]}");
  ASSERT_EQ(handled.size(), 1u);  // the collector skips the repeated address
  EXPECT_EQ(handled[0]["url"], url);
  EXPECT_EQ(handled[0]["outcome"]["kind"], "saved");
  const auto events = shell_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "seek-collection-progress");
  EXPECT_EQ(OrderedJson::parse(events[0].second), handled[0]);
  EXPECT_FALSE(shell_.slot().busy());
}

// The collector watches the permit's own flag: a cancel, which lands long before the pacing lets
// the second address go, ends the run before that address and the answer is still a list.
TEST_F(CmdSearch, CancelEndsTheCollectionBeforeTheNextAddress) {
  const std::string first = "https://www.seek.com.au/job/81234567";
  const std::string second = "https://www.seek.com.au/job/81234568";
  // The collection runs on another thread so that this thread can cancel it while it is in
  // progress.
  auto answer = std::async(std::launch::async, [&] {
    return shell_.call("collect_seek_jobs", R"({"urls":[")" + first + R"(",")" + second + "\"]}");
  });
  // Waits up to about 2000 one-millisecond sleeps for the job to take the slot. After that, the
  // cancel is sent anyway.
  for (int i = 0; i < 2000 && !shell_.slot().busy(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The cancel itself answers "ok null"; the collection still answers with its list.
  ASSERT_EQ(shell_.call("cancel_collection"), "ok null");
  const std::string text = answer.get();
  ASSERT_TRUE(text.starts_with("ok ")) << text;
  const auto handled = OrderedJson::parse(text.substr(3));
  // Depending on when the cancel lands, no address or only the first one has been handled. Either
  // way each record sent exactly one event.
  ASSERT_LE(handled.size(), 1u);
  if (!handled.empty()) {
    EXPECT_EQ(handled[0]["url"], first);
  }
  EXPECT_EQ(event_count(), handled.size());
  EXPECT_FALSE(shell_.slot().busy());
}

// A call of a page load that a reload has replaced (its message was on its way when the new load
// committed) takes the slot stopped: no job page is read and nothing is saved.
TEST_F(CmdSearch, ACallOfAReplacedPageLoadStopsAtOnce) {
  // Two page loads are committed; `replaced` is the older one, so calls started under it are
  // treated as stale.
  const auto replaced = shell_.commit_page();
  const auto current = shell_.commit_page();
  const fs::path log = temp_.path() / "helper-runs.jsonl";
  // With this variable set, any helper run would write this log. The file's absence checked below
  // proves that no helper ran.
  testing::ScopedEnv logged("QEP_FAKE_HELPER_LOG", log.string());
  const std::string stopped[] = {std::string(source_throttle::kStoppedBeforeWork),
                                 std::string(source_throttle::kStoppedDuringWait)};
  for (const auto* search : {R"({"keyword":"k","location":"","limit":5})",
                             R"({"url":"https://www.seek.com.au/jobs?keywords=k","limit":5})"}) {
    // Index 2 of the payload is the first letter of its first key: 'k' in {"keyword"… and 'u' in
    // {"url"…. The 'k' picks the query command.
    const auto command = search[2] == 'k' ? "live_seek_query" : "live_seek_search";
    const auto answer = shell_.start(command, search, replaced).get();
    // The stop can be seen before the work starts or during the pacing wait, so either stop text
    // is accepted.
    EXPECT_TRUE(answer == err(stopped[0]) || answer == err(stopped[1])) << command << answer;
  }
  const std::string job = R"({"urls":["https://www.seek.com.au/job/81234567"]})";
  // A stale collection does not fail; it answers an empty list.
  EXPECT_EQ(shell_.start("collect_seek_jobs", job, replaced).get(), "ok []");
  auto fixture =
      shell_.start("collect_fixture_run", R"({"scenario":"exhausted","limit":5})", replaced);
  // substr(3) drops the "ok " prefix in front of the JSON.
  const auto summary = OrderedJson::parse(fixture.get().substr(3));
  EXPECT_EQ(summary["termination"], "cancelled");
  EXPECT_EQ(summary["saved"], 0);
  EXPECT_FALSE(fs::exists(log));
  EXPECT_FALSE(shell_.slot().busy());

  // The page load now shown collects as ever.
  const auto handled =
      OrderedJson::parse(shell_.start("collect_seek_jobs", job, current).get().substr(3));
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0]["outcome"]["kind"], "saved");
}

// The exhausted scenario stops at 2 saved jobs although the limit is 5. The summary is answered
// only after the progress events, and the last event already reports the final count.
TEST_F(CmdSearch, FixtureRunAnswersItsSummaryAfterItsProgressEvents) {
  auto summary = shell_.value("collect_fixture_run", R"({"scenario":"exhausted","limit":5})");
  EXPECT_EQ(summary["requestedLimit"], 5);
  EXPECT_EQ(summary["termination"], "exhausted");
  EXPECT_EQ(summary["saved"], 2);
  const auto events = shell_.events();
  ASSERT_GE(events.size(), 2u);
  for (const auto& [name, payload] : events) EXPECT_EQ(name, "collection-progress");
  EXPECT_EQ(OrderedJson::parse(events.back().second)["saved"], 2);
  EXPECT_FALSE(shell_.slot().busy());
}

}  // namespace
}  // namespace qep
