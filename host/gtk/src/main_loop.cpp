// The run of the GTK backend: the scheme and the windows set up, the loop, what other threads
// post to it, and its end.
#include <cstdlib>
#include <iterator>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "gtk_backend.hpp"
#include "qep/host/app.hpp"
#include "render_device.hpp"

namespace qep::host::gtk {
namespace {

constexpr std::string_view kNoDisplay = "Failed to setup app: QEP Desktop could not open a window";

// Why GTK found no display: none is named, or those named cannot be reached. GTK tries the kinds
// of display that GDK_BACKEND names (each kind when it is unset or holds "*"), Wayland's before
// X's; where it rules a kind out, the text names it rather than that kind's display.
std::string no_display_text() {
  struct Kind {
    std::string_view backend;  // as GDK_BACKEND names it
    std::string_view name;
    const char* variable;  // the display it opens
  };
  constexpr Kind kKinds[] = {{"wayland", "Wayland", "WAYLAND_DISPLAY"}, {"x11", "X11", "DISPLAY"}};
  const char* backends = std::getenv("GDK_BACKEND");
  const auto tried = [&](const Kind& kind) {
    if (backends == nullptr) return true;
    for (const auto entry : std::string_view(backends) | std::views::split(',')) {
      const std::string_view name(entry.begin(), entry.end());
      if (name == "*" || name == kind.backend) return true;
    }
    return false;
  };
  std::vector<const Kind*> kinds;
  for (const Kind& kind : kKinds) {
    if (tried(kind)) kinds.push_back(&kind);
  }
  const auto display = [](const Kind& kind) -> std::string {
    const char* value = std::getenv(kind.variable);
    if (value == nullptr || *value == '\0') return {};
    return std::string(kind.variable) + "=" + value;
  };

  std::string text = std::string(kNoDisplay) + ": ";
  if (kinds.size() < std::size(kKinds)) {
    const std::string chose = "GDK_BACKEND=" + std::string(backends);
    if (kinds.empty()) return text + chose + " names neither wayland nor x11";
    const Kind& kind = *kinds.front();
    text += chose + " chose " + std::string(kind.name) + ", and ";
    const std::string named = display(kind);
    if (named.empty()) {
      return text + "no " + std::string(kind.name) + " display was found (" + kind.variable +
             " is unset)";
    }
    return text + "the display " + named + " cannot be reached";
  }
  std::vector<std::string> named;
  for (const Kind* kind : kinds) {
    if (auto one = display(*kind); !one.empty()) named.push_back(std::move(one));
  }
  if (named.empty()) return text + "no display was found (DISPLAY and WAYLAND_DISPLAY are unset)";
  if (named.size() == 1) return text + "the display " + named[0] + " cannot be reached";
  return text + "the displays " + named[0] + " and " + named[1] + " cannot be reached";
}

}  // namespace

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

int GtkBackend::run(BackendHost& host) {
  host_ = &host;
  // Without a GPU, WebKit's painting "on the GPU" runs on Mesa's software rasteriser: the web
  // process then holds about 80 MB more at rest and keeps what it painted in a busy stretch (a
  // collection run reloading the lists) long after. Painting on the CPU costs less there (the
  // frames are still composited on that GL; window.cpp has it composite only what changed). Set
  // before WebKit starts, so its web processes take it over; a choice already in the environment
  // stands.
  software_gl_ = !has_render_node(kDrmDevices);
  if (software_gl_) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) host::fatal(no_display_text());
  // Scroll bars that keep their room beside the page's content rather than float over it.
  g_object_set(gtk_settings_get_default(), "gtk-overlay-scrolling", FALSE, nullptr);
  register_scheme(webkit_web_context_get_default());

  loop_.reset(g_main_loop_new(nullptr, FALSE));
  for (const auto& config : host.context().config.windows) create_window(config);
  host.start();
  if (!finishing_) g_main_loop_run(loop_.get());
  loop_.reset();
  // What was posted after the loop stopped still runs, in order (the final answers among it).
  drain_posted(this);
  return exit_status_;
}

std::unique_ptr<Backend> make_backend(PageLoadedHook on_page_loaded, std::size_t held_answer_bytes,
                                      std::chrono::milliseconds crash_reload_pause) {
  return std::make_unique<GtkBackend>(std::move(on_page_loaded), held_answer_bytes,
                                      crash_reload_pause);
}

}  // namespace qep::host::gtk
