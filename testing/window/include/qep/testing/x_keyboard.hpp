#pragma once
// Keys that come to the window as a user's do: through the X server (its XTEST extension), on a
// connection of the caller's own, so that they reach the window through its main loop whatever
// its threads are doing. For the window's test builds and bench, under Xvfb.
#include <expected>
#include <memory>
#include <string>

// Xlib's display, kept out of this header.
struct _XDisplay;

namespace qep::testing {

// The X window of the shown top-level window that holds the web view, or 0 when there is none.
// Called on the main thread.
[[nodiscard]] unsigned long shown_x_window();

class XKeyboard {
 public:
  // Connects to the X server of $DISPLAY and gives `window` (shown_x_window()) the input focus, as
  // a window manager gives it to the window clicked on.
  [[nodiscard]] static std::expected<std::unique_ptr<XKeyboard>, std::string> open(
      unsigned long window);
  ~XKeyboard();
  XKeyboard(const XKeyboard&) = delete;
  XKeyboard& operator=(const XKeyboard&) = delete;

  // Presses the key of `keysym` (an X key symbol, as XK_Tab) and releases it; the server takes
  // the press `delay_ms` after it gets it. From one thread at a time.
  void press(unsigned long keysym, unsigned long delay_ms = 0);

 private:
  explicit XKeyboard(_XDisplay* display) : display_(display) {}

  _XDisplay* display_;
};

}  // namespace qep::testing
