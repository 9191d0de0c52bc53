#pragma once
// For the probes that reach into the window through WebKit itself.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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

}  // namespace qep::testing
