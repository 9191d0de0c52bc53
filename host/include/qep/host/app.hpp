#pragma once
// The application builder and the handle that commands receive.
//
//   auto context = host::build_context_on_thread(make_context);  // 8 MiB stack; fatal on error
//   host::Builder builder;
//   builder.plugin(opener).manage(CollectionSlot{}).setup(hook).invoke_handler(dispatch)
//       .on_page_load(page_hook);
//   auto app = builder.build(std::move(context));                // fatal on error, see below
//   int status = app.run(backend, exit_hook);
//   host::end_process(status);
//
// Calls from the page that arrive before the setup hook has returned wait in a queue; they are
// served, in arrival order, right after it returns. Names beginning "plugin:" go to the plugin
// table (plugins.hpp), every other name to the invoke handler on the main thread; when the
// handler returns false the host answers "Command {name} not found".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

#include "qep/base/result.hpp"
#include "qep/host/backend.hpp"
#include "qep/host/config.hpp"
#include "qep/host/invocation.hpp"
#include "qep/host/paths.hpp"
#include "qep/host/plugins.hpp"

namespace qep::host {

namespace detail {
class Core;
}

// A cheap, copyable handle to the running application; safe to use from any thread.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

  // Managed state registered with Builder::manage<T>. Asking for an unregistered type is a
  // programming error (std::logic_error).
  template <class T>
  T& state() const {
    return *static_cast<T*>(state_ptr(std::type_index(typeid(T))));
  }

  // Sends an event to every page. Events and answers share one first-in-first-out queue.
  void emit(std::string_view event, const OrderedJson& payload) const;

  // Folder resolution (paths.hpp); the framework's own error texts on failure.
  [[nodiscard]] Result<std::filesystem::path> app_data_dir() const;
  [[nodiscard]] Result<std::filesystem::path> resource_dir() const;

  const Config& config() const;

  // Asks the event loop to end with this status.
  void request_exit(int status) const;

 private:
  void* state_ptr(std::type_index type) const;
  std::shared_ptr<detail::Core> core_;
};

// The setup hook: runs once on the main thread before any call is served. An error text makes
// start-up fail: "Failed to setup app: error encountered during setup hook: <text>", status 101.
using SetupHook = std::function<Result<void>(AppHandle& app)>;
// The invoke handler (command dispatcher): true when it handled the name (it then answered, or
// handed the invocation to a task that will); false leaves the invocation untouched.
using InvokeHandler = std::function<bool(AppHandle& app, Invocation& invocation)>;
// Called on the main thread with every RunEvent.
using EventHook = std::function<void(AppHandle& app, RunEvent event)>;

// A window's page load that has just committed, and the one it replaced (0 for the window's
// first load). `load` is 0 while the new load has only been asked for (BackendHost::page_going):
// `previous` is then the load now shown, which is going.
struct PageLoad {
  std::string window;
  std::uint64_t load = 0;
  std::uint64_t previous = 0;
};
// Called on the main thread when a new load of a window's page is asked for (`load` 0) and again
// when it commits, before any call of the new load is served: what the previous load started may
// be stopped here. It may see one previous load several times (each reload asked for, then the
// commit), so what it does must be harmless when done again. Between the ask and the commit the
// previous load's page is still on screen and its calls are still served.
using PageLoadHook = std::function<void(AppHandle& app, const PageLoad& load)>;

class App;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // Registers a plugin (plugins.hpp). Two plugins with one name make build() fail.
  Builder& plugin(Plugin plugin);
  // Registers one value per type as managed state.
  template <class T>
  Builder& manage(T value) {
    auto held = std::make_shared<T>(std::move(value));
    return manage_erased(std::type_index(typeid(T)), std::shared_ptr<void>(held, held.get()));
  }
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& on_page_load(PageLoadHook hook);
  // Replaces the resolved data and resource folders (test harness).
  Builder& path_overrides(PathOverrides overrides);

  // Builds the application; an error text when the pieces do not fit (an empty identifier, a
  // repeated plugin name or window label). A context without windows is fine (headless runs).
  [[nodiscard]] Result<App> try_build(Context context);
  // try_build, or the fatal error "error while building QEP Desktop: <error>" (status 101).
  App build(Context context, std::string_view product_name);

 private:
  Builder& manage_erased(std::type_index type, std::shared_ptr<void> value);
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

class App {
 public:
  App(App&&) noexcept = default;
  App& operator=(App&&) noexcept = default;

  AppHandle handle() const;

  // Runs the event loop on the calling thread (which becomes the main thread) and returns its
  // exit status once the loop has ended, every queued message was delivered and the event hook
  // saw RunEvent::exit. SIGPIPE is ignored from here on.
  int run(Backend& backend, EventHook events);

 private:
  friend class Builder;
  explicit App(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::Core> core_;
};

// Builds the context on a thread with an 8 MiB stack and waits for it. When the thread cannot
// be created: fatal "unable to create thread with 8MiB stack: <system error>". When `make`
// fails: its text and "failed to create the application context" on standard error, status 101.
Context build_context_on_thread(const std::function<Result<Context>()>& make);

// Flushes standard output and error and ends the process at once with `status`, without
// waiting for task threads (some may be stuck in long network calls).
[[noreturn]] void end_process(int status);

// Writes `message` and a line break to standard error and ends the process with status 101.
[[noreturn]] void fatal(std::string_view message);

}  // namespace qep::host
