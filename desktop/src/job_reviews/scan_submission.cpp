// Scan submission with its retries, recovery of an earlier scan, and the retry delays.
#include <algorithm>
#include <charconv>
#include <limits>

#include "job_reviews/client_state.hpp"
#include "qep/base/http_date.hpp"

namespace qep::job_reviews {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Only visible ASCII and tabs make a "retry-after" value worth reading.
bool is_visible_ascii(std::string_view value) {
  for (unsigned char c : value) {
    // A tab passes; any other byte outside 32..126, including control bytes and UTF-8 bytes,
    // rejects the whole value.
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

}  // namespace

// Reads a retry-after value as delta-seconds or, failing that, as an HTTP date, and clamps the
// result. "+30" gives 30 seconds, "0" gives kShortestServiceDelay, and "900" (above 600) gives
// kLongestServiceDelay; nullopt means neither form parsed.
std::optional<Delay> retry_after_duration(std::string_view value, base::Clock::WallTime now) {
  // Only one leading plus is dropped, so "++30" fails the digit check and is handed to the date
  // parser.
  std::string_view digits = value.starts_with('+') ? value.substr(1) : value;
  if (!digits.empty() && std::all_of(digits.begin(), digits.end(), is_digit)) {
    std::uint64_t seconds = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (ec == std::errc() && end == digits.data() + digits.size()) {
      if (seconds == 0) return Delay(kShortestServiceDelay);
      if (seconds > 600) return Delay(kLongestServiceDelay);
      return Delay(std::chrono::seconds(seconds));
    }
    // Too large for 64 bits: no number, and no date either.
  }
  // The date parser gets the original value, including any leading plus.
  std::optional<base::SystemTime> date = base::parse_http_date(value, now);
  if (!date) return std::nullopt;
  const auto ahead = std::chrono::duration_cast<Delay>(*date - now);
  // A date already in the past gives a negative difference, which is raised to the shortest delay.
  if (ahead < kShortestServiceDelay) return Delay(kShortestServiceDelay);
  if (ahead > kLongestServiceDelay) return Delay(kLongestServiceDelay);
  return ahead;
}

std::optional<Delay> retry_after_duration(std::string_view value) {
  return retry_after_duration(value, std::chrono::system_clock::now());
}

// Linear back-off: attempt 1 waits one kBackOffStep, attempt 3 waits three.
Delay back_off(unsigned attempt) {
  return Delay(kBackOffStep * attempt);
}

// Keyed by operation key, with the last write winning; the mutex lets recorded_delay read while a
// scan is writing.
void ScanApiClient::record_delay(std::string_view operation_key, Delay delay) {
  std::lock_guard lock(shared_->delays_mutex);
  shared_->delays.insert_or_assign(std::string(operation_key), delay);
}

std::optional<Delay> ScanApiClient::recorded_delay(std::string_view operation_key) const {
  std::lock_guard lock(shared_->delays_mutex);
  auto found = shared_->delays.find(std::string(operation_key));
  if (found == shared_->delays.end()) return std::nullopt;
  return found->second;
}

ApiResult<ScanResult> ScanApiClient::checked_result(const HttpOutcome& outcome) const {
  // A transport failure counts as retryable unavailability; every answer, whatever its status,
  // goes through response and then validate().
  if (!outcome) return std::unexpected(api_error(kApiUnavailable, true));
  auto result = response<ScanResult>(*outcome, ScanResult::from_json_text);
  if (!result) return result;
  // The validation's own error is not passed on: the service broke its contract.
  if (!result->validate()) return std::unexpected(api_error(kInvalidApiResponse, false));
  return result;
}

ApiResult<ScanResult> ScanApiClient::scan(std::string_view credential,
                                          std::string_view operation_key, const ScanInput& request,
                                          const std::atomic<bool>& stop) {
  // For callers that do not need to know whether the request may have reached the service.
  bool may_have_reached = false;
  return scan(credential, operation_key, request, stop, may_have_reached);
}

ApiResult<ScanResult> ScanApiClient::scan(std::string_view credential,
                                          std::string_view operation_key, const ScanInput& request,
                                          const std::atomic<bool>& stop, bool& may_have_reached) {
  // Reset first, so an unencodable body or a stop before the first attempt reports that nothing
  // was sent.
  may_have_reached = false;
  // Written once; every attempt sends the same bytes.
  auto body = request.to_json_text();
  // An unencodable or oversized body is rejected before any attempt as a non-retryable
  // kInvalidInput.
  if (!body || body->size() > kScanBodyLimit) {
    return std::unexpected(api_error(kInvalidInput, false));
  }
  // The clock pointer is loaded once, so every attempt and wait of this call uses the same clock.
  base::Clock& clock = *shared_->clock.load();
  for (unsigned attempt = 1;; ++attempt) {
    // Checked before every attempt, including the first; a stop ends the call with a non-retryable
    // kStopped.
    if (stop.load()) return std::unexpected(api_error(kStopped, false));
    auto url = endpoint("v1/scans");
    if (!url) return std::unexpected(url.error());

    HttpOutcome outcome = post(credential, *url, operation_key, *body);
    // Once set, the flag stays true for the rest of the call, even if later attempts fail before
    // sending.
    if (outcome || !before_request(outcome.error())) may_have_reached = true;

    // The back-off for this attempt is the default; a readable retry-after header on any answer
    // replaces it.
    Delay delay = back_off(attempt);
    if (outcome) {
      if (auto header = outcome->header("retry-after"); header && is_visible_ascii(*header)) {
        if (auto asked = retry_after_duration(*header, clock.wall_now())) delay = *asked;
      }
    }
    // Recorded even on success and on the last attempt, so retry_delay reports the most recent
    // delay chosen for this key.
    record_delay(operation_key, delay);

    auto result = checked_result(outcome);
    if (result) return result;
    // With an attempt limit of 3, attempts 1 and 2 wait after a retryable error, and attempt 3
    // returns its error.
    if (!result.error().retryable || attempt >= attempt_limit_) return result;

    // Waiting in kWaitSlice steps notices a stop within one slice; the next loop pass then returns
    // kStopped.
    const auto deadline = clock.now() + delay;
    while (clock.now() < deadline && !stop.load()) clock.sleep_for(kWaitSlice);
  }
}

ApiResult<ScanResult> ScanApiClient::recover(std::string_view credential,
                                             std::string_view operation_key) {
  // A single GET under the original operation key, with no retries, validated like a fresh scan.
  auto url = endpoint("v1/scans/" + std::string(operation_key));
  if (!url) return std::unexpected(url.error());
  auto answer = get(credential, *url, request_timeout());
  if (!answer) return std::unexpected(answer.error());
  return checked_result(*answer);
}

}  // namespace qep::job_reviews
