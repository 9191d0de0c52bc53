// Fixture pieces shared by the command tests: the fake browser helper, and the real command table
// behind the real dispatcher on the headless backend. Each test file is its own executable, so
// plain inline definitions are enough.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "collection_slot.hpp"
#include "lib.hpp"
#include "packaged_runtime.hpp"
#include "qep/host/testing/headless_backend.hpp"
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
  explicit CommandShell(std::optional<std::filesystem::path> data_dir,
                        std::string identifier = "test.commands")
      : backend_([this](const host::PageMessage& m) { record(m); }) {
    host::Builder builder;
    builder.manage(collection_slot::CollectionSlot{});
    builder.invoke_handler([](host::AppHandle& app, host::Invocation& invocation) {
      return desktop::dispatch(desktop::command_table(), app, invocation);
    });
    builder.path_overrides(host::PathOverrides{std::move(data_dir), std::nullopt});
    host::Context context;
    context.config.identifier = std::move(identifier);
    app_.emplace(*builder.try_build(std::move(context)));
    loop_ = std::thread([this] { app_->run(backend_, {}); });
  }
  ~CommandShell() {
    backend_.host().wait_for_answers();
    backend_.request_exit(0);
    loop_.join();
  }
  CommandShell(const CommandShell&) = delete;
  CommandShell& operator=(const CommandShell&) = delete;

  // Sends one call; the future holds its answer.
  std::future<std::string> start(std::string name, std::string_view json_text = "{}") {
    std::uint64_t id;
    std::future<std::string> answer;
    {
      std::lock_guard lock(mutex_);
      id = ++last_;
      answer = waiting_[id].get_future();
    }
    backend_.invoke(host::InvocationRequest{
        std::move(name), host::Payload(*host::parse_payload(json_text)), {"main", true}, id});
    return answer;
  }
  std::string call(std::string name, std::string_view json_text = "{}") {
    return start(std::move(name), json_text).get();
  }
  host::OrderedJson value(std::string name, std::string_view json_text = "{}") {
    auto answer = call(std::move(name), json_text);
    EXPECT_TRUE(answer.starts_with("ok ")) << answer;
    return host::OrderedJson::parse(answer.substr(answer.find(' ') + 1));
  }
  collection_slot::CollectionSlot& slot() const {
    return app_->handle().state<collection_slot::CollectionSlot>();
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  void record(const host::PageMessage& message) {
    std::lock_guard lock(mutex_);
    if (const auto* event = std::get_if<host::EventMessage>(&message)) {
      events_.emplace_back(event->name, event->payload_json);
      messages_.push_back(event->name + " " + event->payload_json);
      return;
    }
    const auto& answer = std::get<host::AnswerMessage>(message);
    std::string text = (answer.ok ? "ok " : "err ") + answer.value_json;
    messages_.push_back(text);
    waiting_[answer.callback].set_value(std::move(text));
  }

  host::testing::HeadlessBackend backend_;
  std::optional<host::App> app_;
  std::thread loop_;
  mutable std::mutex mutex_;
  std::uint64_t last_ = 0;
  std::map<std::uint64_t, std::promise<std::string>> waiting_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<std::string> messages_;
};

// An error answer as the dispatcher writes it.
inline std::string err(std::string_view text) {
  return "err " + host::OrderedJson(std::string(text)).dump();
}

// The answer of a collecting command while another run holds the single-operation slot.
inline const std::string kBusy =
    "QEP is already collecting jobs. Wait for the current run to finish.";

}  // namespace qep::testing
