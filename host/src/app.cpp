/*
 * Builder collects plugins, state, hooks and path overrides, and try_build checks them into a
 * shared Core that App::run attaches to a backend. Page calls enter through invoke from any thread
 * and are counted as outstanding. They wait in waiting_ until start has run the setup hook, then
 * are posted to the backend loop and dispatched to a plugin command or the invoke handler.
 * Messages for the page collect in an outbox that a posted drain task empties. After the backend
 * returns, run drains once more and then detaches it.
 */
#include "qep/host/app.hpp"

#include <csignal>
#include <cstdio>
#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

#include "core.hpp"
#include "qep/base/guarded.hpp"
#include "qep/base/json.hpp"

namespace qep::host {
namespace detail {

namespace {
constexpr std::string_view kSetupFailed =
    "Failed to setup app: error encountered during setup hook: ";
// Only for standard error.
constexpr std::string_view kPageLoadHookFailed = "page load hook failed";
}  // namespace

Core::Core(Context context, PathOverrides overrides,
           std::map<std::type_index, std::shared_ptr<void>> state, std::vector<Plugin> plugins,
           SetupHook setup, InvokeHandler handler, PageLoadHook page_load)
    : context_(std::move(context)),
      paths_(context_.config.identifier, std::move(overrides)),
      state_(std::move(state)),
      setup_(std::move(setup)),
      handler_(std::move(handler)),
      page_load_(std::move(page_load)) {
  // plugins_ is keyed by name and does not keep registration order, so plugin_order_ keeps it for
  // page_scripts.
  for (auto& plugin : plugins) {
    plugin_order_.push_back(plugin.name);
    std::string name = plugin.name;
    plugins_.emplace(std::move(name), std::move(plugin));
  }
}

std::vector<std::string> Core::page_scripts() const {
  std::vector<std::string> scripts;
  for (const auto& name : plugin_order_) {
    const auto& script = plugins_.at(name).page_script;
    if (!script.empty()) scripts.push_back(script);
  }
  return scripts;
}

// A setup hook that returns an error or throws goes to fatal. Only after it succeeds is ready_
// set; the calls queued until then are taken out under the lock and dispatched outside it.
void Core::start() {
  if (setup_) {
    auto app = handle();
    Result<void> outcome;
    try {
      outcome = setup_(app);
    } catch (const std::exception& e) {
      outcome = std::unexpected(std::string(e.what()));
    }
    if (!outcome) fatal(std::string(kSetupFailed) + outcome.error());
  }
  std::deque<std::shared_ptr<Invocation>> waiting;
  {
    std::lock_guard lock(ready_mutex_);
    // Setting ready_ and taking the queue in one locked step means a concurrent invoke either
    // lands in waiting_ before the swap or sees ready_ and posts; it is never lost between the
    // two.
    ready_ = true;
    waiting.swap(waiting_);
  }
  // Serve what waited, in arrival order, before anything posted later.
  for (auto& invocation : waiting) dispatch(*invocation);
  notify(RunEvent::ready);
}

// The call is counted before anything else, so wait_for_answers cannot return between its arrival
// and its answer; answered takes the count back down.
void Core::invoke(InvocationRequest request) {
  {
    std::lock_guard lock(answers_mutex_);
    ++outstanding_;
  }
  auto invocation = std::make_shared<Invocation>(
      Invocation{std::move(request.name), std::move(request.payload), request.origin,
                 Reply(shared_from_this(), request.callback, request.origin.window)});
  Backend* backend = nullptr;
  {
    std::lock_guard lock(ready_mutex_);
    if (!ready_) {
      waiting_.push_back(std::move(invocation));
      return;
    }
    std::lock_guard out(out_mutex_);
    backend = backend_;
  }
  // After the loop has ended nothing can reach the page any more: the call is dropped.
  if (backend == nullptr) return;
  auto self = shared_from_this();
  backend->post([self, invocation] { self->dispatch(*invocation); });
}

// Names that pass is_plugin_call go to the plugin table. Any other name goes to the invoke
// handler, and a missing handler or one returning false gives command not found. A thrown
// exception is reported and rejects the call only if its reply is still pending, so no call gets
// two answers.
void Core::dispatch(Invocation& invocation) {
  try {
    if (is_plugin_call(invocation.name)) {
      dispatch_plugin(invocation);
      return;
    }
    auto app = handle();
    bool handled = handler_ && handler_(app, invocation);
    if (!handled) invocation.reply.reject(command_not_found(invocation.name));
  } catch (const std::exception& e) {
    base::report_failure("command " + invocation.name + " failed", e.what());
    if (invocation.reply.pending()) invocation.reply.reject(e.what());
  }
}

// Without a grants callback every plugin call is refused. A refusing grant's error text becomes
// the rejection. A name that does not split, or names an unknown group or command, is not found.
void Core::dispatch_plugin(Invocation& invocation) {
  if (!context_.grants) {
    invocation.reply.reject(invocation.name + " not allowed");
    return;
  }
  if (auto granted = context_.grants(invocation.name, invocation.origin); !granted) {
    invocation.reply.reject(granted.error());
    return;
  }
  auto key = split_plugin_key(invocation.name);
  const PluginCommand* command = nullptr;
  if (key) {
    if (auto plugin = plugins_.find(key->group); plugin != plugins_.end()) {
      if (auto found = plugin->second.commands.find(key->command);
          found != plugin->second.commands.end()) {
        command = &found->second;
      }
    }
  }
  if (command == nullptr) {
    invocation.reply.reject(command_not_found(invocation.name));
    return;
  }
  auto app = handle();
  (*command)(app, invocation);
}

void Core::notify(RunEvent event) {
  if (!events_) return;
  auto app = handle();
  events_(app, event);
}

void Core::run_page_load_hook(const PageLoad& load) {
  if (!page_load_) return;
  auto app = handle();
  // A hook that fails is reported; the load itself goes on.
  (void)base::guarded(kPageLoadHookFailed, [&] { page_load_(app, load); });
}

void Core::page_going(const std::string& window) {
  const auto shown = loads_.find(window);
  if (shown == loads_.end()) return;  // nothing of the window has committed yet
  // A departure is reported as load 0, with the load being left in the place page_committed gives
  // the previous one.
  run_page_load_hook(PageLoad{window, 0, shown->second});
}

// One counter serves all windows, so every commit gets a new, larger number. A window's first
// commit pairs it with 0, since operator[] inserts a zero.
std::uint64_t Core::page_committed(const std::string& window) {
  auto& current = loads_[window];
  const PageLoad load{window, ++last_load_, current};
  current = load.load;
  run_page_load_hook(load);
  return load.load;
}

void Core::wait_for_answers() {
  std::unique_lock lock(answers_mutex_);
  answers_done_.wait(lock, [this] { return outstanding_ == 0; });
}

void Core::answered() {
  std::lock_guard lock(answers_mutex_);
  // The count never goes below zero, and waiters wake when it reaches zero.
  if (outstanding_ > 0) --outstanding_;
  if (outstanding_ == 0) answers_done_.notify_all();
}

// drain_posted_ keeps at most one drain pending, and messages queued before it runs join its
// batch. Without a backend they stay in outbox_ until run posts a drain.
void Core::queue_message(PageMessage message) {
  std::lock_guard lock(out_mutex_);
  outbox_.push_back(std::move(message));
  if (backend_ != nullptr && !drain_posted_) {
    drain_posted_ = true;
    auto self = shared_from_this();
    backend_->post([self] { self->drain(); });
  }
}

// The batch is swapped out under the lock and delivered outside it, so queue_message can keep
// adding while delivery runs.
void Core::drain() {
  std::deque<PageMessage> batch;
  Backend* backend = nullptr;
  {
    std::lock_guard lock(out_mutex_);
    batch.swap(outbox_);
    drain_posted_ = false;
    backend = backend_;
  }
  if (backend == nullptr) return;
  for (auto& message : batch) backend->deliver(std::move(message));
}

void Core::request_exit(int status) {
  std::lock_guard lock(out_mutex_);
  if (backend_ != nullptr) backend_->request_exit(status);
}

int Core::run(Backend& backend, EventHook events) {
  // Ignoring SIGPIPE makes a write to a closed pipe fail with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  events_ = std::move(events);
  {
    std::lock_guard lock(out_mutex_);
    backend_ = &backend;
    if (!outbox_.empty() && !drain_posted_) {
      drain_posted_ = true;
      auto self = shared_from_this();
      backend.post([self] { self->drain(); });
    }
  }
  int status = backend.run(*this);
  // The exit event and a final drain still reach the page before backend_ is cleared; after that,
  // invokes are dropped and queued messages stay in the outbox.
  notify(RunEvent::exit);
  drain();
  {
    std::lock_guard lock(out_mutex_);
    backend_ = nullptr;
  }
  return status;
}

void* Core::state_ptr(std::type_index type) const {
  auto found = state_.find(type);
  // Asking for a type that was never managed throws instead of returning null.
  if (found == state_.end()) {
    throw std::logic_error(std::string("no managed state of type ") + type.name());
  }
  return found->second.get();
}

}  // namespace detail

// ---- AppHandle ----

void AppHandle::emit(std::string_view event, const OrderedJson& payload) const {
  core_->queue_message(EventMessage{std::string(event), base::json::write_compact_lossy(payload)});
}

Result<std::filesystem::path> AppHandle::app_data_dir() const {
  return core_->paths().app_data_dir();
}

Result<std::filesystem::path> AppHandle::resource_dir() const {
  return core_->paths().resource_dir();
}

const Config& AppHandle::config() const {
  return core_->context().config;
}

void AppHandle::request_exit(int status) const {
  core_->request_exit(status);
}

void* AppHandle::state_ptr(std::type_index type) const {
  return core_->state_ptr(type);
}

// ---- Builder ----

struct Builder::Parts {
  std::vector<Plugin> plugins;
  std::map<std::type_index, std::shared_ptr<void>> state;
  SetupHook setup;
  InvokeHandler handler;
  PageLoadHook page_load;
  PathOverrides overrides;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(Plugin plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::manage_erased(std::type_index type, std::shared_ptr<void> value) {
  parts_->state.insert_or_assign(type, std::move(value));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  parts_->setup = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  parts_->handler = std::move(handler);
  return *this;
}

Builder& Builder::on_page_load(PageLoadHook hook) {
  parts_->page_load = std::move(hook);
  return *this;
}

Builder& Builder::path_overrides(PathOverrides overrides) {
  parts_->overrides = std::move(overrides);
  return *this;
}

// All checks come before anything is moved, so an error leaves the builder's parts intact. The
// checks are an empty identifier, a plugin name used twice, or a window label used twice. On
// success the parts are replaced with fresh ones, and the builder holds nothing of the built app.
Result<App> Builder::try_build(Context context) {
  if (context.config.identifier.empty()) {
    return std::unexpected("the application identifier is empty");
  }
  std::set<std::string, std::less<>> names;
  for (const auto& plugin : parts_->plugins) {
    if (!names.insert(plugin.name).second) {
      return std::unexpected("plugin " + plugin.name + " is registered twice");
    }
  }
  std::set<std::string, std::less<>> labels;
  for (const auto& window : context.config.windows) {
    if (!labels.insert(window.label).second) {
      return std::unexpected("window " + window.label + " is configured twice");
    }
  }
  auto parts = std::move(parts_);
  parts_ = std::make_unique<Parts>();
  auto core = std::make_shared<detail::Core>(std::move(context), std::move(parts->overrides),
                                             std::move(parts->state), std::move(parts->plugins),
                                             std::move(parts->setup), std::move(parts->handler),
                                             std::move(parts->page_load));
  return App(std::move(core));
}

App Builder::build(Context context, std::string_view product_name) {
  auto app = try_build(std::move(context));
  if (!app) fatal("error while building " + std::string(product_name) + ": " + app.error());
  return std::move(*app);
}

// ---- App ----

AppHandle App::handle() const {
  return AppHandle(core_);
}

int App::run(Backend& backend, EventHook events) {
  return core_->run(backend, std::move(events));
}

}  // namespace qep::host
