/*
 * Checks the desktop app's fixed configuration: its version string and package identity, its one
 * window and embedded start page, the table of plugin command grants, the origin checks for plugin
 * and own commands, and the url scope for opening links. The last case adds the plugins and a
 * command handler to a host builder and runs calls through a running app built from the same
 * context. It then compares each call's reply, in call-id order, with what the grant and scope
 * checks predict. It also checks that only the allowed call reached the launcher.
 */
#include "app_config.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "qep/base/result.hpp"
#include "qep/host/testing/running_app.hpp"

namespace qep::app_config {
namespace {

// The version constant must parse as semantic version 0.1.3 and match the version the built
// context reports. The window, its size and the read-only command list are pinned, so changing any
// of them means editing this test.
TEST(AppConfig, IdentityAndWindow) {
  auto version = parse_version(kVersion);
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(*version, (SemanticVersion{0, 1, 3}));
  auto info = package_info();
  EXPECT_EQ(info.name, "QEP Desktop");
  EXPECT_EQ(info.package_name, "qep-desktop");
  EXPECT_EQ(info.authors, "QEP");

  auto context = build_context();
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(context->config.product_name, "QEP Desktop");
  EXPECT_EQ(context->config.version, "0.1.3");
  ASSERT_EQ(context->config.windows.size(), 1u);
  const auto& window = context->config.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "QEP Desktop");
  EXPECT_EQ(window.width, 1280);
  EXPECT_EQ(window.height, 900);
  EXPECT_TRUE(window.resizable);
  EXPECT_EQ(context->config.read_only_commands,
            (std::vector<std::string>{"saved_jobs", "saved_job_reviews"}));

  // Asset keys carry a leading slash; the bare file name finds nothing, as the last check shows.
  auto page = context->assets("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->mime_type, "text/html");
  EXPECT_TRUE(page->bytes.starts_with("<!doctype html>\n<html lang=\"en\">"));
  EXPECT_FALSE(context->assets("index.html").has_value());
}

// The good cases include pre-release and build suffixes. The bad ones cover missing or extra
// parts, a leading zero, a non-digit, a prefix, an empty suffix after '-' or '+', leading space
// and an empty part.
TEST(AppConfig, SemanticVersions) {
  for (std::string_view good : {"0.1.3", "10.20.30", "1.0.0-alpha.1", "1.0.0+build.5"}) {
    EXPECT_TRUE(parse_version(good).has_value()) << good;
  }
  for (std::string_view bad :
       {"", "0.1", "0.1.3.4", "01.1.3", "0.1.x", "v0.1.3", "0.1.3-", "0.1.3+", " 0.1.3", "0..3"}) {
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
  }
}

// The table size and the count of distinct keys are both 93, so no command key appears twice.
TEST(AppConfig, GrantTableHoldsExactlyTheDefaultSetsAndTheOpener) {
  const auto& table = grant_table();
  EXPECT_EQ(table.size(), 93u);
  std::set<std::string> keys;
  std::map<std::string, int> per_group;
  for (const auto& grant : table) {
    keys.insert(grant.command_key);
    // Keys have the form plugin:<group>|<command>. The group is the text between the
    // seven-character 'plugin:' prefix and the bar, so 'plugin:window|close' counts under
    // 'window'.
    auto bar = grant.command_key.find('|');
    ASSERT_TRUE(grant.command_key.starts_with("plugin:"));
    ++per_group[grant.command_key.substr(7, bar - 7)];
    EXPECT_EQ(grant.window, "main");
    EXPECT_TRUE(grant.local_only);
    // Only the opener's open_url grant carries a scope; every other grant has none.
    EXPECT_EQ(grant.scope.has_value(), grant.command_key == "plugin:opener|open_url");
  }
  EXPECT_EQ(keys.size(), 93u);
  // The group counts add up to the table size: 8+4+5+22+1+8+1+12+4+28 = 93.
  EXPECT_EQ(per_group, (std::map<std::string, int>{{"app", 8},
                                                   {"event", 4},
                                                   {"image", 5},
                                                   {"menu", 22},
                                                   {"opener", 1},
                                                   {"path", 8},
                                                   {"resources", 1},
                                                   {"tray", 12},
                                                   {"webview", 4},
                                                   {"window", 28}}));
  // Commands that change the window or open local paths must stay out of the table.
  for (std::string_view denied :
       {"plugin:window|set_title", "plugin:window|close", "plugin:window|set_size",
        "plugin:window|hide", "plugin:opener|open_path", "plugin:opener|reveal_item_in_dir"}) {
    EXPECT_FALSE(keys.contains(std::string(denied))) << denied;
  }
}

// A grant needs both the window label 'main' and the local flag. A refusal's message names the
// command.
TEST(AppConfig, GrantsOnlyTheMainWindowShowingLocalContent) {
  const host::Origin main{"main", true};
  EXPECT_TRUE(check_grant("plugin:window|is_maximized", main).has_value());
  EXPECT_TRUE(check_grant("plugin:event|listen", main).has_value());
  auto remote = check_grant("plugin:event|listen", host::Origin{"main", false});
  ASSERT_FALSE(remote.has_value());
  EXPECT_EQ(remote.error(), "plugin:event|listen not allowed");
  EXPECT_FALSE(check_grant("plugin:event|listen", host::Origin{"other", true}).has_value());
  // Commands missing from the table are refused even for the main window showing local content.
  EXPECT_FALSE(check_grant("plugin:window|set_title", main).has_value());
  EXPECT_FALSE(check_grant("plugin:window|close", main).has_value());

  // The app's own commands follow the same origin rule, but their refusal is a fixed message
  // rather than one naming the command.
  EXPECT_TRUE(check_own_command(main).has_value());
  EXPECT_EQ(check_own_command(host::Origin{"main", false}).error(),
            "QEP commands are only available to the QEP Desktop window.");
  EXPECT_FALSE(check_own_command(host::Origin{"other", true}).has_value());
}

// The scope allows three host patterns, all over https.
TEST(AppConfig, OpenUrlScopeIsTheJobBoardOverHttps) {
  EXPECT_EQ(open_url_scope().allow,
            (std::vector<std::string>{"https://au.seek.com/*", "https://www.seek.com.au/*",
                                      "https://seek.com.au/*"}));
  for (std::string_view allowed : {"https://www.seek.com.au/job/123", "https://seek.com.au/job/123",
                                   "https://au.seek.com/job/123"}) {
    EXPECT_TRUE(host::plugins::check_open_url(open_url_scope(), allowed).has_value()) << allowed;
  }
  // The refused cases are plain http, another host, mail and phone schemes, a bare path, a file
  // url, and a host that only begins with an allowed one. Each error repeats the url.
  for (std::string_view refused :
       {"http://www.seek.com.au/job/123", "https://www.example.com/job/123",
        "mailto:jobs@seek.com.au", "tel:+61300000000", "/etc/passwd", "file:///etc/passwd",
        "https://www.seek.com.au.example.com/job/1"}) {
    auto decided = host::plugins::check_open_url(open_url_scope(), refused);
    ASSERT_FALSE(decided.has_value()) << refused;
    EXPECT_EQ(decided.error(), "Not allowed to open url " + std::string(refused));
  }
}

// The launcher records every url the opener plugin passes on, so the last check can show that only
// the granted, in-scope call reached it.
TEST(AppConfig, PageCallsGoThroughTheGrants) {
  std::vector<std::string> launched;
  auto launcher = [&](const std::string& url) {
    launched.push_back(url);
    return Result<void>{};
  };
  host::Builder builder;
  for (auto& plugin : plugins(launcher)) builder.plugin(std::move(plugin));
  // The handler answers only 'saved_jobs' and returns false for any other name, leaving those
  // calls to the host.
  builder.invoke_handler([](host::AppHandle&, host::Invocation& call) {
    if (call.name != "saved_jobs") return false;
    call.reply.resolve(host::OrderedJson{{"jobs", host::OrderedJson::array()}});
    return true;
  });
  auto context = build_context();
  ASSERT_TRUE(context.has_value());
  // Setting the shared window state to not maximized makes the is_maximized call reply 'ok false'.
  host::plugins::window_states().update("main",
                                        [](host::plugins::WindowState& s) { s.maximized = false; });

  // Calls carry ids 1 to 11, and finish returns one line per call of the form '<id> ok|err
  // <json>'.
  host::testing::RunningApp app(std::move(builder), std::move(*context));
  const host::Origin remote{"main", false};
  app.call("plugin:opener|open_url", {{"url", "https://www.seek.com.au/job/123"}}, 1);
  // Ids 2 to 6 follow the loop order, one per url the scope refuses.
  for (std::uint64_t id = 2;
       auto url : {"http://www.seek.com.au/job/123", "https://example.com/job/123", "mailto:a@b.c",
                   "tel:123", "/tmp/x"}) {
    app.call("plugin:opener|open_url", {{"url", url}}, id++);
  }
  // The same in-scope url sent from a remote origin is refused by the grant, so its error names
  // the command rather than the url.
  app.call("plugin:opener|open_url", {{"url", "https://www.seek.com.au/job/123"}}, 7, remote);
  app.call("plugin:window|is_maximized", host::Json::object(), 8);
  app.call("plugin:window|set_title", {{"value", "x"}}, 9);
  // menu|new has no grant, yet its reply is a 'not available' message rather than 'not allowed'.
  app.call("plugin:menu|new", host::Json::object(), 10);
  app.call("saved_jobs", host::Json::object(), 11);
  EXPECT_EQ(app.finish(), (std::vector<std::string>{
                              "1 ok null",
                              "2 err \"Not allowed to open url http://www.seek.com.au/job/123\"",
                              "3 err \"Not allowed to open url https://example.com/job/123\"",
                              "4 err \"Not allowed to open url mailto:a@b.c\"",
                              "5 err \"Not allowed to open url tel:123\"",
                              "6 err \"Not allowed to open url /tmp/x\"",
                              "7 err \"plugin:opener|open_url not allowed\"",
                              "8 ok false",
                              "9 err \"plugin:window|set_title not allowed\"",
                              "10 err \"plugin:menu|new is not available in QEP Desktop.\"",
                              "11 ok {\"jobs\":[]}",
                          }));
  // Only call 1 reached the launcher.
  EXPECT_EQ(launched, std::vector<std::string>{"https://www.seek.com.au/job/123"});
}

}  // namespace
}  // namespace qep::app_config
