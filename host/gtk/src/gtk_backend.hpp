#pragma once
// The GTK backend's own classes, shared by its files and by nothing outside host/gtk/src/. Each
// file holds one job of the backend and is named for it:
//
//   main_loop.cpp      the run: its windows, its loop, what other threads post to it, its end
//   window.cpp         a native window: its widgets, its menu, its window-state signals
//   navigation.cpp     where the page may go, what its context menu offers, and its reload
//   qep_scheme.cpp     the qep:// scheme: the page's assets and its held answers
//   page_calls.cpp     calls from the page and the answers and events that go back
//   page_loads.cpp     a page load starting, committing or finishing, and a web process that
//                      died
//   loaded_window.cpp  what a test build of the window may look at and do
//
// Beside them, with headers of their own and no WebKit: answer_body.cpp (a held answer's body as
// a stream, made on GIO's thread pool, where large values are also let go of; GIO only, so its
// test needs no window), icon.cpp (the window's default icon, drawn at
// run time), render_device.cpp (whether the machine has a GPU for the web process) and
// page_bridge.hpp (the page side of the bridge, built from web/bridge/). With a header of its own
// and WebKit's feature list alone: damage_compositing.cpp (compositing only where a frame changed,
// where the GL is the software rasteriser).
//
// Everything here runs on the main thread, save post().
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qep/host/answer_references.hpp"
#include "qep/host/gtk/backend.hpp"
#include "qep/host/held_answers.hpp"

namespace qep::host::gtk {

// Owning pointers for what GLib and WebKit hand over: each releases its object the way the
// library asks, on every way out of a scope.
template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* object) const {
    Release(object);
  }
};
template <class T, auto Release>
using Owned = std::unique_ptr<T, Releaser<Release>>;
template <class T>
using ObjectRef = Owned<T, g_object_unref>;
using OwnedChars = Owned<gchar, g_free>;
using OwnedError = Owned<GError, g_error_free>;
using BytesRef = Owned<GBytes, g_bytes_unref>;
using UserScriptRef = Owned<WebKitUserScript, webkit_user_script_unref>;
using MainLoopRef = Owned<GMainLoop, g_main_loop_unref>;

// Whether `uri` is one of our own pages (served over the qep scheme).
[[nodiscard]] bool is_local_uri(const char* uri);

class GtkBackend;

struct Window final : LoadedWindow {
  GtkBackend* backend = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Main thread only, like everything here: receive, deliver, serve_asset and load-changed all
  // run there.
  //
  // The page load now shown, by the name its bridge gave itself; empty from the commit of a new
  // load until that load's bridge says its name. A call that names another page is not served.
  std::string page;
  // The host's number for the page load now shown; every call of that load carries it.
  std::uint64_t load = 0;
  // A call on its way: its number in the page, and what it is when it only reads.
  struct CallOnItsWay {
    std::uint64_t id = 0;
    std::optional<AnswerReferences::Call> read_only;
  };
  // That page's calls on their way, by the host's callback number. Its calls are numbered from 1
  // again after every load, so an answer finds its call here or belongs to a load that has gone.
  std::unordered_map<std::uint64_t, CallOnItsWay> calls;
  // That page's large answers, until it fetches them or a new load commits.
  HeldAnswers answers;
  // Which earlier answer a read-only call's answer may refer to (answer_lines.hpp, "Reference
  // answers").
  AnswerReferences references;
  // Items sent as kept lines, for test builds.
  std::size_t kept_items = 0;
  // Answers that came after their page load had gone, dropped.
  std::size_t dropped_answers = 0;
  // The page's web process deaths, and the reloads after them: the last one's time.
  std::size_t web_process_crashes = 0;
  std::size_t crash_reloads = 0;
  std::optional<std::chrono::steady_clock::time_point> last_crash_reload;

  [[nodiscard]] WindowFacts facts() const override;
  void run_page_function(const std::string& body, PageFunctionDone done) override;
  void reload() override;
  void press_key(unsigned keyval, bool shift) override;
  void close() override { gtk_window_close(GTK_WINDOW(window)); }
  // Forgets everything of the page shown until now.
  void forget_page(std::string next);
};

class GtkBackend final : public Backend {
 public:
  GtkBackend(PageLoadedHook on_page_loaded, std::size_t held_answer_bytes,
             std::chrono::milliseconds crash_reload_pause)
      : on_page_loaded_(std::move(on_page_loaded)),
        held_answer_bytes_(held_answer_bytes),
        crash_reload_pause_(crash_reload_pause) {}

  int run(BackendHost& host) override;
  void post(std::function<void()> fn) override;
  void deliver(PageMessage message) override;
  void request_exit(int status) override;

  // The window's Reload (its context menu's, and a test build's): what the page load now shown
  // started stops first, then the engine loads the page again.
  void reload(Window& window);

  [[nodiscard]] Window* find(std::string_view label);
  [[nodiscard]] Window* find(WebKitWebView* view);
  [[nodiscard]] Window* find(GtkWidget* widget);

 private:
  // main_loop.cpp
  static gboolean drain_posted(gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer data);
  void window_closed(GtkWidget* widget);
  void finish();

  // window.cpp
  void create_window(const WindowConfig& config);
  GtkWidget* build_menu(Window& window, GtkAccelGroup* accel);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data);
  static gboolean on_focus(GtkWidget* widget, GdkEventFocus* event, gpointer data);

  // navigation.cpp
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer);
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer self);

  // qep_scheme.cpp
  void register_scheme(WebKitWebContext* context);
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  void serve_answer(WebKitURISchemeRequest* request, std::string_view token);

  // page_calls.cpp
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data);
  void receive(Window& window, std::string_view text);
  void evaluate(Window& window, const std::string& script);
  [[nodiscard]] bool shows_local_content(const Window& window) const;

  // page_loads.cpp
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer data);
  void page_gone(Window& window);

  BackendHost* host_ = nullptr;
  MainLoopRef loop_;
  std::vector<std::unique_ptr<Window>> windows_;
  PageLoadedHook on_page_loaded_;
  std::size_t held_answer_bytes_;
  std::chrono::milliseconds crash_reload_pause_;

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;
  // Numbers the calls of every page, so that no two calls of a window ever share one.
  std::uint64_t next_callback_ = 1;
  int exit_status_ = 0;
  bool finishing_ = false;
  // No GPU: WebKit's GL is Mesa's software rasteriser (render_device.hpp).
  bool software_gl_ = false;
};

}  // namespace qep::host::gtk
