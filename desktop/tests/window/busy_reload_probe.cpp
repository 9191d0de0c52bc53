// qep-busy-reload-probe: a test build of the window whose page is reloaded through the window's own
// Reload while the page's main thread is busy, in the middle of a search with automatic review. It
// runs qep-desktop's own entry path on the GTK backend as qep-reload-probe does (reload_run.hpp),
// and writes what it saw to REPORT-FILE as one JSON object.
//
//   qep-busy-reload-probe REPORT-FILE DATA-DIR RESOURCE-DIR
//
// The course:
//   1. the page searches; once the run's two scans wait at the scan service, the context menu is
//      opened with the Menu key and what it offers is noted (it is not shown);
//   2. the page runs a script that does not return to its event loop: it asks the scan service,
//      by synchronous requests, whether it may end, until the probe says so;
//   3. once the service has seen the first of those requests, the context menu's Reload is
//      chosen, then the held scans are answered (later scans are answered at once);
//   4. once the slot is free (the old run has ended), the busy script is let go, and the engine
//      goes on with the reload;
//   5. once the new page has loaded, its lists are read until they match the store.
// Each wait ends at a long deadline, which only a stuck run reaches.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "collection_slot.hpp"
#include "lib.hpp"
#include "probe_report.hpp"
#include "qep/host/gtk/backend.hpp"
#include "qep/testing/fake_scan_service.hpp"
#include "qep/testing/web_view.hpp"
#include "reload_run.hpp"

namespace {

using nlohmann::json;
using qep::collection_slot::CollectionSlot;
using qep::host::gtk::LoadedWindow;
using qep::testing::ScriptedAnswer;
namespace reload = qep::testing::reload;

// Scans at the service when Reload is chosen: the run's scan concurrency (the test sets it).
constexpr std::size_t kScansInFlight = 2;
// Where the busy page asks whether it may end, and the answers it gets.
constexpr const char* kBusyPath = "/probe/busy";
constexpr auto kDeadline = std::chrono::minutes(2);

// The page's main thread kept busy: it asks, synchronously, until it is told "go". A request that
// fails ends it at once (the report then shows a commit before the run's end).
std::string busy_script(const std::string& address) {
  return "const address = " + json(address).dump() + R"JS(;
const ask = () => {
  const request = new XMLHttpRequest();
  request.open("GET", address, false);
  request.send();
  return JSON.parse(request.responseText);
};
try {
  while (ask() !== "go") {}
  return "released";
} catch (error) {
  return String(error);
}
)JS";
}

ScriptedAnswer busy_answer(const std::string& word) {
  auto answer = ScriptedAnswer::json(200, json(word).dump());
  // The page's origin is our own scheme: the service must let it read the answer.
  answer.headers.emplace_back("Access-Control-Allow-Origin", "*");
  // A short pause per question keeps the busy page from flooding the service.
  answer.delay = std::chrono::milliseconds(10);
  return answer;
}

using ObjectRef = std::shared_ptr<GObject>;
ObjectRef ref_of(GObject* object) {
  return ObjectRef(object, g_object_unref);
}

const char* stock_name(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      return "reload";
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      return "back";
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      return "forward";
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      return "stop";
    default:
      return "other";
  }
}

class Probe {
 public:
  Probe(std::string report_file, std::string data_dir)
      : report_file_(std::move(report_file)), data_dir_(std::move(data_dir)) {
    reload::script_scan_service(service_);
    service_.set_default("GET", kBusyPath, busy_answer("wait"));
  }
  std::string service_url() const { return service_.url("/"); }

  // The page hands over the slot, which the probe then watches from outside the page.
  std::vector<qep::desktop::Command> commands() {
    return {{"probe_watch_slot",
             qep::desktop::Runs::main,
             {},
             [this](qep::commands::Call& call) -> qep::commands::Answer {
               slot_ = call.app.state<CollectionSlot>();
               return nlohmann::ordered_json(true);
             }}};
  }

  void page_loaded(LoadedWindow& window) {
    window_ = &window;
    ++loads_;
    if (loads_ == 1) return start_run(window);
    if (loads_ == 2) return settled(window);
    fail("a third page load");
  }

 private:
  enum class Step { scans_wait, menu, busy, run_ends, new_load, done };
  static const char* awaited(Step step) {
    switch (step) {
      case Step::scans_wait:
        return "the run's scans to wait at the scan service";
      case Step::menu:
        return "the context menu";
      case Step::busy:
        return "the busy script's first question";
      case Step::run_ends:
        return "the old run to end";
      case Step::new_load:
        return "the new page load";
      case Step::done:
        break;
    }
    return "nothing";
  }

  void start_run(LoadedWindow& window) {
    // Connected after the backend's handlers, so these see what the backend made of the menu.
    WebKitWebView* view = qep::testing::the_web_view();
    if (view == nullptr) return fail("no web view");
    g_signal_connect(view, "context-menu", G_CALLBACK(&Probe::on_context_menu), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&Probe::on_load_changed), this);
    reload::run(window,
                "await bridge.invoke(\"probe_watch_slot\", {});\n" + std::string(reload::kStartRun),
                [this](json started, LoadedWindow&) {
                  report_["started"] = started;
                  if (started.contains("error")) return fail("the run did not start");
                  if (!slot_) return fail("the page did not hand over the slot");
                  enter(Step::scans_wait);
                  g_timeout_add(10, &Probe::on_tick, this);
                });
  }

  void enter(Step step) {
    step_ = step;
    deadline_ = std::chrono::steady_clock::now() + kDeadline;
  }

  static gboolean on_tick(gpointer data) {
    auto* self = static_cast<Probe*>(data);
    return self->tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  // One look at where the course stands; false once the probe no longer needs to look.
  bool tick() {
    if (std::chrono::steady_clock::now() > deadline_) {
      fail(std::string("waited too long for ") + awaited(step_));
      return false;
    }
    switch (step_) {
      case Step::scans_wait:
        if (service_.in_flight("POST", reload::kScanPath) != kScansInFlight) return true;
        open_menu();
        return true;
      case Step::menu:
        if (!choose_reload_) return true;
        make_busy();
        return true;
      case Step::busy:
        if (busy_questions() == 0) return true;
        choose_reload();
        return true;
      case Step::run_ends:
        if (slot_->busy()) return true;
        run_ended();
        return true;
      case Step::new_load:
        return true;
      case Step::done:
        return false;
    }
    return false;
  }

  // The Menu key opens the context menu of the page's body, as a user opens it.
  void open_menu() {
    enter(Step::menu);
    window_->run_page_function("document.activeElement?.blur(); return '';",
                               [](auto, LoadedWindow* w) {
                                 if (w != nullptr) w->press_key(GDK_KEY_Menu);
                               });
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer data) {
    auto* self = static_cast<Probe*>(data);
    json items = json::array();
    for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
      auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
      if (webkit_context_menu_item_is_separator(entry)) continue;
      const auto stock = webkit_context_menu_item_get_stock_action(entry);
      GAction* action = webkit_context_menu_item_get_gaction(entry);
      if (stock == WEBKIT_CONTEXT_MENU_ACTION_CUSTOM) {
        items.push_back({{"own", action != nullptr ? g_action_get_name(action) : ""}});
      } else {
        items.push_back({{"engine", stock_name(stock)}});
      }
      // The window's own Reload, or else the engine's, so that the report shows what it does.
      const bool reload =
          stock == WEBKIT_CONTEXT_MENU_ACTION_CUSTOM || stock == WEBKIT_CONTEXT_MENU_ACTION_RELOAD;
      if (reload && action != nullptr && !self->choose_reload_) {
        self->choose_reload_ = [kept = ref_of(G_OBJECT(g_object_ref(action)))] {
          g_action_activate(G_ACTION(kept.get()), nullptr);
        };
      }
    }
    self->report_["menu"] = items;
    return TRUE;  // looked at, not shown
  }

  void make_busy() {
    enter(Step::busy);
    window_->run_page_function(busy_script(service_.url(kBusyPath)),
                               [this](std::optional<std::string> ended, LoadedWindow*) {
                                 report_["busyScript"] = ended ? json(*ended) : json();
                               });
  }

  std::size_t busy_questions() const {
    std::size_t count = 0;
    for (const auto& request : service_.requests()) count += request.path == kBusyPath ? 1 : 0;
    return count;
  }

  // The page is inside its busy script: Reload is chosen, then the held scans are answered.
  void choose_reload() {
    enter(Step::run_ends);
    json& at = report_["atReload"];
    at["scans"] = reload::scans(service_);
    at["inFlight"] = service_.in_flight("POST", reload::kScanPath);
    choose_reload_();
    slot_->with_lock([&](const qep::collection_slot::StopFlag& current) {
      at["stopRequested"] = current != nullptr && current->load();
    });
    service_.release_held();
  }

  // The old run has ended while its page was still busy: what it sent and saved, then the page
  // is let go.
  void run_ended() {
    enter(Step::new_load);
    report_["atEnd"] = {{"scans", reload::scans(service_)},
                        {"requested", reload::requested_keys(service_)},
                        {"store", reload::store(data_dir_)},
                        {"committed", committed_}};
    service_.set_default("GET", kBusyPath, busy_answer("go"));
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Probe*>(data)->committed_ = true;
  }

  // The new page, left alone, must come to show the store as it now is.
  void settled(LoadedWindow& window) {
    enter(Step::done);
    report_["atNewLoad"] = {{"scans", reload::scans(service_)},
                            {"slotBusy", slot_ && slot_->busy()}};
    const json expected = reload::expected_page(reload::store(data_dir_));
    reload::run(window, "const expected = " + expected.dump() + ";\n" + reload::kSettled,
                [this, expected](json shown, LoadedWindow&) {
                  report_["settled"] = {
                      {"page", shown}, {"store", expected}, {"scans", reload::scans(service_)}};
                  finish();
                });
  }

  void fail(const std::string& why) {
    report_["error"] = why;
    finish();
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    qep::testing::write_report(report_file_, report_);
    qep::testing::close_from_loop(window_);
  }

  std::string report_file_;
  std::string data_dir_;
  qep::testing::FakeScanService service_;
  json report_ = json::object();
  LoadedWindow* window_ = nullptr;
  int loads_ = 0;
  Step step_ = Step::scans_wait;
  std::chrono::steady_clock::time_point deadline_;
  std::optional<CollectionSlot> slot_;
  std::function<void()> choose_reload_;  // the context menu's Reload
  bool committed_ = false;               // a load committed after the first page had loaded
  bool finished_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  return reload::probe_main<Probe>("qep-busy-reload-probe", argc, argv);
}
