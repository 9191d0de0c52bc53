#include "qep/host/runtime.hpp"

#include <iostream>
#include <system_error>
#include <thread>

namespace qep::host {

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
  detail::start_detached([body = std::move(body)] {
    try {
      body();
    } catch (const std::exception& e) {
      std::cerr << "task ended abnormally: " << e.what() << '\n';
    } catch (...) {
      std::cerr << "task ended abnormally\n";
    }
  });
}

}  // namespace qep::host
