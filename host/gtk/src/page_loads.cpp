// Page loads: from a new load's commit on, nothing of the load before it is answered or held,
// and what it started is stopped.
#include "gtk_backend.hpp"
#include "qep/host/app.hpp"

namespace qep::host::gtk {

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

}  // namespace qep::host::gtk
