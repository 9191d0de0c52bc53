/*
 * Spaces out and serialises live helper runs through one process-wide Pacer, and reads each answer
 * for a status-429 rate limit. The operation's stop flag is held weakly behind a mutex, so
 * stopped() turns false once the registering side releases the flag. Pacer::run takes the lock,
 * sleeps in short slices until the reserved start while polling the stop callback, reserves the
 * next start two seconds later and runs the attempt. On a rate limit it moves the next start back
 * by the wait from judge_answer and runs the attempt again.
 */
#include "source_throttle.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "browser_diagnostics.hpp"
#include "qep/base/guarded.hpp"
#include "qep/base/http_date.hpp"

namespace qep::source_throttle {

namespace {

std::mutex g_stop_mutex;
// Held as a weak_ptr so registering does not keep the operation's flag alive.
std::weak_ptr<std::atomic<bool>> g_stop;

std::unexpected<std::string> failure(std::string_view text) {
  return std::unexpected(std::string(text));
}

std::uint64_t default_backoff(int attempt) {
  // 15 seconds doubled per attempt: attempt 0 gives 15, attempt 1 gives 30 and attempt 2 gives 60.
  // All of these stay under the 120-second longest wait.
  return static_cast<std::uint64_t>(kBaseBackoff.count()) << attempt;
}

// Digits with one optional leading "+", within the unsigned 64-bit range.
[[nodiscard]] std::optional<std::uint64_t> delay_seconds(std::string_view text) {
  // Only one "+" is dropped. A lone "+" becomes empty and is refused, "-5" fails the digit check,
  // and digits beyond 64 bits fail from_chars.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  if (!std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

void register_stop(const std::shared_ptr<std::atomic<bool>>& flag) {
  std::lock_guard lock(g_stop_mutex);
  g_stop = flag;
}

bool stopped() {
  std::lock_guard lock(g_stop_mutex);
  const auto flag = g_stop.lock();
  return flag && flag->load();
}

std::optional<std::uint64_t> retry_after_seconds(std::string_view text,
                                                 base::Clock::WallTime wall_now) {
  if (auto seconds = delay_seconds(text)) return seconds;
  const auto date = base::parse_http_date(text, wall_now);
  if (!date) return std::nullopt;
  const auto ahead = std::chrono::duration_cast<std::chrono::seconds>(*date - wall_now).count();
  // A date now or in the past still gives a 1-second wait. A date 30 seconds ahead gives 30.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(ahead, 1));
}

RateLimitVerdict judge_answer(std::string_view output, int attempt,
                              base::Clock::WallTime wall_now) {
  // A repeated member is still JSON: the answer reader, not the pacing, refuses it.
  auto answer = browser_diagnostics::parse_helper_output(
      output, browser_diagnostics::RepeatedMembers::keep_last);
  if (!answer) return InvalidJson{};
  // Only unparsable text is invalid. Other JSON values, or an answer without an object
  // "diagnostics", are treated as not rate limited.
  if (!answer->is_object()) return NotRateLimited{};
  const auto report = answer->find("diagnostics");
  if (report == answer->end() || !report->is_object()) return NotRateLimited{};
  const auto status = report->find("status");
  // Only the JSON integer 429 counts: 429.0 and "429" do not.
  if (status == report->end() || !status->is_number_integer() || *status != 429) {
    return NotRateLimited{};
  }
  // The default back-off stays in force when "retryAfter" is missing, is not a string (a JSON
  // number is ignored) or is neither delay seconds nor a date.
  std::uint64_t wait = default_backoff(attempt);
  const auto retry_after = report->find("retryAfter");
  if (retry_after != report->end() && retry_after->is_string()) {
    if (auto seconds = retry_after_seconds(retry_after->get_ref<const std::string&>(), wall_now)) {
      wait = *seconds;
    }
  }
  return RateLimited{wait};
}

Pacer::Pacer(base::Clock& clock, std::function<bool()> stop_requested)
    : clock_(clock), stop_requested_(std::move(stop_requested)) {}

Result<std::string> Pacer::run(const Attempt& attempt) {
  for (int number = 0;; ++number) {
    std::unique_lock lock(next_mutex_, std::defer_lock);
    // The lock is taken inside base::guarded, and a failure there is returned as its error, made
    // with the pacing-unavailable text.
    if (auto locked = base::guarded(kPacingUnavailable, [&] { lock.lock(); }); !locked) {
      return std::unexpected(std::move(locked.error()));
    }
    // On the first use the next start is set to now, so the first call does not wait.
    if (!next_) next_ = clock_.now();

    while (clock_.now() < *next_) {
      if (stop_requested_()) return failure(kStoppedDuringWait);
      const auto left = *next_ - clock_.now();
      // Sleeps at most 100 ms at a time, so a stop is seen within about that long.
      clock_.sleep_for(std::min<base::Clock::Duration>(left, kStopCheckInterval));
    }
    // Stop is checked again once the wait is over, so a stop that comes exactly at the start time
    // runs no work.
    if (stop_requested_()) return failure(kStoppedBeforeWork);
    // The next start is reserved before the attempt runs, so the next start comes at least two
    // seconds after this start, however long the attempt takes.
    next_ = clock_.now() + kSpacing;

    auto output = attempt();
    // A helper error is returned unchanged, with no judging and no retry.
    if (!output) return output;

    const auto verdict = judge_answer(*output, number, clock_.wall_now());
    if (std::holds_alternative<InvalidJson>(verdict)) return failure(kProtocolInvalid);
    if (std::holds_alternative<NotRateLimited>(verdict)) return output;

    const auto wait = std::get<RateLimited>(verdict).wait_seconds;
    // A wait over 120 seconds, such as retryAfter "300", ends the call instead of sleeping.
    if (wait > static_cast<std::uint64_t>(kLongestWait.count())) {
      return failure(kLongerWaitRequired);
    }
    // The next start is the larger of the wait and the spacing. For example, a 429 on attempt 0
    // with no retryAfter pushes the next start 15 seconds ahead.
    next_ = clock_.now() + std::max<base::Clock::Duration>(
                               std::chrono::seconds(static_cast<std::int64_t>(wait)), kSpacing);
    // With attempt numbers 0, 1 and 2, there are at most three runs. The third 429 fails after
    // setting the next start, so later calls still honour the wait.
    if (number == kLastAttempt) return failure(kBoundedRetriesExhausted);
    // The lock is released here; another live call may take its turn before the retry.
  }
}

Pacer& process_pacer() {
  // A function-local static on the system clock, which uses the default stop callback stopped().
  static Pacer pacer(base::system_clock());
  return pacer;
}

}  // namespace qep::source_throttle
