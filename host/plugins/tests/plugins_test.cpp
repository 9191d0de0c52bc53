/*
 * Tests the plugin layer in two ways. The first calls the opener's scope check directly on a table
 * of addresses. The second builds a whole app with several plugins, drives it through RunningApp
 * and judges it by the lines that reach the page. Each answer line starts with the callback number
 * of its call, and the lines follow call order; an emitted event's line comes before its call's
 * answer.
 */
#include "qep/host/plugins/plugins.hpp"

#include <gtest/gtest.h>

#include "qep/base/result.hpp"
#include "qep/host/testing/running_app.hpp"

namespace qep::host::plugins {
namespace {

using testing::RunningApp;

// Grants every command from every origin, so each call reaches its plugin's own checks; version
// 1.2.3 is what callback 8 answers.
Context allow_all_context() {
  Context context;
  context.config.product_name = "Test";
  context.config.version = "1.2.3";
  context.config.identifier = "test.plugins";
  context.grants = [](std::string_view, const Origin&) -> Result<void> { return {}; };
  return context;
}

TEST(OpenerScope, MatchesTheSerialisedAddressAgainstEachPattern) {
  UrlScope scope{{"https://jobs.example/*", "https://www.jobs.example/*"}};
  struct Case {
    std::string_view url;
    std::optional<std::string_view> opens;
  };
  // The accepted cases show that the serialised form is what gets matched and returned: scheme and
  // host are lowercased, an empty path becomes '/', and a backslash is read as a path separator,
  // so the host stays jobs.example. The refused cases are another scheme, a host that only starts
  // like the pattern's, user info, a port, and text that is no URL.
  for (const auto& c : std::initializer_list<Case>{
           {"https://jobs.example/job/1", "https://jobs.example/job/1"},
           {"HTTPS://WWW.Jobs.Example/a?b#c", "https://www.jobs.example/a?b#c"},
           {"https://jobs.example", "https://jobs.example/"},
           {"https://jobs.example\\@evil.example/", "https://jobs.example/@evil.example/"},
           {"http://jobs.example/job/1", std::nullopt},
           {"https://jobs.example.evil.example/", std::nullopt},
           {"https://user@jobs.example/", std::nullopt},
           {"https://jobs.example:8443/", std::nullopt},
           {"mailto:someone@jobs.example", std::nullopt},
           {"not a url", std::nullopt},
       }) {
    auto decided = check_open_url(scope, c.url);
    if (c.opens) {
      ASSERT_TRUE(decided.has_value()) << c.url;
      EXPECT_EQ(*decided, *c.opens);
    } else {
      ASSERT_FALSE(decided.has_value()) << c.url;
      EXPECT_EQ(decided.error(), "Not allowed to open url " + std::string(c.url));
    }
  }
}

TEST(Plugins, AnswerThroughTheHost) {
  std::vector<std::string> launched;
  Builder builder;
  builder.plugin(event_plugin());
  // The launcher only records addresses, so the last assertion shows which calls got past the
  // checks.
  builder.plugin(opener_plugin(UrlScope{{"https://jobs.example/*"}}, [&](const std::string& url) {
    launched.push_back(url);
    return Result<void>{};
  }));
  builder.plugin(app_plugin());
  builder.plugin(window_plugin());
  // An unavailable group answers with its own error (callback 11), unlike a missing command
  // (callback 12).
  constexpr std::array<std::string_view, 1> kTray{"new"};
  builder.plugin(unavailable_plugin("tray", kTray));
  window_states().update("main", [](WindowState& state) {
    state.title = "Test window";
    state.maximized = true;
  });

  RunningApp app(std::move(builder), allow_all_context());
  // Listen answers with an event id; the first is 1, which the unlisten at callback 3 removes.
  app.call("plugin:event|listen", {{"event", "scan-pipeline-progress"}, {"handler", 4}}, 1);
  app.call("plugin:event|listen", {{"event", "bad name!"}, {"handler", 5}}, 2);
  app.call("plugin:event|unlisten", {{"event", "scan-pipeline-progress"}, {"eventId", 1}}, 3);
  app.call("plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}, 4);
  app.call("plugin:opener|open_url", {{"url", "https://jobs.example/job/123"}}, 5);
  app.call("plugin:opener|open_url", {{"url", "tel:123"}}, 6);
  // A 'with' argument is refused even for an address inside the scope.
  app.call("plugin:opener|open_url", {{"url", "https://jobs.example/x"}, {"with", "firefox"}}, 7);
  app.call("plugin:app|version", Json::object(), 8);
  app.call("plugin:window|is_maximized", Json::object(), 9);
  app.call("plugin:window|title", Json::object(), 10);
  app.call("plugin:tray|new", Json::object(), 11);
  app.call("plugin:window|set_title", Json::object(), 12);
  EXPECT_EQ(app.finish(),
            (std::vector<std::string>{
                "1 ok 1",
                "2 err \"invalid args `event` for command `listen`: Event name must include only "
                "alphanumeric characters, `-`, `/`, `:` and `_`.\"",
                "3 ok null",
                "event ping {\"n\":1}",
                "4 ok null",
                "5 ok null",
                "6 err \"Not allowed to open url tel:123\"",
                "7 err \"Not allowed to open url https://jobs.example/x\"",
                "8 ok \"1.2.3\"",
                "9 ok true",
                "10 ok \"Test window\"",
                "11 err \"plugin:tray|new is not available in QEP Desktop.\"",
                "12 err \"Command plugin:window|set_title not found\"",
            }));
  EXPECT_EQ(launched, std::vector<std::string>{"https://jobs.example/job/123"});
}

}  // namespace
}  // namespace qep::host::plugins
