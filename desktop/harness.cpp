// qep-harness: the application's entry path on the headless backend, driven by JSON lines.
//
//   qep-harness [--data-dir DIR] [--resource-dir DIR]
//   qep-harness --print-commands
// Standard input, one object per line: {"id":N,"cmd":"name","args":{...}} or with
// "raw":"..." for a byte payload. Standard output, one object per line, in the order the page
// would receive them: {"event":"name","payload":...}, {"id":N,"ok":true,"value":...} or
// {"id":N,"ok":false,"error":...}. End of input waits for every answer, runs the exit hook and
// exits 0.
// --print-commands writes the command table (names, where each runs, argument keys and kinds in
// reading order), the plugin commands granted to the window, the opener's address patterns and
// the read-only commands as one JSON object, and exits 0: the page's own command list is checked
// against it.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app_config.hpp"
#include "lib.hpp"
#include "qep/base/json.hpp"
#include "qep/host/runtime.hpp"
#include "qep/host/testing/headless_backend.hpp"

namespace {

using qep::host::Json;
using qep::host::OrderedJson;

constexpr std::string_view kUsage =
    "usage: qep-harness [--data-dir DIR] [--resource-dir DIR] | --print-commands";

// Answer ids as they arrived, by the callback number handed to the host.
class Ids {
 public:
  std::uint64_t add(std::string id_json) {
    std::lock_guard lock(mutex_);
    ids_.emplace(++last_, std::move(id_json));
    return last_;
  }
  std::string take(std::uint64_t callback) {
    std::lock_guard lock(mutex_);
    auto found = ids_.find(callback);
    if (found == ids_.end()) return "null";
    auto id = std::move(found->second);
    ids_.erase(found);
    return id;
  }

 private:
  std::mutex mutex_;
  std::uint64_t last_ = 0;
  std::map<std::uint64_t, std::string> ids_;
};

std::string json_string(std::string_view text) {
  return qep::base::json::write_compact_lossy(OrderedJson(std::string(text)));
}

// Writes the parts and a line break to standard output, each straight from where it lies: an
// answer of tens of megabytes is never copied into a line of its own.
void write_line(std::initializer_list<std::string_view> parts) {
  for (const std::string_view part : parts) std::fwrite(part.data(), 1, part.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A test command: emits `count` events "harness-event" from a worker thread, then answers with
// the count. It shows that every event of a command reaches the page before its answer.
qep::desktop::Command emit_then_answer() {
  return {"harness_emit_then_answer",
          qep::desktop::Runs::task,
          {{"count", qep::commands::Kind::integer}},
          [](qep::commands::Call& call) -> qep::commands::Answer {
            auto count = call.args.integer("count");
            auto app = call.app;
            auto worker = qep::host::spawn_blocking([app, count] {
              for (std::int64_t i = 0; i < count; ++i) {
                app.emit("harness-event", OrderedJson{{"index", i}});
              }
            });
            if (!worker.join()) return std::unexpected(std::string("worker failed"));
            return OrderedJson(count);
          }};
}

// A test command: answers a JSON string of `bytes` letters, made on a task thread as the list
// answers are. Large ones show what the program does with the memory such answers free.
qep::desktop::Command large_answer() {
  return {"harness_large_answer",
          qep::desktop::Runs::task,
          {{"bytes", qep::commands::Kind::integer}},
          [](qep::commands::Call& call) -> qep::commands::Answer {
            const auto bytes = call.args.integer("bytes");
            if (bytes < 2 || bytes > (std::int64_t{1} << 30)) {
              return std::unexpected(std::string("bytes must be from 2 to 2^30"));
            }
            std::string text(static_cast<std::size_t>(bytes), 'a');
            text.front() = '"';
            text.back() = '"';
            return qep::commands::JsonText{std::move(text)};
          }};
}

std::string_view kind_name(qep::commands::Kind kind) {
  using qep::commands::Kind;
  switch (kind) {
    case Kind::integer:
      return "integer";
    case Kind::count:
      return "count";
    case Kind::boolean:
      return "boolean";
    case Kind::text:
      return "text";
    case Kind::texts:
      return "texts";
    case Kind::review_language:
      return "reviewLanguage";
    case Kind::work_type:
      return "workType";
    case Kind::profile_input:
      return "profileInput";
    case Kind::expected_context:
      return "expectedContext";
  }
  return "unknown";
}

OrderedJson command_list() {
  OrderedJson commands = OrderedJson::array();
  for (const auto& command : qep::desktop::command_table()) {
    OrderedJson args = OrderedJson::array();
    for (const auto& arg : command.args) {
      args.push_back({{"key", arg.key}, {"kind", kind_name(arg.kind)}, {"optional", arg.optional}});
    }
    commands.push_back({{"name", command.name},
                        {"runs", command.runs == qep::desktop::Runs::main ? "main" : "task"},
                        {"args", std::move(args)}});
  }
  OrderedJson plugins = OrderedJson::array();
  for (const auto& grant : qep::app_config::grant_table()) plugins.push_back(grant.command_key);
  OrderedJson read_only = OrderedJson::array();
  for (auto name : qep::app_config::kReadOnlyCommands) read_only.push_back(name);
  return {{"commands", std::move(commands)},
          {"plugins", std::move(plugins)},
          {"openUrl", qep::app_config::open_url_scope().allow},
          {"readOnly", std::move(read_only)}};
}

void read_requests(qep::host::testing::HeadlessBackend& backend, qep::host::BackendHost& host,
                   Ids& ids) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto parsed = qep::base::json::parse_strict(line);
    std::string problem;
    if (!parsed) {
      problem = "invalid request line: " + parsed.error();
    } else if (!parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
      problem = "invalid request line: expected an object with \"cmd\"";
    } else if (parsed->contains("raw") && !(*parsed)["raw"].is_string()) {
      problem = "invalid request line: \"raw\" must be a string";
    }
    std::string id_json = "null";
    if (parsed && parsed->is_object() && parsed->contains("id")) {
      id_json = qep::base::json::write_compact_lossy(OrderedJson((*parsed)["id"]));
    }
    if (!problem.empty()) {
      backend.post([id_json, error = json_string(problem)] {
        write_line({R"({"id":)", id_json, R"(,"ok":false,"error":)", error, "}"});
      });
      continue;
    }
    qep::host::InvocationRequest request;
    request.name = (*parsed)["cmd"].get<std::string>();
    if (parsed->contains("raw")) {
      request.payload = qep::host::RawBytes{(*parsed)["raw"].get<std::string>()};
    } else if (parsed->contains("args")) {
      request.payload = (*parsed)["args"];
    } else {
      request.payload = Json::object();
    }
    request.origin = qep::host::Origin{std::string(qep::app_config::kMainWindow), true};
    request.callback = ids.add(std::move(id_json));
    backend.invoke(std::move(request));
  }
  host.wait_for_answers();
  backend.request_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  qep::desktop::EntryOptions options;
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  if (arguments.size() == 1 && arguments[0] == "--print-commands") {
    write_line({qep::base::json::write_compact_lossy(command_list())});
    return 0;
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    bool has_value = i + 1 < arguments.size();
    if (arguments[i] == "--data-dir" && has_value) {
      options.paths.data_dir = std::string(arguments[++i]);
    } else if (arguments[i] == "--resource-dir" && has_value) {
      options.paths.resource_dir = std::string(arguments[++i]);
    } else {
      std::cerr << kUsage << '\n';
      return 2;
    }
  }
  options.extra_commands.push_back(emit_then_answer());
  options.extra_commands.push_back(large_answer());

  auto ids = std::make_shared<Ids>();
  qep::desktop::run_entry(
      [ids]() -> std::unique_ptr<qep::host::Backend> {
        auto backend = std::make_unique<qep::host::testing::HeadlessBackend>(
            [ids](const qep::host::PageMessage& message) {
              if (const auto* event = std::get_if<qep::host::EventMessage>(&message)) {
                write_line({R"({"event":)", json_string(event->name), R"(,"payload":)",
                            event->payload_json, "}"});
                return;
              }
              const auto& answer = std::get<qep::host::AnswerMessage>(message);
              write_line({R"({"id":)", ids->take(answer.callback),
                          answer.ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"error":)",
                          answer.value_json, "}"});
            });
        auto* raw = backend.get();
        raw->on_running([raw, ids](qep::host::BackendHost& host) {
          std::thread(read_requests, std::ref(*raw), std::ref(host), std::ref(*ids)).detach();
        });
        return backend;
      },
      std::move(options));
}
