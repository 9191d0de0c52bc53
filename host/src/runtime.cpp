#include "qep/host/runtime.hpp"

#include <string_view>
#include <thread>
#include <utility>

#include "qep/base/guarded.hpp"

namespace qep::host {
namespace {

// Only for standard error.
constexpr std::string_view kTaskEndedAbnormally = "A task ended abnormally.";
constexpr std::string_view kThreadNotStarted = "could not start a task thread";

}  // namespace

namespace detail {
bool start_detached(std::function<void()> body) {
  return base::guarded(kThreadNotStarted, [&] { std::thread(std::move(body)).detach(); })
      .has_value();
}
}  // namespace detail

void spawn_task(std::function<void()> body) {
  (void)detail::start_detached([body = std::move(body)] {
    // Deliberately ignored beyond the report: nobody waits for a task's end.
    (void)base::guarded(kTaskEndedAbnormally, body);
  });
}

}  // namespace qep::host
