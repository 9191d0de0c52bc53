// qep-desktop-probe: a test build of the window. It runs qep-desktop's own entry path on the GTK
// backend and, once the page has loaded, drives the page bridge from inside the page, writes what
// it saw to the file named by its one argument as one JSON object and closes the window.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "lib.hpp"
#include "qep/host/gtk/backend.hpp"

namespace {

// Answers of at least this many bytes travel by address in the probe, so that a short error
// text takes the path that large lists take in the program.
constexpr std::size_t kProbeLargeAnswerBytes = 1024;

// Waits for the shell to render, then calls through the page bridge: a command, the event
// plugin, granted and refused plugin calls, calls that the strict reader refuses, and an answer
// large enough to be fetched by the page from its address.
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

void write_report(const std::string& file, const std::optional<std::string>& page,
                  qep::host::gtk::LoadedWindow& window) {
  const auto facts = window.facts();
  nlohmann::json report;
  report["page"] = page ? nlohmann::json::parse(*page, nullptr, false) : nlohmann::json();
  report["window"] = {{"label", facts.label},         {"title", facts.title},
                      {"width", facts.width},         {"height", facts.height},
                      {"resizable", facts.resizable}, {"hasIcon", facts.has_icon}};
  std::ofstream(file) << report.dump() << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: qep-desktop-probe REPORT-FILE\n";
    return 2;
  }
  const std::string report = argv[1];
  qep::desktop::run_entry(
      [report] {
        return qep::host::gtk::make_backend(
            [report](qep::host::gtk::LoadedWindow& loaded) {
              loaded.run_page_function(
                  kProbeScript,
                  [report](std::optional<std::string> page, qep::host::gtk::LoadedWindow* window) {
                    if (window == nullptr) return;
                    write_report(report, page, *window);
                    window->close();
                  });
            },
            kProbeLargeAnswerBytes);
      },
      {});
}
