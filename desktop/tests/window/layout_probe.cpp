// qep-layout-probe: a test build of the window for checks of what the engine draws. It runs
// qep-desktop's own entry path on the GTK backend and, once the page has loaded, takes its steps
// in order: "resize:WIDTHxHEIGHT" resizes the window and waits until the page has the new size;
// "snapshot:FILE" writes what the view shows now as a PNG file; "script:FILE" runs the file's text
// in the page as the body of an async function, which resolves to a JSON text (or, when it throws,
// to {"error": what it threw}); "key:NAME" presses and releases a key (a GDK key name, e.g. Tab,
// after "shift+" with Shift held; "*N" after it presses it N times), each press once the page has
// seen the last one or lost the focus. The report, written to REPORT-FILE, is the list of the
// scripts' answers; then the window closes.
//
// With QEP_PROBE_SCAN_SERVICE set, the window has a scan service of its own on 127.0.0.1 (a
// balance, the analysis settings, scans that cite no evidence, and the cover-letter price) that
// holds its answers to usage and to cover letters; a page script asks it through the command
// "probe_scan_service" with `do`: "held" answers how many requests it holds, "release" lets them
// go, "hold" holds the next ones.
//
//   qep-layout-probe REPORT-FILE STEP...
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "lib.hpp"
#include "probe_report.hpp"
#include "qep/host/gtk/backend.hpp"
#include "qep/testing/fake_scan_service.hpp"
#include "qep/testing/web_view.hpp"
#include "test_support.hpp"

namespace {

using qep::host::gtk::LoadedWindow;
using qep::testing::web_view_in;

// Resolves once the page's viewport is the window's new width and height less the menu bar's.
constexpr const char* kAwaitWidth = R"JS(
const wanted = %d;
const started = Date.now();
while (window.innerWidth !== wanted && Date.now() - started < 20000) {
  await new Promise((resolve) => setTimeout(resolve, 50));
}
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
return JSON.stringify({ innerWidth: window.innerWidth, innerHeight: window.innerHeight });
)JS";

// Arms a wait for the page's next key release, before a key is pressed. A key that takes the focus
// out of the page leaves no release in it, and one pressed while the page has no focus is not
// waited for.
constexpr const char* kArmKey = R"JS(
window.__probeKeyup = new Promise((resolve) => {
  if (!document.hasFocus()) resolve();
  addEventListener("keyup", resolve, { once: true, capture: true });
  addEventListener("blur", resolve, { once: true });
});
return "";
)JS";

constexpr const char* kAwaitKey = "await window.__probeKeyup; return \"\";";

struct Key {
  unsigned keyval = 0;
  bool shift = false;
  int times = 1;
};

// "shift+Tab*3" and the like; keyval 0 for a name GDK does not know.
Key parse_key(std::string text) {
  Key key;
  if (const auto star = text.rfind('*'); star != std::string::npos) {
    key.times = std::atoi(text.c_str() + star + 1);
    text.erase(star);
  }
  if (text.starts_with("shift+")) {
    key.shift = true;
    text.erase(0, 6);
  }
  key.keyval = gdk_keyval_from_name(text.c_str());
  if (key.keyval == GDK_KEY_VoidSymbol) key.keyval = 0;
  // Shift turns Tab into the key value the keyboard gives for Shift+Tab.
  if (key.shift && key.keyval == GDK_KEY_Tab) key.keyval = GDK_KEY_ISO_Left_Tab;
  return key;
}

struct Probe {
  std::string report_file;
  std::vector<std::string> steps;
  std::size_t next = 0;
  nlohmann::json answers = nlohmann::json::array();
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The window's own toplevel: the one GTK window that carries the window's title.
GtkWindow* toplevel_titled(const std::string& title) {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = all; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    const char* its = gtk_window_get_title(window);
    if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL && its != nullptr &&
        title == its) {
      found = window;
    }
  }
  g_list_free(all);
  return found;
}

void take_step(const std::shared_ptr<Probe>& probe, LoadedWindow& window);

void finish(const std::shared_ptr<Probe>& probe, LoadedWindow& window) {
  qep::testing::write_report(probe->report_file, probe->answers);
  window.close();
}

// Presses `key` `left` more times, each once the page has seen the previous release (or lost the
// focus); then takes the next step.
void press(const std::shared_ptr<Probe>& probe, LoadedWindow& window, Key key, int left) {
  if (left == 0) {
    take_step(probe, window);
    return;
  }
  window.run_page_function(
      kArmKey, [probe, key, left](std::optional<std::string>, LoadedWindow* armed) {
        if (armed == nullptr) return;
        armed->press_key(key.keyval, key.shift);
        armed->run_page_function(
            kAwaitKey, [probe, key, left](std::optional<std::string>, LoadedWindow* still) {
              if (still != nullptr) press(probe, *still, key, left - 1);
            });
      });
}

void run_script(const std::shared_ptr<Probe>& probe, LoadedWindow& window, const std::string& body,
                bool record) {
  window.run_page_function(
      body, [probe, record](std::optional<std::string> answer, LoadedWindow* still) {
        if (still == nullptr) return;
        if (record) {
          probe->answers.push_back(answer ? nlohmann::json::parse(*answer, nullptr, false)
                                          : nlohmann::json());
        }
        take_step(probe, *still);
      });
}

void take_step(const std::shared_ptr<Probe>& probe, LoadedWindow& window) {
  if (probe->next == probe->steps.size()) {
    finish(probe, window);
    return;
  }
  const std::string step = probe->steps[probe->next++];
  int width = 0;
  int height = 0;
  if (std::sscanf(step.c_str(), "resize:%dx%d", &width, &height) == 2) {
    GtkWindow* toplevel = toplevel_titled(window.facts().title);
    if (toplevel == nullptr) {
      finish(probe, window);
      return;
    }
    gtk_window_resize(toplevel, width, height);
    std::vector<char> body(std::char_traits<char>::length(kAwaitWidth) + 16);
    std::snprintf(body.data(), body.size(), kAwaitWidth, width);
    run_script(probe, window, body.data(), false);
  } else if (step.starts_with("snapshot:")) {
    GtkWindow* toplevel = toplevel_titled(window.facts().title);
    WebKitWebView* view = toplevel != nullptr ? web_view_in(GTK_WIDGET(toplevel)) : nullptr;
    if (view == nullptr) {
      finish(probe, window);
      return;
    }
    // Only the probe closes the window, after its last step: it is still there when this ends.
    struct Pending {
      std::shared_ptr<Probe> probe;
      LoadedWindow* window;
      std::string file;
    };
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          cairo_surface_t* surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (surface != nullptr) {
            cairo_surface_write_to_png(surface, pending->file.c_str());
            cairo_surface_destroy(surface);
          }
          take_step(pending->probe, *pending->window);
        },
        new Pending{probe, &window, step.substr(9)});
  } else if (step.starts_with("script:")) {
    // A script that throws answers what it threw, so the report says why.
    run_script(probe, window,
               "try {\n" + read_file(step.substr(7)) +
                   "\n} catch (error) { return JSON.stringify({ error: String(error) }); }",
               true);
  } else if (step.starts_with("key:")) {
    const Key key = parse_key(step.substr(4));
    if (key.keyval == 0 || key.times < 1) {
      std::cerr << "qep-layout-probe: unknown key " << step << '\n';
      finish(probe, window);
      return;
    }
    press(probe, window, key, key.times);
  } else {
    std::cerr << "qep-layout-probe: unknown step " << step << '\n';
    finish(probe, window);
  }
}

using qep::testing::FakeScanService;
using qep::testing::ScriptedAnswer;

constexpr const char* kUsagePath = "/v1/usage";
constexpr const char* kLettersPath = "/v1/cover-letters";

// What the scan service answers; usage and new cover letters wait until released.
void script_service(FakeScanService& service) {
  service.set_default("POST", "/v1/scans",
                      ScriptedAnswer::json(200, *qep::testing::result_with(80).to_json_text()));
  service.set_default("GET", "/v1/quota", ScriptedAnswer::json(200, R"({"remaining":10})"));
  service.set_default(
      "GET", "/v1/analysis",
      ScriptedAnswer::json(200, R"({"model":"model-a","promptVersion":"scan-v2"})"));
  service.set_default("GET", "/v1/cover-letters/policy",
                      ScriptedAnswer::json(200, R"({"model":"model-a","creditCost":1})"));
  auto usage = ScriptedAnswer::json(
      200, R"({"balance":{"remaining":10,"reserved":0,"purchased":10,"bonus":0},)"
           R"("items":[],"nextCursor":null})");
  usage.held = true;
  service.set_default("GET", kUsagePath, usage);
  auto letter = ScriptedAnswer::json(200, R"({"text":"Dear team","model":"model-a",)"
                                          R"("configuredModel":"model-a",)"
                                          R"("promptVersion":"cover-letter-v1"})");
  letter.held = true;
  service.set_default("POST", kLettersPath, letter);
}

qep::desktop::Command scan_service_command(std::shared_ptr<FakeScanService> service) {
  return {"probe_scan_service",
          qep::desktop::Runs::main,
          {{"do", qep::commands::Kind::text}},
          [service](qep::commands::Call& call) -> qep::commands::Answer {
            const std::string what = call.args.text("do");
            if (what == "held") {
              return nlohmann::ordered_json(service->in_flight("GET", kUsagePath) +
                                            service->in_flight("POST", kLettersPath));
            }
            if (what == "release") {
              service->release_held();
            } else if (what == "hold") {
              // Only once what was released has been answered: reset() holds it again otherwise.
              service->reset();
              script_service(*service);
            } else {
              return std::unexpected("probe_scan_service: unknown do " + what);
            }
            return nlohmann::ordered_json(nullptr);
          }};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: qep-layout-probe REPORT-FILE STEP...\n";
    return 2;
  }
  auto probe = std::make_shared<Probe>();
  probe->report_file = argv[1];
  for (int i = 2; i < argc; ++i) probe->steps.emplace_back(argv[i]);
  qep::desktop::EntryOptions options;
  if (std::getenv("QEP_PROBE_SCAN_SERVICE") != nullptr) {
    auto service = std::make_shared<FakeScanService>();
    script_service(*service);
    ::setenv("QEP_API_URL", service->url("/").c_str(), 1);
    options.extra_commands.push_back(scan_service_command(std::move(service)));
  }
  qep::desktop::run_entry(
      [probe] {
        return qep::host::gtk::make_backend(
            [probe](LoadedWindow& loaded) { take_step(probe, loaded); });
      },
      std::move(options));
}
