#pragma once
// For the window's test builds and bench, which reach into the window through WebKit itself.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "qep/host/gtk/backend.hpp"

namespace qep::testing {

// The web view inside a window's widgets, or nullptr.
inline WebKitWebView* web_view_in(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = web_view_in(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return found;
}

// The web view of the first toplevel window that holds one, or nullptr.
inline WebKitWebView* the_web_view() {
  GList* all = gtk_window_list_toplevels();
  WebKitWebView* found = nullptr;
  for (GList* item = all; item != nullptr && found == nullptr; item = item->next) {
    found = web_view_in(GTK_WIDGET(item->data));
  }
  g_list_free(all);
  return found;
}

// Closes the window from the loop, not from inside a callback of its view.
inline void close_from_loop(qep::host::gtk::LoadedWindow* window) {
  g_idle_add(
      +[](gpointer closing) {
        static_cast<qep::host::gtk::LoadedWindow*>(closing)->close();
        return G_SOURCE_REMOVE;
      },
      window);
}

}  // namespace qep::testing
