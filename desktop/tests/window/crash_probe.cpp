// qep-crash-probe: a test build of the window whose page's web process is killed from outside,
// which the window sees as a crash (not as an end it asked for). It runs qep-desktop's own entry
// path on the GTK backend, with a pause between crash reloads longer than the run, and takes these
// steps:
//   1. the page has loaded: kill the web process (SIGKILL: the engine's own SIGSEGV handler lets
//      the first SIGSEGV sent by kill() pass);
//   2. the page has loaded again: call the core through the bridge, then kill the web process
//      again;
//   3. the web process has died a second time: write the report to REPORT-FILE and close.
// The report holds the window's facts at each step and the page's answer.
//
//   qep-crash-probe REPORT-FILE
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib.hpp"
#include "probe_report.hpp"
#include "qep/host/gtk/backend.hpp"
#include "qep/testing/process_tree.hpp"
#include "qep/testing/web_view.hpp"

namespace {

using qep::host::gtk::LoadedWindow;
using qep::testing::the_web_view;

constexpr const char* kCallTheCore = R"JS(
const info = await window.__QEP_BRIDGE__.invoke("app_info", {});
return JSON.stringify(info);
)JS";

// Kills every live web process that descends from this one (through the sandbox's launcher, if
// any); answers how many.
int crash_web_processes() {
  const auto all = qep::testing::all_processes();
  const auto tree = qep::testing::this_process_tree(all);
  int killed = 0;
  for (const int pid : tree) {
    if (pid == getpid()) continue;
    const auto& process = all.at(pid);
    if (process.alive && process.name.starts_with("WebKitWebProces") && kill(pid, SIGKILL) == 0) {
      ++killed;
    }
  }
  return killed;
}

nlohmann::json facts_of(const LoadedWindow& window) {
  const auto facts = window.facts();
  return {{"crashes", facts.web_process_crashes}, {"reloads", facts.crash_reloads}};
}

class Probe {
 public:
  explicit Probe(std::string report_file) : report_file_(std::move(report_file)) {}

  void page_loaded(LoadedWindow& window) {
    window_ = &window;
    ++loads_;
    std::cerr << "qep-crash-probe: page load " << loads_ << " finished\n";
    if (loads_ == 1) {
      // Connected after the backend's handler, so this one sees what the backend made of it.
      WebKitWebView* view = the_web_view();
      if (view == nullptr) return fail("no web view");
      g_signal_connect(view, "web-process-terminated", G_CALLBACK(&Probe::on_terminated), this);
      report_["first"] = facts_of(window);
      crash(report_["first"]);
      return;
    }
    if (loads_ != 2) return fail("a third page load");
    report_["reloaded"] = facts_of(window);
    window.run_page_function(
        kCallTheCore, [this](std::optional<std::string> text, LoadedWindow* w) {
          if (w == nullptr) return;
          report_["reloaded"]["answer"] =
              text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
          crash(report_["reloaded"]);
        });
  }

 private:
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
    auto* self = static_cast<Probe*>(data);
    ++self->terminations_;
    self->report_["reasons"].push_back(reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "other");
    if (self->terminations_ < 2) return;
    self->report_["again"] = facts_of(*self->window_);
    self->finish();
  }

  // Without a web process to kill no crash would come: the report says so at once.
  void crash(nlohmann::json& step) {
    step["killed"] = crash_web_processes();
    std::cerr << "qep-crash-probe: killed " << step["killed"] << " web process(es)\n";
    if (step["killed"] == 0) fail("no web process to kill");
  }

  void fail(const std::string& why) {
    report_["error"] = why;
    finish();
  }

  void finish() {
    qep::testing::write_report(report_file_, report_);
    qep::testing::close_from_loop(window_);
  }

  std::string report_file_;
  nlohmann::json report_ = nlohmann::json::object();
  LoadedWindow* window_ = nullptr;
  int loads_ = 0;
  int terminations_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: qep-crash-probe REPORT-FILE\n";
    return 2;
  }
  auto probe = std::make_shared<Probe>(argv[1]);
  qep::desktop::run_entry(
      [probe] {
        // The second crash comes within the pause however slowly the machine runs.
        return qep::host::gtk::make_backend(
            [probe](LoadedWindow& loaded) { probe->page_loaded(loaded); },
            qep::host::gtk::kHeldAnswerBytes, std::chrono::hours(1));
      },
      {});
}
