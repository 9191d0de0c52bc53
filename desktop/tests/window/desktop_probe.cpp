// qep-desktop-probe: a test build of the window. It runs qep-desktop's own entry path on the GTK
// backend with a scan service of its own on 127.0.0.1 and, once the page has loaded, drives the
// page bridge from inside the page; then it reloads the page while a slow command is answering
// and a large answer waits to be fetched, and looks at what reaches the new page. It writes what
// it saw to the file named by its one argument as one JSON object and closes the window.
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "lib.hpp"
#include "probe_report.hpp"
#include "qep/base/json.hpp"
#include "qep/host/gtk/backend.hpp"
#include "qep/testing/fake_scan_service.hpp"

namespace {

// Answers of at least this many bytes travel by address in the probe, so that a short error
// text takes the path that large lists take in the program.
constexpr std::size_t kProbeLargeAnswerBytes = 1024;

// The old page load: its calls get numbers far above those the app takes at start, and its slow
// call (the scan service holds the answer) takes the next one. A large answer arrives and is held
// by the window, but never fetched: the page's worker never starts.
constexpr const char* kBeforeReload = R"JS(
const bridge = window.__QEP_BRIDGE__;
const number = () => {
  const id = bridge.registerListener("qep-probe-number", () => {});
  bridge.unregisterListener(id);
  return id;
};
for (let i = 0; i < 400; i += 1) number();
const slowId = number() + 1;
window.__slow = bridge.invoke("job_scan_usage", { credential: "old" });
const heldAddress = new Promise((resolve) => {
  window.Worker = class {
    postMessage(message) {
      resolve(message.url);
    }
    terminate() {}
  };
});
bridge.invoke("probe_echo", { json: JSON.stringify({ held: "h".repeat(4000) }) });
return JSON.stringify({ slowId, heldAddress: await heldAddress });
)JS";

// The new page load: a call of its own with the number of the old load's slow call, which the
// scan service keeps answering; then the old load's held address, tried again.
constexpr const char* kAfterReload = R"JS(
const bridge = window.__QEP_BRIDGE__;
const number = () => {
  const id = bridge.registerListener("qep-probe-number", () => {});
  bridge.unregisterListener(id);
  return id;
};
let at = number();
if (at >= SLOW_ID) return JSON.stringify({ error: "this load has numbered its calls up to " + at });
while (at + 1 < SLOW_ID) at = number();
window.__late = null;
bridge.invoke("job_scan_usage", { credential: "new" }).then(
  (value) => (window.__late = { value }),
  (error) => (window.__late = { error: String(error) }),
);
let oldAddress;
try {
  const response = await fetch(HELD_ADDRESS);
  oldAddress = { status: response.status, text: await response.text() };
} catch (error) {
  oldAddress = { error: String(error) };
}
return JSON.stringify({ sameNumber: at + 1 === SLOW_ID, oldAddress });
)JS";

constexpr const char* kLateCall = R"JS(
await new Promise((resolve) => setTimeout(resolve, 50));
return JSON.stringify(window.__late);
)JS";

// The old load's slow call: answered only once the new load's call is on its way too; large, so
// that it would be held if it were kept.
std::string old_usage() {
  nlohmann::json usage = {
      {"marker", "old"}, {"items", nlohmann::json::array()}, {"pad", std::string(4000, 'o')}};
  return usage.dump();
}

// Waits for the shell to render, then calls through the page bridge: a command, the event
// plugin, granted and refused plugin calls, calls that the strict reader refuses, values of every
// shape through the address path, and an answer large enough to be fetched by the page from its
// address.
constexpr const char* kProbeScript = R"JS(
const rendered = await new Promise((resolve) => {
  const started = Date.now();
  const tick = () => {
    if (document.querySelector(".brand-mark")) resolve(true);
    else if (Date.now() - started > 20000) resolve(false);
    else setTimeout(tick, 50);
  };
  tick();
});
const bridge = window.__QEP_BRIDGE__;
const settle = (call) => call.then((value) => ({ value }), (error) => ({ error: String(error) }));
const info = await settle(bridge.invoke("app_info", {}));
const heard = new Promise((resolve) => {
  bridge.registerListener("qep-probe", (event) => resolve(event.payload));
  setTimeout(() => resolve(null), 5000);
});
const listen = await settle(bridge.invoke("plugin:event|listen", { event: "qep-probe", handler: 1 }));
await settle(bridge.invoke("plugin:event|emit", { event: "qep-probe", payload: { n: 1 } }));
const event = await heard;
const windowTitle = await settle(bridge.invoke("plugin:window|title", {}));
const refusedOpen = await settle(bridge.invoke("plugin:opener|open_url", { url: "http://www.seek.com.au/job/1" }));
const refusedTitle = await settle(bridge.invoke("plugin:window|set_title", { value: "x" }));
// Half an emoji, as text cut in the middle of a surrogate pair leaves it.
const loneSurrogate = await settle(bridge.invoke("save_job_scan_profile", {
  input: { name: "Profile \ud83d", cv: "CV", supplemental: "", language: "en" },
}));
let nested = [];
for (let i = 0; i < 200; i += 1) nested = [nested];
const tooDeep = await settle(bridge.invoke("app_info", { nested }));
const afterRefusals = await settle(bridge.invoke("app_info", {}));
// Values of every shape come back through the address path as they went out.
const long = (n, c) => c.repeat(n);
const many = (count, make) => Array.from({ length: count }, (_, n) => make(n));
const shapeTexts = {
  topLevelList: JSON.stringify(many(250, (n) => ({ id: n, summary: long(300 + n, "r"), title: "t", notes: [] }))),
  recordWithLists: JSON.stringify({
    jobs: many(150, (n) => ({ id: n, description: long(256, "d"), salary: n % 2 ? null : -0.5 })),
    few: [1, 2],
    none: [],
    total: 150,
  }),
  longStrings: JSON.stringify({ text: long(5000, "\u00e9") + "\ud83d\ude80", near: [long(256, "x"), long(255, "y")] }),
  // Read by the engine 8 KiB at a time: characters of one to four bytes in a cycle of 13 bytes
  // stand astride the reads' ends.
  manyReads: JSON.stringify({ text: long(40000, "ab\u00e9\u2014\ud83d\ude80\"") }),
  // About 4.5 MB: a long list in many lines.
  manyLines: JSON.stringify({ jobs: many(3000, (n) => ({ id: n, description: long(1500, String.fromCharCode(97 + (n % 26))) })), total: 3000 }),
  shortAndEmptyLists: JSON.stringify({ empty: [], one: [1], hundred: many(100, (n) => n), pad: long(2000, "p") }),
  protoKeys: JSON.stringify({ items: many(120, (n) => ({ id: n, long: long(300, "l") })), pad: long(1000, "p") })
    .replace('{"id":7,', '{"__proto__":{"polluted":true},"id":7,')
    .replace('{"id":8,', '{"__proto__":"' + long(300, "q") + '","id":8,')
    .replace('{"items":', '{"__proto__":' + JSON.stringify(many(150, (n) => ({ n }))) + ',"items":'),
};
const shapes = {};
for (const [name, text] of Object.entries(shapeTexts)) {
  const answer = await settle(bridge.invoke("probe_echo", { json: text }));
  shapes[name] = answer.error ?? (JSON.stringify(answer.value) === text ? "same" : JSON.stringify(answer.value).slice(0, 200));
}
// A text spaced out with line breaks, as the core never writes one: the same value all the same.
const spaced = { jobs: many(120, (n) => ({ id: n, text: long(300, "s"), tags: ["a\\", [n]] })), total: 120 };
const spacedOut = await settle(bridge.invoke("probe_echo", { json: JSON.stringify(spaced, null, 2) }));
shapes.spacedOut = spacedOut.error ?? (JSON.stringify(spacedOut.value) === JSON.stringify(spaced) ? "same" : JSON.stringify(spacedOut.value).slice(0, 200));
// The bridge's worker is told the address of a large answer: note it, to try it again later.
const addresses = [];
const postToWorker = Worker.prototype.postMessage;
Worker.prototype.postMessage = function (message, ...rest) {
  if (message && typeof message.url === "string") addresses.push(message.url);
  return postToWorker.call(this, message, ...rest);
};
const byAddress = await settle(bridge.invoke("x".repeat(3000), {}));
const afterAddress = await settle(bridge.invoke("app_info", {}));
const fetchAgain = async (url) => {
  try {
    const response = await fetch(url);
    return { status: response.status, text: await response.text() };
  } catch (error) {
    return { error: String(error) };
  }
};
const addressAgain = addresses.length === 1 ? await fetchAgain(addresses[0]) : null;
const unknownAddress = await fetchAgain(location.origin + "/__qep/answer/" + "0".repeat(32));
return JSON.stringify({
  shapes,
  rendered,
  title: document.title,
  brand: document.querySelector(".brand-mark")?.textContent ?? null,
  sidebar: document.querySelector("aside.management-sidebar")?.getAttribute("aria-label") ?? null,
  info,
  listen,
  event,
  windowTitle,
  refusedOpen,
  refusedTitle,
  loneSurrogate,
  tooDeep,
  afterRefusals,
  addresses,
  byAddress,
  afterAddress,
  addressAgain,
  unknownAddress,
  location: window.location.href,
});
)JS";

using qep::host::gtk::LoadedWindow;

std::string replace_all(std::string text, std::string_view from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

nlohmann::json parsed(const std::optional<std::string>& page) {
  return page ? nlohmann::json::parse(*page, nullptr, false) : nlohmann::json();
}

// The probe's course, one step per page function or page load.
class Probe {
 public:
  explicit Probe(std::string report_file) : report_file_(std::move(report_file)) {
    using qep::testing::ScriptedAnswer;
    auto slow = ScriptedAnswer::json(200, old_usage());
    slow.held = true;
    service_.enqueue("GET", "/v1/usage", slow);
    // The new load's call: headers, then nothing until the service stops.
    auto stalled = ScriptedAnswer::json(200, R"({"marker":"new"})");
    stalled.stall_after = 0;
    service_.enqueue("GET", "/v1/usage", stalled);
  }

  std::string service_url() const { return service_.url("/"); }

  void page_loaded(LoadedWindow& window) {
    ++loads_;
    if (loads_ == 1) {
      window.run_page_function(kProbeScript, [this](auto page, LoadedWindow* w) {
        if (w == nullptr) return;
        report_["page"] = parsed(page);
        const auto facts = w->facts();
        report_["window"] = {{"label", facts.label},         {"title", facts.title},
                             {"width", facts.width},         {"height", facts.height},
                             {"resizable", facts.resizable}, {"hasIcon", facts.has_icon}};
        before_reload(*w);
      });
    } else if (loads_ == 2) {
      after_reload(window);
    }
  }

 private:
  void before_reload(LoadedWindow& window) {
    window.run_page_function(kBeforeReload, [this](auto page, LoadedWindow* w) {
      if (w == nullptr) return;
      old_load_ = parsed(page);
      report_["reload"]["before"] = old_load_;
      report_["reload"]["heldBeforeReload"] = w->facts().held_answers;
      if (!old_load_.contains("slowId")) return finish(*w);
      // Reload once the slow call is at the scan service.
      wait_for(
          *w, [this] { return usage_requests() == 1; },
          [](LoadedWindow& ready) { ready.reload(); });
    });
  }

  void after_reload(LoadedWindow& window) {
    std::string script = replace_all(kAfterReload, "SLOW_ID", old_load_["slowId"].dump());
    script = replace_all(script, "HELD_ADDRESS", old_load_["heldAddress"].dump());
    window.run_page_function(script, [this](auto page, LoadedWindow* w) {
      if (w == nullptr) return;
      report_["reload"]["after"] = parsed(page);
      // Both slow calls are at the service: the old one answers now, into the new load.
      wait_for(
          *w, [this] { return usage_requests() == 2; },
          [this](LoadedWindow& both) {
            service_.release_held();
            await_old_answer(both);
          });
    });
  }

  // Until the old answer was dropped, or the new load's call settled (with the wrong answer).
  void await_old_answer(LoadedWindow& window) {
    window.run_page_function(kLateCall, [this](auto page, LoadedWindow* w) {
      if (w == nullptr) return;
      auto late = parsed(page);
      const auto facts = w->facts();
      if (facts.dropped_answers == 0 && late.is_null()) return await_old_answer(*w);
      report_["reload"]["late"] = late;
      report_["reload"]["droppedAnswers"] = facts.dropped_answers;
      report_["reload"]["heldAfterReload"] = facts.held_answers;
      finish(*w);
    });
  }

  std::size_t usage_requests() const {
    std::size_t count = 0;
    for (const auto& request : service_.requests()) count += request.path == "/v1/usage" ? 1 : 0;
    return count;
  }

  // Runs `then` once `ready` holds, looking again every few milliseconds through the page.
  void wait_for(LoadedWindow& window, std::function<bool()> ready,
                std::function<void(LoadedWindow&)> then) {
    if (ready()) return then(window);
    window.run_page_function(
        "await new Promise((resolve) => setTimeout(resolve, 50)); return '';",
        [this, ready = std::move(ready), then = std::move(then)](auto, LoadedWindow* w) mutable {
          if (w != nullptr) wait_for(*w, std::move(ready), std::move(then));
        });
  }

  void finish(LoadedWindow& window) {
    qep::testing::write_report(report_file_, report_);
    window.close();
  }

  std::string report_file_;
  qep::testing::FakeScanService service_;
  nlohmann::json report_ = nlohmann::json::object();
  nlohmann::json old_load_;
  int loads_ = 0;
};

// Echoes a JSON text as the answer, unchanged: values of any shape take the answer's path.
qep::desktop::Command echo_command() {
  using qep::commands::Kind;
  return {"probe_echo",
          qep::desktop::Runs::main,
          {{"json", Kind::text}},
          [](qep::commands::Call& call) -> qep::commands::Answer {
            auto text = call.args.text("json");
            if (auto checked = qep::base::json::parse_strict(text); !checked) {
              return std::unexpected(checked.error());
            }
            return qep::commands::JsonText{std::move(text)};
          }};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: qep-desktop-probe REPORT-FILE\n";
    return 2;
  }
  auto probe = std::make_shared<Probe>(argv[1]);
  ::setenv("QEP_API_URL", probe->service_url().c_str(), 1);
  qep::desktop::EntryOptions options;
  options.extra_commands.push_back(echo_command());
  qep::desktop::run_entry(
      [probe] {
        return qep::host::gtk::make_backend(
            [probe](LoadedWindow& loaded) { probe->page_loaded(loaded); }, kProbeLargeAnswerBytes);
      },
      std::move(options));
}
