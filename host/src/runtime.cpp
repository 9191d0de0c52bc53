#include "qep/host/runtime.hpp"

#include <iostream>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "qep/base/guarded.hpp"

namespace qep::host {
namespace {

// Only for standard error.
constexpr std::string_view kTaskEndedAbnormally = "A task ended abnormally.";

}  // namespace

namespace detail {
bool start_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error& e) {
    std::cerr << "could not start a task thread: " << e.what() << '\n';
    return false;
  }
}
}  // namespace detail

void spawn_task(std::function<void()> body) {
  (void)detail::start_detached([body = std::move(body)] {
    // Deliberately ignored beyond the report: nobody waits for a task's end.
    (void)base::guarded(kTaskEndedAbnormally, body);
  });
}

}  // namespace qep::host
