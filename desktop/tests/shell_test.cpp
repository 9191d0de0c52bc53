// The command table and dispatcher, in process on the headless backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <semaphore>
#include <set>
#include <stdexcept>
#include <thread>
#include <variant>

#include "collection_slot.hpp"
#include "commands/app_info.hpp"
#include "commands/collection.hpp"
#include "lib.hpp"
#include "qep/host/testing/running_app.hpp"

namespace qep::desktop {
namespace {

using commands::Kind;
using host::Json;
using host::OrderedJson;

// An application with `table` behind the real dispatcher, its loop on a thread of its own.
class Shell {
 public:
  explicit Shell(std::vector<Command> table)
      : table_(std::move(table)), app_(builder(table_), context()) {}

  // One call; waits for its answer and returns it as "ok <json>" or "err <json>".
  std::string call_payload(std::string name, host::Payload payload) {
    return app_.start(std::move(name), std::move(payload)).get();
  }
  std::string call(std::string name, std::string_view json_text) {
    return call_payload(std::move(name), host::Payload(*host::parse_payload(json_text)));
  }
  // A call of the page load `load` (0: no page load); the future holds its answer.
  std::future<std::string> start(std::string name, std::uint64_t load) {
    return app_.start(std::move(name), host::Payload(Json::object()),
                      host::Origin{"main", true, load});
  }
  // A new page load commits, as after a reload; its number, once the page-load hook has run.
  std::uint64_t commit_page() { return app_.commit_page(); }
  // A new page load is asked for (the window's Reload); the load shown stays until commit_page().
  void ask_new_load() { app_.ask_new_load(); }
  host::AppHandle app() const { return app_.handle(); }
  // What reached the page so far, one line per message (host::testing::RunningApp::lines()).
  std::vector<std::string> lines() const { return app_.lines(); }

 private:
  static host::Builder builder(const std::vector<Command>& table) {
    host::Builder builder;
    builder.manage(collection_slot::CollectionSlot{});
    builder.invoke_handler([&table](host::AppHandle& app, host::Invocation& invocation) {
      return dispatch(command_table(), app, invocation) || dispatch(table, app, invocation);
    });
    builder.on_page_load(on_page_load);
    return builder;
  }
  static host::Context context() {
    host::Context context;
    context.config.identifier = "test.shell";
    return context;
  }

  std::vector<Command> table_;
  host::testing::RunningApp app_;
};

TEST(ShellCommandTable, NamesAreUnique) {
  std::set<std::string_view> names;
  for (const auto& command : command_table()) {
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
  }
  EXPECT_EQ(names.size(), 34u);
}

// The table's own argument lists against the page's payloads: "" means the arguments read.
TEST(ShellCommandTable, ArgumentsOfTheTableReadAsThePageSendsThem) {
  auto read = [](std::string_view name, host::Payload payload) -> std::string {
    for (const auto& command : command_table()) {
      if (command.name != name) continue;
      host::Invocation invocation{std::string(name), std::move(payload), {}, {}};
      auto args = commands::Args::read(invocation, command.args);
      return args ? "" : args.error();
    }
    return "no such command";
  };
  struct Case {
    std::string_view name;
    std::string_view payload;
    std::string expected;
  };
  const Case cases[] = {
      {"scan_saved_job", "{}",
       "invalid args `credential` for command `scan_saved_job`: command scan_saved_job missing "
       "required key credential"},
      {"scan_saved_job",
       R"({"credential":"","jobId":1,"scanAgain":true,"evidenceId":2,"language":"zh-TW"})", ""},
      {"select_job_scan_profile", R"({"id":7})", ""},
      {"select_job_scan_profile", R"({"id":"7"})",
       "invalid args `id` for command `select_job_scan_profile`: invalid type: string \"7\", "
       "expected i64"},
      {"select_job_scan_profile", R"({"id":7.5})",
       "invalid args `id` for command `select_job_scan_profile`: invalid type: floating point "
       "`7.5`, expected i64"},
      {"cleanup_local_reviews", "{}", ""},
      {"cleanup_local_reviews", R"({"reviewId":null})", ""},
      {"saved_job_reviews", R"({"evidenceId":1})", ""},
      {"saved_job_reviews", R"({"evidenceId":1,"credential":null})", ""},
      {"recover_cover_letter", R"({"credential":"c","jobId":1,"evidenceId":2,"language":"x"})", ""},
      {"live_seek_query", R"({"keyword":"k","location":"l","limit":0})", ""},
      {"live_seek_query", R"({"keyword":"k","location":"l","limit":51,"workType":null})", ""},
      {"live_seek_query", R"({"keyword":"k","location":"l","limit":5,"workType":"casual"})",
       "invalid args `workType` for command `live_seek_query`: unknown variant `casual`, "
       "expected `fullTime` or `partTimeCasual`"},
      {"collect_and_scan",
       R"({"credential":"c","maxCredits":-1,"urls":[],"evidenceId":1,"language":"en"})",
       "invalid args `maxCredits` for command `collect_and_scan`: invalid value: integer `-1`, "
       "expected u64"},
      {"collect_and_scan",
       R"({"credential":"c","maxCredits":51,"urls":[],"evidenceId":1,"language":"en"})", ""},
      {"save_job_scan_profile",
       R"({"input":{"name":"n","cv":"c","supplemental":"s","language":"en"}})", ""},
      {"save_job_scan_profile",
       R"({"id":3,"input":{"name":"n","cv":"c","supplemental":"s","language":"en","x":1}})",
       "invalid args `input` for command `save_job_scan_profile`: unknown field `x`, expected "
       "one of `name`, `cv`, `supplemental`, `language`"},
      {"collect_seek_jobs", R"({"urls":[]})", ""},
      {"collect_seek_jobs", R"({"urls":["a",3]})",
       "invalid args `urls` for command `collect_seek_jobs`: invalid type: integer `3`, expected "
       "a string"},
      {"start_job_scan",
       R"({"credential":"c","keyword":"k","location":"l","continuous":false,"expected":[4,"en"]})",
       ""},
      {"job_scan_usage", R"({"credential":"c","cursor":3})",
       "invalid args `cursor` for command `job_scan_usage`: invalid type: integer `3`, expected "
       "a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::string(c.payload));
    EXPECT_EQ(read(c.name, *host::parse_payload(c.payload)), c.expected);
  }
  EXPECT_EQ(read("live_seek_search", host::RawBytes{"x"}),
            "invalid args `url` for command `live_seek_search`: command live_seek_search expected "
            "a value for key url but the IPC call used a bytes payload");
  EXPECT_EQ(read("api_server_health", host::RawBytes{"x"}), "");
}

TEST(ShellDispatch, AppInfoAnswersWhateverThePayload) {
  Shell shell({});
  const std::string info = R"(ok {"name":"QEP Desktop","version":"0.1.0"})";
  EXPECT_EQ(shell.call("app_info", "{}"), info);
  EXPECT_EQ(shell.call("app_info", R"({"x":1})"), info);
  EXPECT_EQ(shell.call("app_info", "[1,2]"), info);
  EXPECT_EQ(shell.call_payload("app_info", host::Payload(host::RawBytes{"\x01"})), info);
  EXPECT_EQ(shell.call("app_info ", "{}"), R"(err "Command app_info  not found")");
}

TEST(ShellDispatch, ABodyThatThrowsAnswersAFixedTextWithoutItsDetails) {
  Shell shell({Command{"test_throws",
                       Runs::main,
                       {},
                       [](commands::Call&) -> commands::Answer {
                         throw std::runtime_error("database disk image is malformed");
                       }},
               Command{"test_throws_task", Runs::task, {}, [](commands::Call&) -> commands::Answer {
                         throw std::runtime_error("SSL peer certificate was not OK");
                       }}});
  const std::string expected =
      R"(err "QEP could not finish this request. Try again, and restart QEP if it keeps failing.")";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(shell.call("test_throws", "{}"), expected);
  // The details go to standard error only, with the command's name.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "QEP could not finish this request. Try again, and restart QEP if it keeps failing. "
            "(cause: command test_throws failed: database disk image is malformed)\n");
  EXPECT_EQ(shell.call("test_throws_task", "{}"), expected);
}

TEST(ShellDispatch, ArgumentsAreReadInTableOrderBeforeTheBodyRuns) {
  std::atomic<int> ran{0};
  auto body = [&ran](commands::Call& call) -> commands::Answer {
    ++ran;
    OrderedJson out;
    out["credential"] = call.args.text("credential");
    out["jobId"] = call.args.integer("jobId");
    out["scanAgain"] = call.args.boolean("scanAgain");
    out["language"] = call.args.word("language");
    return out;
  };
  Shell shell({{"scan_like",
                Runs::task,
                {{"credential", Kind::text},
                 {"jobId", Kind::integer},
                 {"scanAgain", Kind::boolean},
                 {"language", Kind::review_language}},
                body}});
  EXPECT_EQ(shell.call("scan_like", "{}"),
            "err \"invalid args `credential` for command `scan_like`: command scan_like missing "
            "required key credential\"");
  EXPECT_EQ(shell.call("scan_like", R"({"credential":"","jobId":"7"})"),
            "err \"invalid args `jobId` for command `scan_like`: invalid type: string \\\"7\\\", "
            "expected i64\"");
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(shell.call("scan_like",
                       R"({"credential":"","jobId":7,"scanAgain":false,"language":"zh-TW","x":1})"),
            R"(ok {"credential":"","jobId":7,"scanAgain":false,"language":"zh-TW"})");
  EXPECT_EQ(ran.load(), 1);
}

TEST(ShellDispatch, OptionalAndRecordKinds) {
  Shell shell({{"profile_like",
                Runs::main,
                {{"id", Kind::integer, true},
                 {"workType", Kind::work_type, true},
                 {"input", Kind::profile_input}},
                [](commands::Call& call) -> commands::Answer {
                  OrderedJson out;
                  auto id = call.args.optional_integer("id");
                  out["id"] = id ? OrderedJson(*id) : OrderedJson(nullptr);
                  auto work = call.args.optional_word("workType");
                  out["workType"] = work ? OrderedJson(*work) : OrderedJson(nullptr);
                  out["input"] = OrderedJson::parse(call.args.record("input").dump());
                  return out;
                }}});
  EXPECT_EQ(
      shell.call("profile_like", R"({"id":null,"input":["n","c","s","en"]})"),
      R"(ok {"id":null,"workType":null,"input":{"cv":"c","language":"en","name":"n","supplemental":"s"}})");
  EXPECT_EQ(shell.call("profile_like", R"({"workType":"casual","input":["n","c","s","en"]})"),
            "err \"invalid args `workType` for command `profile_like`: unknown variant `casual`, "
            "expected `fullTime` or `partTimeCasual`\"");
  EXPECT_EQ(
      shell.call("profile_like",
                 R"({"input":{"name":"n","cv":"c","supplemental":"s","language":"en","extra":1}})"),
      "err \"invalid args `input` for command `profile_like`: unknown field `extra`, expected "
      "one of `name`, `cv`, `supplemental`, `language`\"");
}

TEST(ShellDispatch, CancelCollectionSetsTheRunningOperationsFlag) {
  Shell shell({});
  EXPECT_EQ(shell.call("cancel_collection", "{}"),
            R"(err "QEP has no active collection to cancel.")");
  auto permit = shell.app().state<collection_slot::CollectionSlot>().acquire();
  ASSERT_TRUE(permit.has_value());
  EXPECT_EQ(shell.call_payload("cancel_collection", host::Payload(host::RawBytes{"x"})), "ok null");
  EXPECT_TRUE(permit->stop_requested());
}

TEST(ShellDispatch, TaskCommandsRunOffTheMainThreadAndAlongsideEachOther) {
  std::promise<void> first_started;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> started{0};
  Shell shell({{"slow", Runs::task, {}, [&](commands::Call&) -> commands::Answer {
                  if (++started == 1) {
                    first_started.set_value();
                    released.wait();
                  }
                  return OrderedJson("done");
                }}});
  auto slow = std::async(std::launch::async, [&] { return shell.call("slow", "{}"); });
  first_started.get_future().wait();
  // The main thread is free while the first task waits: other calls are answered.
  EXPECT_EQ(shell.call("slow", "{}"), R"(ok "done")");
  EXPECT_EQ(shell.call("cancel_collection", "{}"),
            R"(err "QEP has no active collection to cancel.")");
  release.set_value();
  EXPECT_EQ(slow.get(), R"(ok "done")");
}

// Takes the slot for the page load that called it (through `slot`, as the commands do), says so,
// holds it until let go, and answers whether its operation was stopped by then.
struct SlotHolder {
  std::string_view name = "hold_slot";
  collection_slot::CollectionSlot (*slot)(const commands::Call&) = commands::page_owned_slot;
  std::counting_semaphore<> taken{0};
  std::counting_semaphore<> go{0};

  Command command() {
    return {name, Runs::task, {}, [this](commands::Call& call) -> commands::Answer {
              auto permit = slot(call).acquire();
              if (!permit) return std::unexpected(std::move(permit.error()));
              taken.release();
              go.acquire();
              return OrderedJson(permit->stop_requested());
            }};
  }
  // Runs one call of `load` to its answer, with `meanwhile` run while it holds the slot.
  std::string hold(Shell& shell, std::uint64_t load, const std::function<void()>& meanwhile) {
    auto answer = shell.start(std::string(name), load);
    taken.acquire();
    meanwhile();
    go.release();
    return answer.get();
  }
};

TEST(ShellPageLoads, ANewLoadStopsWhatTheLoadBeforeItStartedWhicheverComesFirst) {
  SlotHolder holder;
  Shell shell({holder.command()});
  const auto first = shell.commit_page();
  std::uint64_t second = 0;
  // Taken, then the page reloads.
  EXPECT_EQ(holder.hold(shell, first, [&] { second = shell.commit_page(); }), "ok true");
  EXPECT_NE(second, first);
  // The new load's own calls run on.
  EXPECT_EQ(holder.hold(shell, second, [] {}), "ok false");
  // A call of the first load that reaches the slot only now is stopped at once.
  EXPECT_EQ(holder.hold(shell, first, [] {}), "ok true");
  // Calls of no page load (the harness) outlive every load.
  EXPECT_EQ(holder.hold(shell, 0, [&] { shell.commit_page(); }), "ok false");
  EXPECT_FALSE(shell.app().state<collection_slot::CollectionSlot>().busy());
}

const std::string kTold = "event " + std::string(commands::kReplacedLoadWorkEnded) + " null";

std::size_t told(const std::vector<std::string>& lines) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), kTold));
}

// A new page may have read the store while work of the load it replaced was still writing: that
// work tells every page when it has ended, whether the reload stopped it or not. Work of the load
// on show, and of no load, tells nothing: its own page reads again after it anyway.
TEST(ShellPageLoads, WorkOfAReplacedLoadTellsThePagesOnceItHasEnded) {
  SlotHolder stoppable;
  SlotHolder going_on{.name = "hold_started_slot", .slot = commands::page_started_slot};
  Shell shell({stoppable.command(), going_on.command()});
  const auto first = shell.commit_page();
  std::uint64_t second = 0;
  EXPECT_EQ(stoppable.hold(shell, first,
                           [&] {
                             second = shell.commit_page();
                             EXPECT_EQ(told(shell.lines()), 0u);  // still running
                           }),
            "ok true");
  // Told once the permit has gone, before the work's own answer.
  const auto lines = shell.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], kTold);
  EXPECT_TRUE(lines[1].ends_with(" ok true")) << lines[1];

  EXPECT_EQ(stoppable.hold(shell, second, [] {}), "ok false");
  EXPECT_EQ(going_on.hold(shell, 0, [&] { shell.commit_page(); }), "ok false");
  EXPECT_EQ(told(shell.lines()), 1u);
  // A single scan or recovery is not stopped by a reload, and still tells its end; so does a call
  // of the replaced load that reaches the slot only after the reload.
  EXPECT_EQ(going_on.hold(shell, second, [&] { shell.commit_page(); }), "ok false");
  EXPECT_EQ(going_on.hold(shell, first, [] {}), "ok false");
  EXPECT_EQ(stoppable.hold(shell, first, [] {}), "ok true");
  EXPECT_EQ(told(shell.lines()), 4u);
  EXPECT_FALSE(shell.app().state<collection_slot::CollectionSlot>().busy());
}

// A reload asked for stops the shown load's work at once, though its page stays until the commit;
// what that page starts meanwhile starts stopped. Asked again, then committed, nothing is stopped
// or told twice: each operation tells its end once, before its answer.
TEST(ShellPageLoads, AReloadAskedForStopsTheShownLoadsWorkBeforeTheCommit) {
  SlotHolder holder;
  Shell shell({holder.command()});
  const auto first = shell.commit_page();
  EXPECT_EQ(holder.hold(shell, first, [&] { shell.ask_new_load(); }), "ok true");
  EXPECT_EQ(holder.hold(shell, first, [&] { shell.ask_new_load(); }), "ok true");
  EXPECT_EQ(holder.hold(shell, first, [&] { shell.commit_page(); }), "ok true");
  const auto lines = shell.lines();
  ASSERT_EQ(lines.size(), 6u);
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    EXPECT_EQ(lines[i], kTold);
    EXPECT_TRUE(lines[i + 1].ends_with(" ok true")) << lines[i + 1];
  }
  EXPECT_FALSE(shell.app().state<collection_slot::CollectionSlot>().busy());
}

}  // namespace
}  // namespace qep::desktop
