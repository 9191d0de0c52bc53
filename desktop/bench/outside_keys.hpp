#pragma once
// Tab presses that come to the window as a user's do: through the X server (its XTEST extension),
// from a thread of the bench with a connection of its own, on a cadence of their own whatever the
// window does. A stall of the window's main thread then holds keys already sent, and counts.
#include <memory>
#include <mutex>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "qep/testing/x_keyboard.hpp"

namespace qep::bench {

// The gaps between presses are drawn at random from this range, about five presses a second, so
// that they cannot fall in step with anything the window does at a steady beat.
inline constexpr int kShortestGapMs = 150;
inline constexpr int kLongestGapMs = 250;

class OutsideKeys {
 public:
  // Presses through `keyboard`, whose window has the input focus.
  explicit OutsideKeys(std::unique_ptr<qep::testing::XKeyboard> keyboard);
  ~OutsideKeys();
  OutsideKeys(const OutsideKeys&) = delete;
  OutsideKeys& operator=(const OutsideKeys&) = delete;

  // Starts pressing Tab: `count` times, or until stop() when `count` is negative.
  void start(int count);
  // Stops pressing (a press under way is sent whole); the times the presses since start() were
  // sent, in ms since the epoch, in order.
  std::vector<double> stop();

 private:
  void press(std::stop_token stop, int count);

  std::unique_ptr<qep::testing::XKeyboard> keyboard_;
  std::mt19937 random_;
  std::mutex mutex_;
  std::vector<double> sent_;
  std::jthread thread_;
};

}  // namespace qep::bench
