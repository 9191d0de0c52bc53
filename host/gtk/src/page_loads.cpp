// Page loads: what a load started is stopped as soon as a new load of the main frame starts
// (sooner for the window's own Reload, navigation.cpp), and from the new load's commit on nothing
// of the load before it is answered or held. A page whose web process died has gone the same way,
// and a new load brings it back.
#include <iostream>
#include <string>
#include <utility>

#include "answer_body.hpp"
#include "gtk_backend.hpp"
#include "qep/host/app.hpp"

namespace qep::host::gtk {

void Window::forget_page(std::string next) {
  page = std::move(next);
  calls.clear();
  // The held answers may be tens of megabytes: the main thread does not free them.
  if (answers.size() > 0) release_on_pool(std::exchange(answers, HeldAnswers{}));
  references.forget();
}

void GtkBackend::page_gone(Window& window) {
  window.forget_page({});
  window.load = host_->page_committed(window.label);
}

void GtkBackend::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  Window* window = self->find(view);
  if (window == nullptr) return;
  // A load the page started itself (a reload from its script, a link): its work stops now. The
  // navigation's policy decision would come earlier, but it cannot tell the main frame from
  // another and comes for moves within the page too; this signal is the main frame's only.
  if (event == WEBKIT_LOAD_STARTED) self->host_->page_going(window->label);
  // From the commit on, the page of the last load has gone: none of its calls is answered and
  // nothing held for it stays, and what it started is stopped if it was not yet (the host's
  // page-load hook). Until the commit it may still run and fetch (a load can fail); what it
  // starts after the load was asked for starts stopped.
  if (event == WEBKIT_LOAD_COMMITTED) self->page_gone(*window);
  if (event == WEBKIT_LOAD_FINISHED && self->on_page_loaded_) self->on_page_loaded_(*window);
}

void GtkBackend::on_web_process_terminated(WebKitWebView* view,
                                           WebKitWebProcessTerminationReason reason,
                                           gpointer data) {
  // Ended by our own call, it was meant; there is none today.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* self = static_cast<GtkBackend*>(data);
  Window* window = self->find(view);
  if (window == nullptr) return;
  ++window->web_process_crashes;
  // The view is blank and its page cannot answer or stop anything: what it started stops now,
  // whether or not it comes back.
  self->page_gone(*window);
  const auto now = std::chrono::steady_clock::now();
  if (window->last_crash_reload && now - *window->last_crash_reload < self->crash_reload_pause_) {
    std::cerr << "qep-desktop: the page's web process died again soon after it was reloaded; "
                 "the window stays blank\n";
    return;
  }
  window->last_crash_reload = now;
  ++window->crash_reloads;
  webkit_web_view_reload(view);
}

}  // namespace qep::host::gtk
