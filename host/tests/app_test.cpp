/*
 * Tests of the host application build a Builder with handlers, hooks, plugins or managed state,
 * then drive the built app through RunningApp or a HeadlessBackend that records each page message
 * as a line. Calls go in by name with a callback number and an optional origin. Finishing the run
 * returns the recorded lines, such as "1 ok {...}" or "2 err ...", in the order they were sent,
 * and the tests compare them. Other tests check the runtime's blocking jobs and its context
 * thread, and how PathResolver picks the data folder from the environment.
 */
#include "qep/host/app.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "qep/base/result.hpp"
#include "qep/host/runtime.hpp"
#include "qep/host/testing/headless_backend.hpp"
#include "qep/host/testing/running_app.hpp"

namespace qep::host {
namespace {

// Builds a minimal Context with a fixed product name and identifier. The grant check defaults to
// an empty GrantCheck; PluginCallsNeedAGrant passes its own to limit plugin commands by origin.
Context test_context(GrantCheck grants = {}) {
  Context context;
  context.config.product_name = "Test";
  context.config.identifier = "test.host";
  context.grants = std::move(grants);
  return context;
}

using Running = testing::RunningApp;

TEST(HostApp, UnknownNamesAreNotFoundAndHandledNamesAnswerOnce) {
  Builder builder;
  // Returning false for any name other than exactly "echo" makes the app answer "Command <name>
  // not found". The reject after the resolve is dropped, so only the first settle reaches the
  // page, with its keys in insertion order.
  builder.invoke_handler([](AppHandle&, Invocation& invocation) {
    if (invocation.name != "echo") return false;
    invocation.reply.resolve(OrderedJson{{"b", 1}, {"a", 2}});
    invocation.reply.reject("ignored: the reply is spent");
    return true;
  });
  Running running(std::move(builder), test_context());
  running.call("echo", Json::object(), 1);
  // Names are matched exactly, so a change of case or a trailing space is an unknown command.
  running.call("Echo", Json::object(), 2);
  running.call("echo ", Json::object(), 3);
  EXPECT_EQ(running.finish(),
            (std::vector<std::string>{R"(1 ok {"b":1,"a":2})", R"(2 err "Command Echo not found")",
                                      R"(3 err "Command echo  not found")"}));
}

TEST(HostApp, CallsArrivingDuringSetupWaitAndKeepTheirOrder) {
  std::promise<void> release;
  // A shared future lets the setup lambda, which captures it by value, block until the test
  // releases it.
  auto released = release.get_future().share();
  std::atomic<bool> setup_done{false};
  Builder builder;
  builder.setup([released, &setup_done](AppHandle&) -> Result<void> {
    released.wait();
    setup_done = true;
    return {};
  });
  builder.invoke_handler([&setup_done](AppHandle&, Invocation& invocation) {
    invocation.reply.resolve(setup_done.load());
    return true;
  });
  App app = *builder.try_build(test_context());
  std::vector<std::string> lines;
  testing::HeadlessBackend backend([&lines](const PageMessage& message) {
    const auto& answer = std::get<AnswerMessage>(message);
    lines.push_back(std::to_string(answer.callback) + " " + answer.value_json);
  });
  // run blocks on this thread until request_exit. The app, backend and lines must outlive it, so
  // the thread is joined before the checks.
  std::thread loop([&] { app.run(backend, {}); });
  // The loop thread now sits in the setup hook; these calls must wait for it.
  for (std::uint64_t i = 1; i <= 3; ++i) {
    // Each request comes from window "main", local, with callback i. The handler reports whether
    // setup had finished when it ran, so three "true" lines in order show the calls were held
    // until setup returned and then served in arrival order.
    backend.invoke(InvocationRequest{"x", Json::object(), {"main", true}, i});
  }
  release.set_value();
  // Waits for all three answers before asking the loop to exit, so none is cut off by the
  // shutdown.
  backend.host().wait_for_answers();
  backend.request_exit(0);
  loop.join();
  EXPECT_EQ(lines, (std::vector<std::string>{"1 true", "2 true", "3 true"}));
}

TEST(HostApp, EventsOfACommandArriveBeforeItsAnswer) {
  Builder builder;
  builder.invoke_handler([](AppHandle& app, Invocation& invocation) {
    // The invocation is moved into a shared_ptr so its reply outlives the handler. Returning true
    // marks the call handled even though it settles later.
    auto owned = std::make_shared<Invocation>(std::move(invocation));
    spawn_task([app, owned] {
      // The blocking worker emits 50 events before it returns. The task joins it and only then
      // resolves, so every event line must precede the answer.
      auto worker = spawn_blocking([app] {
        for (int i = 0; i < 50; ++i) app.emit("progress", OrderedJson{{"i", i}});
        return 50;
      });
      owned->reply.resolve(*worker.join());
    });
    return true;
  });
  Running running(std::move(builder), test_context());
  running.call("work", Json::object(), 9);
  auto lines = running.finish();
  // Fifty event lines plus the single answer line.
  ASSERT_EQ(lines.size(), 51u);
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(lines[i], "event progress {\"i\":" + std::to_string(i) + "}");
  EXPECT_EQ(lines.back(), "9 ok 50");
}

TEST(HostApp, SigpipeIsIgnoredOnceTheLoopRuns) {
  // A write to a helper that already died must fail with EPIPE, not end the process.
  std::signal(SIGPIPE, SIG_DFL);
  Running running(Builder{}, test_context());
  struct sigaction current {};
  sigaction(SIGPIPE, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
  running.finish();
}

TEST(HostApp, PluginCallsNeedAGrant) {
  // The plugin's commands are reached as "plugin:opener|<command>".
  Plugin opener{"opener", {}, "/* page script */"};
  opener.commands["open_url"] = [](AppHandle&, Invocation& invocation) {
    invocation.reply.resolve(nullptr);
  };
  Builder builder;
  builder.plugin(std::move(opener));
  // Only local calls from window "main" to opener commands are granted; anything else is refused
  // with the key in the message. Call 4 passes the grant but names no registered command, so it is
  // not found; call 5 fails the grant itself.
  auto grants = [](std::string_view key, const Origin& origin) -> Result<void> {
    if (origin.window == "main" && origin.local && key.starts_with("plugin:opener|")) return {};
    return std::unexpected(std::string(key) + " not allowed");
  };
  Running running(std::move(builder), test_context(grants));
  running.call("plugin:opener|open_url", Json::object(), 1);
  // Call 1 uses the default origin and is granted. Call 2 changes only the local flag and call 3
  // only the window, and each change alone is refused.
  running.call("plugin:opener|open_url", Json::object(), 2, {"main", false});
  running.call("plugin:opener|open_url", Json::object(), 3, {"other", true});
  running.call("plugin:opener|reveal", Json::object(), 4);
  running.call("plugin:event|listen", Json::object(), 5);
  EXPECT_EQ(running.finish(),
            (std::vector<std::string>{"1 ok null", R"(2 err "plugin:opener|open_url not allowed")",
                                      R"(3 err "plugin:opener|open_url not allowed")",
                                      R"(4 err "Command plugin:opener|reveal not found")",
                                      R"(5 err "plugin:event|listen not allowed")"}));
}

// Each window's page load gets a number of its own when it commits; the hook sees it and the load
// it replaced on the main thread, and every call carries its load's number to the handler.
TEST(HostApp, PageLoadsAreNumberedAndTheHookSeesTheLoadEachReplaced) {
  std::vector<std::string> hooked;
  std::thread::id hook_thread;
  std::thread::id handler_thread;
  Builder builder;
  // Records the window, the new load's number and the number it replaced. The thread id is kept so
  // it can be compared with the handler's at the end.
  builder.on_page_load([&](AppHandle&, const PageLoad& load) {
    hook_thread = std::this_thread::get_id();
    hooked.push_back(load.window + " " + std::to_string(load.load) + " after " +
                     std::to_string(load.previous));
  });
  builder.invoke_handler([&](AppHandle&, Invocation& invocation) {
    handler_thread = std::this_thread::get_id();
    invocation.reply.resolve(invocation.origin.load);
    return true;
  });
  Running running(std::move(builder), test_context());
  // commit_page returns the committed load's number. Numbers are shared across windows and rise,
  // so "other" falls between the two loads of "main", and each window's first load replaces 0.
  const auto main_first = running.commit_page("main");
  const auto other = running.commit_page("other");
  const auto main_second = running.commit_page("main");
  EXPECT_GT(main_first, 0u);
  EXPECT_LT(main_first, other);
  EXPECT_LT(other, main_second);
  EXPECT_EQ(hooked,
            (std::vector<std::string>{
                "main " + std::to_string(main_first) + " after 0",
                "other " + std::to_string(other) + " after 0",
                "main " + std::to_string(main_second) + " after " + std::to_string(main_first),
            }));
  // The origin's third field carries the load number to the handler, which echoes it back. Call 2
  // uses the default origin, whose load is 0.
  running.call("load", Json::object(), 1, {"main", true, main_second});
  running.call("load", Json::object(), 2);
  EXPECT_EQ(running.finish(), (std::vector<std::string>{
                                  "1 ok " + std::to_string(main_second),
                                  "2 ok 0",
                              }));
  // The hook and the handler ran on the same thread.
  EXPECT_EQ(hook_thread, handler_thread);
}

// A reload asked for runs the hook for the load now shown at once, not at the commit, which waits
// for the old page; until the commit that page is still the window's and its calls are served. A
// second ask is told again and changes nothing of the numbering; the commit is the backstop.
TEST(HostApp, ANewLoadAskedForRunsTheHookForTheLoadThatIsGoingBeforeTheCommit) {
  std::vector<std::string> hooked;
  Builder builder;
  builder.on_page_load([&](AppHandle&, const PageLoad& load) {
    hooked.push_back(load.window + " " + std::to_string(load.load) + " after " +
                     std::to_string(load.previous));
  });
  builder.invoke_handler([](AppHandle&, Invocation& invocation) {
    invocation.reply.resolve(invocation.origin.load);
    return true;
  });
  Running running(std::move(builder), test_context());
  running.ask_new_load("main");  // nothing of the window has committed: nothing is going
  const std::uint64_t first = running.commit_page("main");
  // This ask runs the hook at once, reporting load 0 after first. The call that follows still
  // carries first and is answered, so the old page is served until the commit.
  running.ask_new_load("main");
  running.call("load", Json::object(), 1, {"main", true, first});
  // A second ask runs the hook again with the same pair, 0 after first.
  running.ask_new_load("main");
  const std::uint64_t second = running.commit_page("main");
  const auto line = [](std::uint64_t load, std::uint64_t previous) {
    return "main " + std::to_string(load) + " after " + std::to_string(previous);
  };
  // Four hook runs: the first commit, the two asks, and the second commit. The second commit still
  // reports first as the load it replaced, because the asks took no number.
  EXPECT_EQ(hooked, (std::vector<std::string>{line(first, 0), line(0, first), line(0, first),
                                              line(second, first)}));
  EXPECT_EQ(second, first + 1);  // an ask takes no number
  EXPECT_EQ(running.finish(), (std::vector<std::string>{"1 ok " + std::to_string(first)}));
}

TEST(HostApp, ManagedStateAndBuildChecks) {
  Builder builder;
  // State is looked up by type. The managed string is found, while asking for an int, which was
  // never managed, throws logic_error.
  builder.manage(std::string("held"));
  auto app = builder.try_build(test_context());
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->handle().state<std::string>(), "held");
  EXPECT_THROW(app->handle().state<int>(), std::logic_error);

  Builder twice;
  // plugin returns the builder, so the calls chain. The duplicate name is reported as an error by
  // try_build.
  twice.plugin(Plugin{"opener", {}, {}}).plugin(Plugin{"opener", {}, {}});
  EXPECT_EQ(twice.try_build(test_context()).error(), "plugin opener is registered twice");
}

TEST(HostRuntime, BlockingJoinTellsValueFromAbnormalEnd) {
  // join gives a Result: the value on a normal return, or an error whose what holds the thrown
  // exception's message.
  auto value = spawn_blocking([] { return 42; });
  EXPECT_EQ(*value.join(), 42);
  auto thrown = spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
  auto result = thrown.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().what, "boom");
}

TEST(HostRuntime, ABlockingBodysCapturesAreGoneWhenJoinReturns) {
  // A permit moved into the job must be released before the joiner answers the page, or the
  // page's next request finds the slot still taken. The slow release makes a late one visible.
  for (bool throws : {false, true}) {
    std::atomic<bool> released{false};
    std::shared_ptr<int> held(new int(7), [&released](int* value) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      delete value;
      released = true;
    });
    // The deleter sleeps before it sets released. If the job's captures were destroyed after join
    // returned, released would still be false at the check; both the value path and the throw path
    // are tried.
    auto job = spawn_blocking([held = std::move(held), throws]() -> int {
      if (throws) throw std::runtime_error("boom");
      return *held;
    });
    EXPECT_EQ(job.join().has_value(), !throws);
    EXPECT_TRUE(released.load()) << (throws ? "after a throw" : "after a value");
  }
}

TEST(HostRuntime, ContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  // The lambda reads the stack size of the thread it runs on with the glibc call
  // pthread_getattr_np. The Context it returns comes back unwrapped.
  auto context = build_context_on_thread([&stack]() -> Result<Context> {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    return test_context();
  });
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_EQ(context.config.identifier, "test.host");
}

TEST(HostPaths, DataFolderFollowsXdgThenHome) {
  // The strings are copied now because setenv may invalidate the pointers getenv returned.
  const char* saved_xdg = std::getenv("XDG_DATA_HOME");
  const char* saved_home = std::getenv("HOME");
  std::string xdg = saved_xdg ? saved_xdg : "";
  std::string home = saved_home ? saved_home : "";

  // With no overrides, an absolute XDG_DATA_HOME is used with the identifier appended. A relative
  // one, or none, falls back to HOME/.local/share. With neither variable there is no data folder,
  // yet the resource folder is still found.
  PathResolver resolver("au.example.app", {});
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_DATA_HOME", "/data/xdg", 1);
  EXPECT_EQ(*resolver.app_data_dir(), "/data/xdg/au.example.app");
  setenv("XDG_DATA_HOME", "relative/xdg", 1);
  EXPECT_EQ(*resolver.app_data_dir(), "/home/someone/.local/share/au.example.app");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(*resolver.app_data_dir(), "/home/someone/.local/share/au.example.app");
  unsetenv("HOME");
  EXPECT_FALSE(resolver.app_data_dir().has_value());
  EXPECT_TRUE(resolver.resource_dir().has_value());

  // Overrides take the place of the environment for both folders.
  PathResolver overridden("x", PathOverrides{"/tmp/d", "/tmp/r"});
  EXPECT_EQ(*overridden.app_data_dir(), "/tmp/d");
  EXPECT_EQ(*overridden.resource_dir(), "/tmp/r");

  // Only variables that existed are put back; both are already unset at this point.
  if (saved_xdg) setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  if (saved_home) setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace qep::host
