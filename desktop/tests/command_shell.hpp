// Fixture pieces shared by the command tests: the fake browser helper, and the real command table
// behind the real dispatcher on the headless backend. Each test file is its own executable, so
// plain inline definitions are enough.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "collection_slot.hpp"
#include "fake_helper.hpp"
#include "lib.hpp"
#include "packaged_runtime.hpp"
#include "qep/host/testing/running_app.hpp"
#include "test_support.hpp"

namespace qep::testing {

// The browser helper of every run in this process: the fake helper under a resource folder's
// "runtime", started by the "qep-node" that sits beside the test executable.
inline void use_fake_helper() {
  namespace fs = std::filesystem;
  static const bool ready = [] {
    static TempDir resources;
    fs::create_directories(resources.path() / "runtime");
    fs::create_directory_symlink(fake_helper_folder(), resources.path() / "runtime/browser-helper");
    const fs::path sidecar = fs::read_symlink("/proc/self/exe").parent_path() / "qep-node";
    std::error_code ignored;
    if (!fs::exists(sidecar, ignored)) fs::create_symlink("/usr/bin/node", sidecar, ignored);
    packaged_runtime::initialize(resources.path());
    return true;
  }();
  (void)ready;
}

// The real command table behind the real dispatcher, on the headless backend with its loop on a
// thread of its own. Answers come back as "ok <json>" or "err <json>". Every page message is also
// kept in arrival order: events as "<name> <payload>", answers as their answer text.
class CommandShell {
 public:
  // `table` stands in for the program's command table.
  explicit CommandShell(std::optional<std::filesystem::path> data_dir,
                        std::string identifier = "test.commands",
                        std::vector<desktop::Command> table = desktop::command_table())
      : app_(builder(std::move(data_dir), std::move(table)), context(std::move(identifier))) {}

  // Sends one call, made by the page load `load` (0: no page load); the future holds its answer.
  std::future<std::string> start(std::string name, std::string_view json_text = "{}",
                                 std::uint64_t load = 0) {
    return app_.start(std::move(name), host::Payload(*host::parse_payload(json_text)),
                      host::Origin{"main", true, load});
  }
  // A new page load commits, as after a reload; returns its number once the shell's page-load
  // hook has run.
  std::uint64_t commit_page() { return app_.commit_page(); }
  std::string call(std::string name, std::string_view json_text = "{}") {
    return start(std::move(name), json_text).get();
  }
  host::OrderedJson value(std::string name, std::string_view json_text = "{}") {
    auto answer = call(std::move(name), json_text);
    EXPECT_TRUE(answer.starts_with("ok ")) << answer;
    return host::OrderedJson::parse(answer.substr(answer.find(' ') + 1));
  }
  collection_slot::CollectionSlot& slot() const {
    return app_.handle().state<collection_slot::CollectionSlot>();
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& message : app_.received()) {
      if (const auto* event = std::get_if<host::EventMessage>(&message)) {
        out.emplace_back(event->name, event->payload_json);
      }
    }
    return out;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& message : app_.received()) {
      if (const auto* event = std::get_if<host::EventMessage>(&message)) {
        out.push_back(event->name + " " + event->payload_json);
      } else {
        out.push_back(
            host::testing::RunningApp::answer_text(std::get<host::AnswerMessage>(message)));
      }
    }
    return out;
  }

 private:
  static host::Builder builder(std::optional<std::filesystem::path> data_dir,
                               std::vector<desktop::Command> table) {
    host::Builder builder;
    builder.manage(collection_slot::CollectionSlot{});
    builder.invoke_handler(
        [table = std::move(table)](host::AppHandle& app, host::Invocation& invocation) {
          return desktop::dispatch(table, app, invocation);
        });
    builder.on_page_load(desktop::on_page_load);
    builder.path_overrides(host::PathOverrides{std::move(data_dir), std::nullopt});
    return builder;
  }
  static host::Context context(std::string identifier) {
    host::Context context;
    context.config.identifier = std::move(identifier);
    return context;
  }

  host::testing::RunningApp app_;
};

// An error answer as the dispatcher writes it.
inline std::string err(std::string_view text) {
  return "err " + host::OrderedJson(std::string(text)).dump();
}

// The answer of a collecting command while another run holds the single-operation slot.
inline const std::string kBusy =
    "QEP is already collecting jobs. Wait for the current run to finish.";

}  // namespace qep::testing
