#pragma once
// Pacing of every request to the live job board.
//
// One lock is held for a whole live helper run, so at most one runs at a time, and starts are at
// least two seconds apart. While waiting for its turn a call watches the stop flag of the
// operation that holds the single-operation slot. Rate-limited answers (status 429 in the page
// report) are retried at most twice after bounded waits.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qep/base/clock.hpp"
#include "qep/base/result.hpp"

namespace qep::source_throttle {

inline constexpr std::string_view kPacingUnavailable = "Source pacing unavailable.";
inline constexpr std::string_view kStoppedDuringWait = "Collection stopped during source wait.";
inline constexpr std::string_view kStoppedBeforeWork = "Collection stopped before source work.";
inline constexpr std::string_view kProtocolInvalid = "Source protocol invalid.";
inline constexpr std::string_view kLongerWaitRequired =
    "SEEK rate limit requires a longer wait. Collection stopped; retry later.";
inline constexpr std::string_view kBoundedRetriesExhausted =
    "SEEK rate limit stopped collection after bounded retries.";

inline constexpr std::chrono::seconds kSpacing{2};
inline constexpr std::chrono::milliseconds kStopCheckInterval{100};
inline constexpr std::chrono::seconds kBaseBackoff{15};
inline constexpr std::chrono::seconds kLongestWait{120};
inline constexpr int kLastAttempt = 2;

// Makes the pacing watch `flag` (the running operation's stop flag) without keeping it alive.
void register_stop(const std::shared_ptr<std::atomic<bool>>& flag);

// True only while the registered flag still exists and is set.
bool stopped();

// One helper run: its output text or an error text.
using Attempt = std::function<Result<std::string>()>;

// What a helper answer says about rate limiting.
struct NotRateLimited {};
struct InvalidJson {};
struct RateLimited {
  std::uint64_t wait_seconds;
};
using RateLimitVerdict = std::variant<NotRateLimited, InvalidJson, RateLimited>;

// Reads an answer after the rules of the paced call: status 429 in "diagnostics" means a rate
// limit, whose wait comes from "retryAfter" or the default back-off of `attempt`.
RateLimitVerdict judge_answer(std::string_view output, int attempt, base::Clock::WallTime wall_now);

// The wait for a "retryAfter" text: delay seconds, or the seconds until an HTTP date (at least
// 1). nullopt when the text is neither.
[[nodiscard]] std::optional<std::uint64_t> retry_after_seconds(std::string_view text,
                                                               base::Clock::WallTime wall_now);

class Pacer {
 public:
  explicit Pacer(base::Clock& clock, std::function<bool()> stop_requested = &stopped);
  Pacer(const Pacer&) = delete;
  Pacer& operator=(const Pacer&) = delete;

  // The paced call: waits for the turn, runs `attempt`, and handles rate limits.
  [[nodiscard]] Result<std::string> run(const Attempt& attempt);

 private:
  base::Clock& clock_;
  std::function<bool()> stop_requested_;
  std::mutex next_mutex_;
  std::optional<base::Clock::Instant> next_;  // NEXT; set to "now" on first use
};

// The pacing of the process, on the system clock.
Pacer& process_pacer();

}  // namespace qep::source_throttle
