#pragma once
// The window backend on GTK 3 and WebKitGTK: one native window per configured window, each
// showing its page from the embedded assets over the "qep" scheme. No GTK or WebKit type leaks
// out of this header.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qep/host/backend.hpp"

namespace qep::host::gtk {

// The URI scheme of the embedded assets; pages are served as "qep://localhost/<path>".
inline constexpr const char* kScheme = "qep";
inline constexpr const char* kOrigin = "qep://localhost";

// An answer whose JSON text is at least this long is held by its window and fetched once by the
// page from kOrigin + kAnswerPath + a one-time token, so that the page reads it off its main
// thread instead of evaluating a script that large. Measured in the window: an answer of 512 KiB
// takes the page 5-6 ms to compile and parse inline, a third of a frame; one of 2 MiB took 19-21
// ms, more than a frame. The programs' freed memory counts an answer large from the same size
// (base::kKeptAnswerBytes; answer_body.hpp says why).
inline constexpr std::size_t kHeldAnswerBytes = 512 * 1024;
inline constexpr const char* kAnswerPath = "/__qep/answer/";

// A page whose web process crashed (or ran out of memory) is loaded again, unless the last such
// reload was less than this long ago: a page that crashes as it loads would reload for good.
inline constexpr std::chrono::milliseconds kCrashReloadPause = std::chrono::seconds(5);

// A window as it stands now.
struct WindowFacts {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  bool resizable = false;
  bool has_icon = false;
  // Large answers held for the page now shown, and answers dropped because the page load that
  // asked for them had gone.
  std::size_t held_answers = 0;
  std::size_t dropped_answers = 0;
  // Items of large answers sent as references to items the page held (kept lines).
  std::size_t kept_items = 0;
  // Times the page's web process crashed, and the reloads that followed.
  std::size_t web_process_crashes = 0;
  std::size_t crash_reloads = 0;
};

// What a test build of the window may look at and do once a window's page has loaded.
class LoadedWindow {
 public:
  virtual ~LoadedWindow() = default;
  [[nodiscard]] virtual WindowFacts facts() const = 0;
  // Runs `body` in the page as the body of an async function. `done` runs on the main thread
  // with the string the function resolved to (nothing for any other outcome) and the window,
  // or nullptr when it has closed meanwhile.
  using PageFunctionDone = std::function<void(std::optional<std::string>, LoadedWindow*)>;
  virtual void run_page_function(const std::string& body, PageFunctionDone done) = 0;
  // Loads the page again, as the context menu's Reload does.
  virtual void reload() = 0;
  // Presses and releases one key (a GDK key value, e.g. 'a') in the window, as the keyboard does;
  // with `shift`, while Shift is held (the key value is then the shifted one, as
  // GDK_KEY_ISO_Left_Tab for Shift+Tab).
  virtual void press_key(unsigned keyval, bool shift = false) = 0;
  virtual void close() = 0;
};

// Called on the main thread each time a window's page has finished loading. The program installs
// none; test builds use it to look into the running window.
using PageLoadedHook = std::function<void(LoadedWindow&)>;

// `held_answer_bytes` is kHeldAnswerBytes for the program; test builds lower it to send small
// answers by address. `crash_reload_pause` is kCrashReloadPause; test builds lengthen it.
[[nodiscard]] std::unique_ptr<Backend> make_backend(
    PageLoadedHook on_page_loaded = {}, std::size_t held_answer_bytes = kHeldAnswerBytes,
    std::chrono::milliseconds crash_reload_pause = kCrashReloadPause);

}  // namespace qep::host::gtk
