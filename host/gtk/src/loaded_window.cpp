// What a test build of the window may look at and do once the page has loaded (LoadedWindow):
// the window's facts, functions run in the page, and key presses as the keyboard makes them.
#include <memory>
#include <optional>
#include <string>

#include "gtk_backend.hpp"

namespace qep::host::gtk {

// Read live from GTK on each call, beside the counters the window keeps itself.
WindowFacts Window::facts() const {
  WindowFacts facts;
  facts.label = label;
  facts.title = gtk_window_get_title(GTK_WINDOW(window));
  gtk_window_get_size(GTK_WINDOW(window), &facts.width, &facts.height);
  facts.resizable = gtk_window_get_resizable(GTK_WINDOW(window)) != 0;
  facts.has_icon = gtk_window_get_icon(GTK_WINDOW(window)) != nullptr;
  facts.held_answers = answers.size();
  facts.dropped_answers = dropped_answers;
  facts.kept_items = kept_items;
  facts.web_process_crashes = web_process_crashes;
  facts.crash_reloads = crash_reloads;
  return facts;
}

void Window::reload() {
  backend->reload(*this);
}

void Window::run_page_function(const std::string& body, PageFunctionDone done) {
  // Carries the backend and the callback across the asynchronous call as its user data, made on
  // the heap here and freed inside the completion callback.
  struct Pending {
    GtkBackend* backend;
    PageFunctionDone done;
  };
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes ownership back, so the Pending is freed when this callback returns on every path.
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        auto* web_view = WEBKIT_WEB_VIEW(source);
        // A function that failed gives no value; why it failed is not needed.
        const ObjectRef<JSCValue> value(
            webkit_web_view_call_async_javascript_function_finish(web_view, result, nullptr));
        // Only a string result becomes text: a number, an object or a failed call all give none.
        std::optional<std::string> text;
        if (value && jsc_value_is_string(value.get())) {
          const OwnedChars chars(jsc_value_to_string(value.get()));
          text = chars.get();
        }
        // The window is looked up again by its view, since it may have closed while the function
        // ran; the callback then gets null.
        pending->done(std::move(text), pending->backend->find(web_view));
      },
      new Pending{backend, std::move(done)});
}

void Window::press_key(unsigned keyval, bool shift) {
  // An unrealised window has no GdkWindow, so nothing is pressed.
  GdkWindow* toplevel = gtk_widget_get_window(window);
  if (toplevel == nullptr) return;
  GdkDisplay* display = gdk_window_get_display(toplevel);
  GdkKeymapKey* keys = nullptr;
  gint found = 0;
  guint16 code = 0;
  // The first keymap entry gives the hardware keycode; a keyval the keymap lacks leaves it 0.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                        &found) &&
      found > 0) {
    code = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // The event holds its own reference on the window, which gdk_event_free releases.
    event->key.window = GDK_WINDOW(g_object_ref(toplevel));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = shift ? GDK_SHIFT_MASK : 0;
    event->key.hardware_keycode = code;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    // Dispatched at once through GTK's own event handling, press before release.
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

}  // namespace qep::host::gtk
