#pragma once
// What a window backend implements (GTK in host/gtk/, headless in host/testing/), and what the
// host offers it in return.
//
// Life of a run (App::run, app.hpp):
//   1. App::run calls Backend::run(host) on the thread that becomes the main thread.
//   2. The backend creates the windows of host.context().config.windows, each page getting
//      host.page_scripts() before its own scripts, and serving host.context().assets.
//   3. The backend calls host.start() once, on the main thread. It runs the setup hook; if the
//      hook fails the process ends there (status 101) and start() does not return.
//   4. The backend runs its loop: functions given to post() run on the main thread in posting
//      order; calls from the page go to host.invoke(); host.notify() gets the loop's events.
//      Each time a window's page load commits, the backend tells host.page_committed() and names
//      the number it returns in the Origin of every call of that load; it tells it too when the
//      page's web process has died, for that page has gone as well. As soon as a new load of a
//      window's page is asked for (the backend's own reload, or a navigation of the main frame
//      that has started), it tells host.page_going(): the commit may wait long for a busy page.
//   5. When the loop should end (last window closed, request_exit()), the backend calls
//      host.notify(RunEvent::exit_requested) and then returns the exit status from run().
//      App::run then runs the exit hook with RunEvent::exit.
//
// The GTK backend is the CMake target qep_host_gtk with the header "qep/host/gtk/backend.hpp"
// declaring `std::unique_ptr<qep::host::Backend> qep::host::gtk::make_backend();`. qep-desktop
// uses it when that target exists.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qep/host/config.hpp"
#include "qep/host/invocation.hpp"

namespace qep::host {

// Application events passed to the exit hook.
enum class RunEvent {
  ready,           // the loop is ready (windows created, setup hook done)
  exit_requested,  // something asked the loop to end
  exit,            // the loop has ended; sent once, last
};

// The host as a backend sees it. Implemented by the host; every member is thread-safe unless
// marked "main thread".
class BackendHost {
 public:
  virtual ~BackendHost() = default;

  virtual const Context& context() const = 0;
  // Scripts of the registered plugins, in registration order, for every page.
  virtual std::vector<std::string> page_scripts() const = 0;

  // Main thread, once: runs the setup hook; ends the process with status 101 when it fails.
  virtual void start() = 0;
  // Any thread: one call from a page. The answer comes back later as an AnswerMessage carrying
  // request.callback and the origin's window label, through Backend::deliver.
  virtual void invoke(InvocationRequest request) = 0;
  // Main thread: an event of the loop (ready, exit_requested).
  virtual void notify(RunEvent event) = 0;
  // Main thread: a new load of `window`'s page has been asked for, so the load now shown is
  // going. Runs the page-load hook for it at once (app.hpp), without waiting for the commit, which
  // waits for the old page's web process and so for a page that is busy. The old page stays on
  // screen, and its calls are served under its own number, until page_committed(). Told again for
  // the same load (a second reload before the commit), it runs the hook again; told before the
  // window's first commit, it does nothing.
  virtual void page_going(const std::string& window) = 0;
  // Main thread: a new load of `window`'s page has committed (a reload, or the web process
  // starting again after a crash), or the page's web process has died, so the load before has
  // gone. Returns the new load's number, unique in the process and never 0, after running the
  // page-load hook (app.hpp).
  virtual std::uint64_t page_committed(const std::string& window) = 0;

  // Any thread: blocks until every invocation made so far has answered.
  virtual void wait_for_answers() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Main thread. Runs the whole loop as described above and returns the exit status.
  virtual int run(BackendHost& host) = 0;
  // Any thread. Runs fn on the main thread soon; functions run in the order they were posted.
  virtual void post(std::function<void()> fn) = 0;
  // Main thread. Hands one message to the page (events to every window, an answer to the
  // window named in it). Messages arrive here in the order they were queued, each moved in so
  // that a large answer's text can be kept without a copy.
  virtual void deliver(PageMessage message) = 0;
  // Any thread. Ends the loop after what is already posted, with this status.
  virtual void request_exit(int status) = 0;
};

}  // namespace qep::host
