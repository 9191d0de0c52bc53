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

// Waits for the shell to render, then calls through the page bridge: a command, the event
// plugin, granted and refused plugin calls, and calls that the strict reader refuses.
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
        return qep::host::gtk::make_backend([report](qep::host::gtk::LoadedWindow& loaded) {
          loaded.run_page_function(kProbeScript, [report](std::optional<std::string> page,
                                                          qep::host::gtk::LoadedWindow* window) {
            if (window == nullptr) return;
            write_report(report, page, *window);
            window->close();
          });
        });
      },
      {});
}
