// Tab presses from outside the window's processes, through the X server's XTEST extension.
#include "outside_keys.hpp"

#include <X11/keysym.h>

#include <chrono>
#include <condition_variable>
#include <utility>

#include "page_steps.hpp"

namespace qep::bench {

OutsideKeys::OutsideKeys(std::unique_ptr<qep::testing::XKeyboard> keyboard)
    : keyboard_(std::move(keyboard)), random_(std::random_device{}()) {}

OutsideKeys::~OutsideKeys() {
  stop();
}

void OutsideKeys::start(int count) {
  stop();
  {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }
  thread_ = std::jthread([this, count](std::stop_token stop) { press(stop, count); });
}

std::vector<double> OutsideKeys::stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  return sent_;
}

void OutsideKeys::press(std::stop_token stop, int count) {
  std::uniform_int_distribution<int> gap(kShortestGapMs, kLongestGapMs);
  std::mutex idle;
  std::condition_variable_any woken;
  auto due = std::chrono::steady_clock::now();
  for (int pressed = 0; count < 0 || pressed < count; ++pressed) {
    due += std::chrono::milliseconds(gap(random_));
    std::unique_lock lock(idle);
    // Due on the cadence, not after the last press was seen: nothing here waits on the window.
    woken.wait_until(lock, stop, due, [] { return false; });
    if (stop.stop_requested()) return;
    const double at = epoch_ms();
    keyboard_->press(XK_Tab);
    std::lock_guard kept(mutex_);
    sent_.push_back(at);
  }
}

}  // namespace qep::bench
