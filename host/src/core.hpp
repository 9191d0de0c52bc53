#pragma once
// The shared heart of one application: state, plugin table, hooks, the message queue to the
// page and the queue of calls that wait for the setup hook.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "qep/host/app.hpp"

namespace qep::host::detail {

class Core final : public BackendHost, public std::enable_shared_from_this<Core> {
 public:
  Core(Context context, PathOverrides overrides,
       std::map<std::type_index, std::shared_ptr<void>> state, std::vector<Plugin> plugins,
       SetupHook setup, InvokeHandler handler, PageLoadHook page_load);

  // BackendHost
  const Context& context() const override { return context_; }
  std::vector<std::string> page_scripts() const override;
  void start() override;
  void invoke(InvocationRequest request) override;
  void notify(RunEvent event) override;
  void page_going(const std::string& window) override;
  std::uint64_t page_committed(const std::string& window) override;
  void wait_for_answers() override;

  // Used by App, AppHandle and Reply.
  int run(Backend& backend, EventHook events);
  void* state_ptr(std::type_index type) const;
  void queue_message(PageMessage message);
  void answered();
  const PathResolver& paths() const { return paths_; }
  void request_exit(int status);

 private:
  void dispatch(Invocation& invocation);
  void dispatch_plugin(Invocation& invocation);
  void drain();
  AppHandle handle() { return AppHandle(shared_from_this()); }
  void run_page_load_hook(const PageLoad& load);

  Context context_;
  PathResolver paths_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  std::map<std::string, Plugin, std::less<>> plugins_;
  std::vector<std::string> plugin_order_;
  SetupHook setup_;
  InvokeHandler handler_;
  PageLoadHook page_load_;
  EventHook events_;

  // Main thread only: each window's page load now shown, and the last number given out.
  std::map<std::string, std::uint64_t, std::less<>> loads_;
  std::uint64_t last_load_ = 0;

  // Messages for the page and the backend that delivers them.
  std::mutex out_mutex_;
  std::deque<PageMessage> outbox_;
  Backend* backend_ = nullptr;
  bool drain_posted_ = false;

  // Calls that arrived before the setup hook returned.
  std::mutex ready_mutex_;
  bool ready_ = false;
  std::deque<std::shared_ptr<Invocation>> waiting_;

  // Calls that have not answered yet.
  std::mutex answers_mutex_;
  std::condition_variable answers_done_;
  std::size_t outstanding_ = 0;
};

}  // namespace qep::host::detail
