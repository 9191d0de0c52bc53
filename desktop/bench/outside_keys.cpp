// Tab presses from outside the window's processes, through the X server's XTEST extension.
#include "outside_keys.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>

#include "page_steps.hpp"

namespace qep::bench {

unsigned long shown_x_window() {
  unsigned long found = 0;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* at = toplevels; at != nullptr; at = at->next) {
    GtkWidget* widget = GTK_WIDGET(at->data);
    GdkWindow* window = gtk_widget_get_window(widget);
    // The window's menus are top-level windows too, of the popup type, and hidden until opened.
    if (gtk_window_get_window_type(GTK_WINDOW(widget)) != GTK_WINDOW_TOPLEVEL ||
        !gtk_widget_get_mapped(widget) || window == nullptr || !GDK_IS_X11_WINDOW(window)) {
      continue;
    }
    found = gdk_x11_window_get_xid(window);
  }
  g_list_free(toplevels);
  return found;
}

std::expected<std::unique_ptr<OutsideKeys>, std::string> OutsideKeys::open(unsigned long window) {
  if (window == 0) return std::unexpected("the window is not shown on an X display");
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::unexpected("the X display could not be opened");
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    XCloseDisplay(display);
    return std::unexpected("the X display has no XTEST extension");
  }
  // The window has the keyboard as a window manager gives it to the window clicked on.
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  Window focused = 0;
  int revert = 0;
  XGetInputFocus(display, &focused, &revert);
  if (focused != window) {
    XCloseDisplay(display);
    return std::unexpected("the window did not take the input focus");
  }
  return std::unique_ptr<OutsideKeys>(new OutsideKeys(display));
}

OutsideKeys::OutsideKeys(_XDisplay* display)
    : display_(display),
      tab_code_(XKeysymToKeycode(display, XK_Tab)),
      random_(std::random_device{}()) {}

OutsideKeys::~OutsideKeys() {
  stop();
  XCloseDisplay(display_);
}

void OutsideKeys::start(int count) {
  stop();
  {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }
  thread_ = std::jthread([this, count](std::stop_token stop) { press(stop, count); });
}

std::vector<double> OutsideKeys::stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  return sent_;
}

void OutsideKeys::press(std::stop_token stop, int count) {
  std::uniform_int_distribution<int> gap(kShortestGapMs, kLongestGapMs);
  std::mutex idle;
  std::condition_variable_any woken;
  auto due = std::chrono::steady_clock::now();
  for (int pressed = 0; count < 0 || pressed < count; ++pressed) {
    due += std::chrono::milliseconds(gap(random_));
    std::unique_lock lock(idle);
    // Due on the cadence, not after the last press was seen: nothing here waits on the window.
    woken.wait_until(lock, stop, due, [] { return false; });
    if (stop.stop_requested()) return;
    const double at = epoch_ms();
    XTestFakeKeyEvent(display_, tab_code_, True, CurrentTime);
    XTestFakeKeyEvent(display_, tab_code_, False, CurrentTime);
    XFlush(display_);
    std::lock_guard kept(mutex_);
    sent_.push_back(at);
  }
}

}  // namespace qep::bench
