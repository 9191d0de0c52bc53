#include "qep/testing/x_keyboard.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "qep/testing/web_view.hpp"

namespace qep::testing {

unsigned long shown_x_window() {
  // The window that shows the page, whatever else is open (a dialog is a top-level window too);
  // and only once it is shown, since the server refuses the focus to a window that is not.
  WebKitWebView* view = the_web_view();
  if (view == nullptr) return 0;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GdkWindow* window = gtk_widget_get_window(toplevel);
  if (!gtk_widget_get_mapped(toplevel) || window == nullptr || !GDK_IS_X11_WINDOW(window)) return 0;
  return gdk_x11_window_get_xid(window);
}

std::expected<std::unique_ptr<XKeyboard>, std::string> XKeyboard::open(unsigned long window) {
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
  // Xlib fetches the server's key map on the first look-up: now, so that no press waits for it.
  XKeysymToKeycode(display, XK_Tab);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  Window focused = 0;
  int revert = 0;
  XGetInputFocus(display, &focused, &revert);
  if (focused != window) {
    XCloseDisplay(display);
    return std::unexpected("the window did not take the input focus");
  }
  return std::unique_ptr<XKeyboard>(new XKeyboard(display));
}

XKeyboard::~XKeyboard() {
  XCloseDisplay(display_);
}

void XKeyboard::press(unsigned long keysym, unsigned long delay_ms) {
  const unsigned code = XKeysymToKeycode(display_, keysym);
  XTestFakeKeyEvent(display_, code, True, delay_ms);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  XFlush(display_);
}

}  // namespace qep::testing
