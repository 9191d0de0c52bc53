// The only translation unit that includes WebKit: it takes about five seconds to compile.
#include "qep/host/gtk/backend.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "answer_body.hpp"
#include "icon.hpp"
#include "page_bridge.hpp"
#include "qep/base/json.hpp"
#include "qep/host/app.hpp"
#include "qep/host/bridge_script.hpp"
#include "qep/host/held_answers.hpp"
#include "qep/host/plugins/plugins.hpp"

namespace qep::host::gtk {
namespace {

constexpr const char* kMessageChannel = "qep";
constexpr std::string_view kNoDisplay = "Failed to setup app: QEP Desktop could not open a window";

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
  // That page's calls on their way: the host's callback number -> the call's number in the page.
  // Its calls are numbered from 1 again after every load, so an answer finds its call here or
  // belongs to a load that has gone.
  std::unordered_map<std::uint64_t, std::uint64_t> calls;
  // That page's large answers, until it fetches them or a new load commits.
  HeldAnswers answers;
  // Answers that came after their page load had gone, dropped.
  std::size_t dropped_answers = 0;

  WindowFacts facts() const override;
  void run_page_function(const std::string& body, PageFunctionDone done) override;
  void reload() override { webkit_web_view_reload(view); }
  void press_key(unsigned keyval, bool shift) override;
  void close() override { gtk_window_close(GTK_WINDOW(window)); }
  // Forgets everything of the page shown until now.
  void forget_page(std::string next) {
    page = std::move(next);
    calls.clear();
    answers.clear();
  }
};

class GtkBackend final : public Backend {
 public:
  GtkBackend(PageLoadedHook on_page_loaded, std::size_t large_answer_bytes)
      : on_page_loaded_(std::move(on_page_loaded)), large_answer_bytes_(large_answer_bytes) {}

  int run(BackendHost& host) override;
  void post(std::function<void()> fn) override;
  void deliver(PageMessage message) override;
  void request_exit(int status) override;

 private:
  static gboolean drain_posted(gpointer self);
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  void serve_answer(WebKitURISchemeRequest* request, std::string_view token);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void on_destroy(GtkWidget* widget, gpointer data);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data);
  static gboolean on_focus(GtkWidget* widget, GdkEventFocus* event, gpointer data);

  void create_window(const WindowConfig& config);
  GtkWidget* build_menu(Window& window, GtkAccelGroup* accel);
  void receive(Window& window, std::string_view text);
  void evaluate(Window& window, const std::string& script);
  void window_closed(GtkWidget* widget);
  void finish();
  Window* find(std::string_view label);
  Window* find(WebKitWebView* view);
  Window* find(GtkWidget* widget);
  bool shows_local_content(const Window& window) const;
  friend struct Window;

  BackendHost* host_ = nullptr;
  MainLoopRef loop_;
  std::vector<std::unique_ptr<Window>> windows_;
  PageLoadedHook on_page_loaded_;
  std::size_t large_answer_bytes_;

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;
  // Numbers the calls of every page, so that no two calls of a window ever share one.
  std::uint64_t next_callback_ = 1;
  int exit_status_ = 0;
  bool finishing_ = false;
};

// --- posting ---------------------------------------------------------------------------------

void GtkBackend::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(fn));
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    // g_idle_add is safe from any thread and runs on the default main context (the main thread).
    g_idle_add(&GtkBackend::drain_posted, this);
  }
}

gboolean GtkBackend::drain_posted(gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->mutex_);
    batch.swap(self->queue_);
    self->drain_scheduled_ = false;
  }
  for (auto& fn : batch) fn();
  return G_SOURCE_REMOVE;
}

void GtkBackend::request_exit(int status) {
  post([this, status] {
    exit_status_ = status;
    finish();
  });
}

// --- windows ---------------------------------------------------------------------------------

Window* GtkBackend::find(std::string_view label) {
  for (auto& window : windows_) {
    if (window->label == label) return window.get();
  }
  return nullptr;
}

Window* GtkBackend::find(WebKitWebView* view) {
  for (auto& window : windows_) {
    if (window->view == view) return window.get();
  }
  return nullptr;
}

Window* GtkBackend::find(GtkWidget* widget) {
  for (auto& window : windows_) {
    if (window->window == widget) return window.get();
  }
  return nullptr;
}

bool GtkBackend::shows_local_content(const Window& window) const {
  const char* uri = webkit_web_view_get_uri(window.view);
  return uri != nullptr && std::string_view(uri).starts_with(std::string(kOrigin) + "/");
}

GtkWidget* GtkBackend::build_menu(Window& window, GtkAccelGroup* accel) {
  GtkWidget* bar = gtk_menu_bar_new();
  auto submenu = [&](const char* title) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(title);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accel);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    return menu;
  };
  auto add = [&](GtkWidget* menu, const char* title, guint key, GdkModifierType mods,
                 GCallback callback, gpointer data) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(title);
    if (key != 0) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
    g_signal_connect(item, "activate", callback, data);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  };
  GtkWidget* file = submenu("_File");
  add(file, "_Close Window", GDK_KEY_w, GDK_CONTROL_MASK,
      G_CALLBACK(+[](GtkMenuItem*, gpointer w) { gtk_window_close(GTK_WINDOW(w)); }),
      window.window);

  // The editing commands act on the focused text field of the page.
  GtkWidget* edit = submenu("_Edit");
  struct EditItem {
    const char* title;
    const char* command;
    guint key;
    GdkModifierType mods;
  };
  static const EditItem kEditItems[] = {
      {"_Undo", WEBKIT_EDITING_COMMAND_UNDO, GDK_KEY_z, GDK_CONTROL_MASK},
      {"_Redo", WEBKIT_EDITING_COMMAND_REDO, GDK_KEY_z,
       static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
      {"Cu_t", WEBKIT_EDITING_COMMAND_CUT, GDK_KEY_x, GDK_CONTROL_MASK},
      {"_Copy", WEBKIT_EDITING_COMMAND_COPY, GDK_KEY_c, GDK_CONTROL_MASK},
      {"_Paste", WEBKIT_EDITING_COMMAND_PASTE, GDK_KEY_v, GDK_CONTROL_MASK},
      {"Select _All", WEBKIT_EDITING_COMMAND_SELECT_ALL, GDK_KEY_a, GDK_CONTROL_MASK},
  };
  for (const auto& entry : kEditItems) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(entry.title);
    gtk_widget_add_accelerator(item, "activate", accel, entry.key, entry.mods, GTK_ACCEL_VISIBLE);
    g_object_set_data(G_OBJECT(item), "qep-command", const_cast<char*>(entry.command));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer view) {
                       auto* command = static_cast<const char*>(
                           g_object_get_data(G_OBJECT(activated), "qep-command"));
                       webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), command);
                     }),
                     window.view);
    gtk_menu_shell_append(GTK_MENU_SHELL(edit), item);
  }

  GtkWidget* view = submenu("_View");
  add(view, "_Full Screen", GDK_KEY_F11, static_cast<GdkModifierType>(0),
      G_CALLBACK(+[](GtkMenuItem*, gpointer w) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
        bool full = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
        if (full) {
          gtk_window_unfullscreen(GTK_WINDOW(w));
        } else {
          gtk_window_fullscreen(GTK_WINDOW(w));
        }
      }),
      window.window);

  GtkWidget* windows = submenu("_Window");
  add(windows, "_Minimize", GDK_KEY_m, GDK_CONTROL_MASK,
      G_CALLBACK(+[](GtkMenuItem*, gpointer w) { gtk_window_iconify(GTK_WINDOW(w)); }),
      window.window);
  add(windows, "_Zoom", 0, static_cast<GdkModifierType>(0),
      G_CALLBACK(+[](GtkMenuItem*, gpointer w) {
        if (gtk_window_is_maximized(GTK_WINDOW(w))) {
          gtk_window_unmaximize(GTK_WINDOW(w));
        } else {
          gtk_window_maximize(GTK_WINDOW(w));
        }
      }),
      window.window);
  return bar;
}

void GtkBackend::create_window(const WindowConfig& config) {
  auto owned = std::make_unique<Window>();
  Window& window = *owned;
  window.backend = this;
  window.label = config.label;
  windows_.push_back(std::move(owned));

  window.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window.window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window.window), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(window.window), config.resizable);
  auto icon_pixels = default_icon_rgba();
  const ObjectRef<GdkPixbuf> icon(gdk_pixbuf_new_from_data(icon_pixels.data(), GDK_COLORSPACE_RGB,
                                                           TRUE, 8, kIconSize, kIconSize,
                                                           kIconSize * 4, nullptr, nullptr));
  gtk_window_set_icon(GTK_WINDOW(window.window), icon.get());

  const ObjectRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler(content.get(), kMessageChannel);
  g_signal_connect(content.get(),
                   (std::string("script-message-received::") + kMessageChannel).c_str(),
                   G_CALLBACK(&GtkBackend::on_script_message), this);
  // The bridge and the plugins' scripts run before the page's own, in our pages only.
  const std::string local_pattern = std::string(kOrigin) + "/*";
  const gchar* allow[] = {local_pattern.c_str(), nullptr};
  std::vector<std::string> scripts{
      bridge_install_script(page_bridge_script(), host_->context().config.read_only_commands)};
  for (auto& script : host_->page_scripts()) scripts.push_back(std::move(script));
  for (const auto& script : scripts) {
    const UserScriptRef user_script(
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
    webkit_user_content_manager_add_script(content.get(), user_script.get());
  }

  // The view holds its own reference to the content manager.
  window.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content.get()));
  g_object_set_data(G_OBJECT(window.view), "qep-backend", this);

  // The page may close its own window.
  g_signal_connect(window.view, "close", G_CALLBACK(+[](WebKitWebView* view, gpointer) {
                     gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
                   }),
                   nullptr);
  g_signal_connect(window.view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), this);
  g_signal_connect(window.view, "context-menu", G_CALLBACK(&GtkBackend::on_context_menu), this);
  g_signal_connect(window.view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), this);
  g_signal_connect(window.window, "destroy", G_CALLBACK(&GtkBackend::on_destroy), this);
  g_signal_connect(window.window, "window-state-event", G_CALLBACK(&GtkBackend::on_window_state),
                   this);
  g_signal_connect(window.window, "configure-event", G_CALLBACK(&GtkBackend::on_configure), this);
  g_signal_connect(window.window, "focus-in-event", G_CALLBACK(&GtkBackend::on_focus), this);
  g_signal_connect(window.window, "focus-out-event", G_CALLBACK(&GtkBackend::on_focus), this);

  const ObjectRef<GtkAccelGroup> accel(gtk_accel_group_new());
  gtk_window_add_accel_group(GTK_WINDOW(window.window), accel.get());
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), build_menu(window, accel.get()), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(window.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window.window), box);

  plugins::window_states().update(window.label, [&](plugins::WindowState& state) {
    state.title = config.title;
    state.resizable = config.resizable;
    state.width = config.width;
    state.height = config.height;
  });

  std::string start = std::string(kOrigin) + "/" + config.url;
  webkit_web_view_load_uri(window.view, start.c_str());
  gtk_widget_show_all(window.window);
  gtk_widget_grab_focus(GTK_WIDGET(window.view));
}

// --- serving the page ------------------------------------------------------------------------

void finish_not_found(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const OwnedError error(
      g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path != nullptr ? path : ""));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void finish_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length,
                        const char* content_type) {
  const ObjectRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream, length));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_with(WebKitURISchemeRequest* request, GBytes* bytes, const char* content_type) {
  const ObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  finish_with_stream(request, stream.get(), static_cast<gint64>(g_bytes_get_size(bytes)),
                     content_type);
}

void GtkBackend::serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path != nullptr && std::string_view(path).starts_with(kAnswerPath)) {
    self->serve_answer(request,
                       std::string_view(path).substr(std::string_view(kAnswerPath).size()));
    return;
  }
  const auto& lookup = self->host_->context().assets;
  std::optional<Asset> asset;
  if (lookup && path != nullptr) asset = lookup(path);
  if (!asset) {
    finish_not_found(request);
    return;
  }
  // The lookup's bytes live only until its next call: copy them for the response.
  const BytesRef bytes(g_bytes_new(asset->bytes.data(), asset->bytes.size()));
  finish_with(request, bytes.get(), asset->mime_type.c_str());
}

void GtkBackend::serve_answer(WebKitURISchemeRequest* request, std::string_view token) {
  // Only the page of the window that was answered can take the answer, and only once.
  Window* window = find(webkit_uri_scheme_request_get_web_view(request));
  std::optional<std::string> text;
  if (window != nullptr) text = window->answers.take(token);
  if (!text) {
    finish_not_found(request);
    return;
  }
  // The request waits while the answer's lines are made off the window's main thread. WebKit
  // reads a custom scheme's body 8 KiB per turn of the main loop, so a read that only copies
  // from memory costs that thread least. (Deflated lines, fewer bytes to read, moved 10,000 saved
  // jobs of realistic ads no sooner on two cores, and took more CPU time on the pool and the
  // page's worker.)
  make_answer_body(std::move(*text), [request = ObjectRef<WebKitURISchemeRequest>(
                                          WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)))](
                                         GInputStream* body, goffset length) {
    finish_with_stream(request.get(), body, length, "application/octet-stream");
  });
}

gboolean GtkBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // Every frame stays on our own pages; other addresses open only through the opener plugin.
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  bool local = uri != nullptr && std::string_view(uri).starts_with(std::string(kOrigin) + "/");
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !local) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean GtkBackend::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                     WebKitHitTestResult*, gpointer) {
  // The page is one address without a history: Back, Forward and Stop have nothing to do there.
  // Reload stays: a new load starts with no call and no held answer of the load before it, and
  // what the load before it started is stopped.
  std::vector<WebKitContextMenuItem*> navigation;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    switch (webkit_context_menu_item_get_stock_action(entry)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        navigation.push_back(entry);
        break;
      default:
        break;
    }
  }
  for (auto* entry : navigation) webkit_context_menu_remove(menu, entry);
  return FALSE;
}

// --- the bridge ------------------------------------------------------------------------------

void GtkBackend::on_script_message(WebKitUserContentManager* manager,
                                   WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  const OwnedChars text(jsc_value_to_string(value));
  // The message names no view: find the window whose content manager sent it.
  for (auto& window : self->windows_) {
    if (webkit_web_view_get_user_content_manager(window->view) == manager) {
      self->receive(*window, text.get());
      break;
    }
  }
}

void GtkBackend::receive(Window& window, std::string_view text) {
  auto message = read_page_message(text);
  if (!message) {
    // A call the strict reader refuses still gets its answer, or the page waits on it for good.
    // Without an id there is nobody to answer, and a load that has gone waits for nothing.
    auto& failure = message.error();
    if (!failure.id || window.page.empty() || failure.page != window.page) return;
    const auto callback = next_callback_++;
    window.calls.emplace(callback, *failure.id);
    post([this, answer = AnswerMessage{callback, window.label, false,
                                       base::json::write_compact_lossy(
                                           OrderedJson(std::move(failure.error)))}]() mutable {
      deliver(std::move(answer));
    });
    return;
  }
  if (auto* start = std::get_if<PageStart>(&*message)) {
    if (!start->page.empty()) window.forget_page(std::move(start->page));
    return;
  }
  auto& call = std::get<PageCall>(*message);
  // A call of a load that has gone (its page was replaced before its message came through):
  // nobody waits for its answer.
  if (window.page.empty() || call.page != window.page) return;
  const auto callback = next_callback_++;
  window.calls.emplace(callback, call.id);
  host_->invoke(InvocationRequest{std::move(call.cmd), Payload{std::move(call.args)},
                                  Origin{window.label, shows_local_content(window), window.load},
                                  callback});
}

void GtkBackend::evaluate(Window& window, const std::string& script) {
  webkit_web_view_evaluate_javascript(window.view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void GtkBackend::deliver(PageMessage message) {
  auto* answer = std::get_if<AnswerMessage>(&message);
  if (answer == nullptr) {
    // Events always travel inline: every window gets the same script.
    const std::string script = bridge_event_script(std::get<EventMessage>(message));
    for (auto& window : windows_) evaluate(*window, script);
    return;
  }
  Window* window = find(answer->window);
  if (window == nullptr) return;
  auto call = window->calls.find(answer->callback);
  if (call == window->calls.end()) {
    // The call's page load has gone: neither held nor handed to the page now shown.
    ++window->dropped_answers;
    return;
  }
  const std::uint64_t id = call->second;
  window->calls.erase(call);
  if (answer->value_json.size() >= large_answer_bytes_) {
    // The page fetches the shorter answers beside the longer ones.
    const std::size_t length = answer->value_json.size();
    // Without a token (no randomness from the OS) the text stays here and goes inline.
    if (auto token = window->answers.hold(std::move(answer->value_json))) {
      evaluate(*window,
               bridge_reply_address_script(window->page, id, answer->ok,
                                           std::string(kOrigin) + kAnswerPath + *token, length));
      return;
    }
  }
  evaluate(*window, bridge_reply_script(window->page, id, answer->ok, answer->value_json));
}

// --- lifecycle -------------------------------------------------------------------------------

void GtkBackend::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  Window* window = self->find(view);
  if (window == nullptr) return;
  // From the commit on, the page of the last load has gone: none of its calls is answered and
  // nothing held for it stays, and what it started is stopped (the host's page-load hook). Until
  // the commit it may still run and fetch (a load can fail).
  if (event == WEBKIT_LOAD_COMMITTED) {
    window->forget_page({});
    window->load = self->host_->page_committed(window->label);
  }
  if (event == WEBKIT_LOAD_FINISHED && self->on_page_loaded_) self->on_page_loaded_(*window);
}

WindowFacts Window::facts() const {
  WindowFacts facts;
  facts.label = label;
  facts.title = gtk_window_get_title(GTK_WINDOW(window));
  gtk_window_get_size(GTK_WINDOW(window), &facts.width, &facts.height);
  facts.resizable = gtk_window_get_resizable(GTK_WINDOW(window)) != 0;
  facts.has_icon = gtk_window_get_icon(GTK_WINDOW(window)) != nullptr;
  facts.held_answers = answers.size();
  facts.dropped_answers = dropped_answers;
  return facts;
}

void Window::run_page_function(const std::string& body, PageFunctionDone done) {
  struct Pending {
    GtkBackend* backend;
    PageFunctionDone done;
  };
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        auto* web_view = WEBKIT_WEB_VIEW(source);
        // A function that failed gives no value; why it failed is not needed.
        const ObjectRef<JSCValue> value(
            webkit_web_view_call_async_javascript_function_finish(web_view, result, nullptr));
        std::optional<std::string> text;
        if (value && jsc_value_is_string(value.get())) {
          const OwnedChars chars(jsc_value_to_string(value.get()));
          text = chars.get();
        }
        pending->done(std::move(text), pending->backend->find(web_view));
      },
      new Pending{backend, std::move(done)});
}

void Window::press_key(unsigned keyval, bool shift) {
  GdkWindow* toplevel = gtk_widget_get_window(window);
  if (toplevel == nullptr) return;
  GdkDisplay* display = gdk_window_get_display(toplevel);
  GdkKeymapKey* keys = nullptr;
  gint found = 0;
  guint16 code = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                        &found) &&
      found > 0) {
    code = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(toplevel));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = shift ? GDK_SHIFT_MASK : 0;
    event->key.hardware_keycode = code;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

void GtkBackend::on_destroy(GtkWidget* widget, gpointer data) {
  static_cast<GtkBackend*>(data)->window_closed(widget);
}

void GtkBackend::window_closed(GtkWidget* widget) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if ((*it)->window == widget) {
      windows_.erase(it);
      break;
    }
  }
  // Closing the last window ends the application.
  if (windows_.empty()) finish();
}

void GtkBackend::finish() {
  if (finishing_) return;
  finishing_ = true;
  host_->notify(RunEvent::exit_requested);
  for (auto& window : std::vector<GtkWidget*>([this] {
         std::vector<GtkWidget*> list;
         for (auto& w : windows_) list.push_back(w->window);
         return list;
       }())) {
    gtk_widget_destroy(window);
  }
  if (loop_) g_main_loop_quit(loop_.get());
}

gboolean GtkBackend::on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  Window* window = static_cast<GtkBackend*>(data)->find(widget);
  if (window == nullptr) return FALSE;
  auto state = event->new_window_state;
  plugins::window_states().update(window->label, [&](plugins::WindowState& s) {
    s.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    s.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    s.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    s.visible = (state & GDK_WINDOW_STATE_WITHDRAWN) == 0;
  });
  return FALSE;
}

gboolean GtkBackend::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  Window* window = static_cast<GtkBackend*>(data)->find(widget);
  if (window == nullptr) return FALSE;
  int scale = gtk_widget_get_scale_factor(widget);
  plugins::window_states().update(window->label, [&](plugins::WindowState& s) {
    s.x = event->x * scale;
    s.y = event->y * scale;
    s.width = event->width * scale;
    s.height = event->height * scale;
    s.outer_width = s.width;
    s.outer_height = s.height;
    s.scale_factor = scale;
    s.visible = true;
  });
  return FALSE;
}

gboolean GtkBackend::on_focus(GtkWidget* widget, GdkEventFocus* event, gpointer data) {
  Window* window = static_cast<GtkBackend*>(data)->find(widget);
  if (window == nullptr) return FALSE;
  bool focused = event->in != 0;
  plugins::window_states().update(window->label,
                                  [&](plugins::WindowState& s) { s.focused = focused; });
  return FALSE;
}

int GtkBackend::run(BackendHost& host) {
  host_ = &host;
  if (!gtk_init_check(nullptr, nullptr)) host::fatal(kNoDisplay);
  // Scroll bars that keep their room beside the page's content rather than float over it.
  g_object_set(gtk_settings_get_default(), "gtk-overlay-scrolling", FALSE, nullptr);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, &GtkBackend::serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Module scripts with "crossorigin" load only from a secure, CORS-enabled scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  loop_.reset(g_main_loop_new(nullptr, FALSE));
  for (const auto& config : host.context().config.windows) create_window(config);
  host.start();
  if (!finishing_) g_main_loop_run(loop_.get());
  loop_.reset();
  // What was posted after the loop stopped still runs, in order (the final answers among it).
  drain_posted(this);
  return exit_status_;
}

}  // namespace

std::unique_ptr<Backend> make_backend(PageLoadedHook on_page_loaded,
                                      std::size_t large_answer_bytes) {
  return std::make_unique<GtkBackend>(std::move(on_page_loaded), large_answer_bytes);
}

}  // namespace qep::host::gtk
