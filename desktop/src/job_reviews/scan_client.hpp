#pragma once
// The scan service client. Every command that talks to the scan service builds one from the
// environment, uses it for its work (shared by reference among workers) and drops it.
//
// Failures are ScanError values: the service's own codes when it sent a known error record, and
// the client's codes below otherwise. Only the code and the flag leave the client; network and
// parsing details never do. The bearer credential is sent, never logged, shown or kept.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "job_reviews/http_transport.hpp"
#include "qep/base/clock.hpp"
#include "qep/base/json.hpp"
#include "qep/base/result.hpp"
#include "qep/base/url.hpp"
#include "qep/contract/cover_letter.hpp"
#include "qep/contract/scan_api.hpp"

namespace qep::job_reviews {

using contract::AnalysisMetadata;
using contract::CoverLetterInput;
using contract::CoverLetterPolicy;
using contract::CoverLetterResult;
using contract::ScanError;
using contract::ScanInput;
using contract::ScanResult;

template <class T>
using ApiResult = std::expected<T, ScanError>;

// Delays and time-outs. Fractions of a second matter for delays taken from an HTTP date.
using Delay = base::Clock::Duration;

// ---- fixed texts ----

inline constexpr std::string_view kApiUrlVariable = "QEP_API_URL";
// The hosted scan service, used when QEP_API_URL is unset.
inline constexpr std::string_view kDefaultApiUrl = "https://api.qep-desktop.app/";

inline constexpr std::string_view kApiUrlInvalid =
    "QEP_API_URL must be an absolute HTTPS or loopback HTTP URL.";
inline constexpr std::string_view kApiUrlInsecure =
    "QEP_API_URL requires HTTPS; HTTP is limited to loopback development.";
inline constexpr std::string_view kApiInitFailed = "Could not initialize QEP API connection.";

inline constexpr std::string_view kHealthTimedOut = "Connection timed out after 5 seconds";
inline constexpr std::string_view kHealthConnectFailed = "Could not connect to the API endpoint";
inline constexpr std::string_view kHealthFailed = "API health request failed";

inline constexpr std::string_view kBalanceUnavailable = "Credit balance unavailable: ";
inline constexpr std::string_view kCapacityUnavailable = "API capacity unavailable: ";

// ---- error codes ----

// Codes the client makes itself.
inline constexpr std::string_view kApiUnavailable = "api_unavailable";
inline constexpr std::string_view kUnauthorized = "unauthorized";
inline constexpr std::string_view kInvalidApiResponse = "invalid_api_response";
inline constexpr std::string_view kApiConfiguration = "api_configuration";
inline constexpr std::string_view kInvalidInput = "invalid_input";
inline constexpr std::string_view kStopped = "stopped";

// Every code the service may send in an error record; any other code is not passed on.
inline constexpr std::array<std::string_view, 24> kServiceErrorCodes = {
    "busy",
    "capacity",
    "rate_limit",
    "reconciled",
    "unauthorized",
    "abuse_paused",
    "invalid_input",
    "invalid_output",
    "policy_blocked",
    "body_too_large",
    "provider_timeout",
    "recovery_expired",
    "provider_refusal",
    "concurrency_limit",
    "safety_unavailable",
    "operation_not_found",
    "provider_rate_limit",
    "storage_unavailable",
    "insufficient_balance",
    "idempotency_conflict",
    "provider_unavailable",
    "recovery_compensated",
    "provider_configuration",
    "reconciliation_required",
};

bool is_service_error_code(std::string_view code);

// ---- limits ----

inline constexpr auto kRequestTimeout = std::chrono::seconds(70);
inline constexpr auto kStatusTimeout = std::chrono::seconds(5);
inline constexpr std::size_t kScanBodyLimit = 786432;
inline constexpr unsigned kAttemptLimit = 3;
inline constexpr auto kWaitSlice = std::chrono::milliseconds(100);
inline constexpr auto kBackOffStep = std::chrono::milliseconds(500);
inline constexpr auto kShortestServiceDelay = std::chrono::seconds(1);
inline constexpr auto kLongestServiceDelay = std::chrono::seconds(600);

// ---- records of the account and service state ----

struct CreditBalance {
  std::uint32_t remaining = 0;
  std::uint32_t reserved = 0;

  // "remaining" required, "reserved" 0 when missing, other keys ignored.
  [[nodiscard]] static Result<CreditBalance> from_json(const base::json::Json& value);
  [[nodiscard]] static Result<CreditBalance> from_json_text(std::string_view text);
  // {"remaining":..,"reserved":..}
  base::json::OrderedJson to_json() const;

  bool operator==(const CreditBalance&) const = default;
};

struct Capacity {
  std::uint64_t concurrency = 1;
  bool reconciliation_required = false;
  std::uint64_t available_slots = 1;
  std::uint64_t starts_per_minute = 10;
  std::uint64_t starts_remaining = 1;
  std::uint64_t retry_after_seconds = 0;
  std::optional<CreditBalance> balance;

  // Every key optional (missing keys keep the defaults above), null balance is absent, other
  // keys ignored. The rules between the fields are checked by acceptable(), not here.
  [[nodiscard]] static Result<Capacity> from_json(const base::json::Json& value);
  [[nodiscard]] static Result<Capacity> from_json_text(std::string_view text);
  // What the service answers when it has no capacity endpoint: every field at its default.
  static Capacity fixed() { return Capacity{}; }
  bool acceptable() const;

  bool operator==(const Capacity&) const = default;
};

// Whether the service answered its health check, at which address, and how.
struct Reachability {
  bool reachable = false;
  std::string url;
  std::string message;
};

// ---- reading answers ----

ScanError api_error(std::string_view code, bool retryable);

// The error an arrived answer stands for, or nothing for a 2xx answer whose body was read whole.
// The body is looked at before the status: too large or cut short fails either way.
[[nodiscard]] std::optional<ScanError> answer_error(const HttpAnswer& answer);

// Reads an arrived answer: `read` turns a 2xx body into the expected record (a failed read is
// "invalid_api_response"); any other status becomes its error by answer_error.
template <class T, class Read>
[[nodiscard]] ApiResult<T> response(const HttpAnswer& answer, Read&& read) {
  if (auto error = answer_error(answer)) return std::unexpected(std::move(*error));
  auto record = read(std::string_view(answer.body));
  if (!record) return std::unexpected(api_error(kInvalidApiResponse, false));
  return T(std::move(*record));
}

// The delay a "retry-after" value asks for: a whole number of seconds (optionally with "+") or
// an HTTP date, clamped to 1..600 s; nothing for anything else.
[[nodiscard]] std::optional<Delay> retry_after_duration(std::string_view value,
                                                        base::Clock::WallTime now);
[[nodiscard]] std::optional<Delay> retry_after_duration(std::string_view value);

// The client's own delay after attempt `attempt` (from 1) when the service names none.
Delay back_off(unsigned attempt);

// ---- the pipeline's view of the service ----

// The service as the scan pipeline needs it. Failures are finished texts, not ScanErrors.
class PipelineApi {
 public:
  virtual ~PipelineApi() = default;
  // Remaining credits, or kBalanceUnavailable followed by the error code.
  [[nodiscard]] virtual Result<std::uint32_t> balance(std::string_view credential) = 0;
  // The accepted capacity, or kCapacityUnavailable followed by the error code.
  [[nodiscard]] virtual Result<Capacity> capacity(std::string_view credential) = 0;
  // The delay chosen after the latest attempt under `operation_key`, if any.
  [[nodiscard]] virtual std::optional<Delay> retry_delay(std::string_view operation_key) = 0;
};

// ---- the client ----

class ScanApiClient {
 public:
  // Reads QEP_API_URL on every call (the default endpoint when unset or not valid UTF-8).
  [[nodiscard]] static Result<ScanApiClient> from_environment();
  // Checks the address (kApiUrlInvalid, kApiUrlInsecure) and prepares the HTTP client
  // (kApiInitFailed).
  [[nodiscard]] static Result<ScanApiClient> create(std::string_view address);

  ScanApiClient(ScanApiClient&&) noexcept;
  ScanApiClient& operator=(ScanApiClient&&) noexcept;
  ~ScanApiClient();

  // The clock that retry waits sleep on and that HTTP dates are compared with. Tests use a
  // ManualClock; it must outlive the client.
  void set_clock(base::Clock& clock);

  // The time-out of the requests that wait for the service's work (kRequestTimeout). Tests
  // shorten it to meet a time-out without waiting for one.
  void set_request_timeout(std::chrono::milliseconds timeout);

  // The base address; its path always ends with "/".
  const base::Url& base_address() const { return base_; }
  unsigned attempt_limit() const { return attempt_limit_; }

  // Sends the request under `operation_key`, up to three attempts while the failure is
  // retryable, waiting between them in 100 ms slices that watch `stop`.
  [[nodiscard]] ApiResult<ScanResult> scan(std::string_view credential,
                                           std::string_view operation_key, const ScanInput& request,
                                           const std::atomic<bool>& stop);
  // The same; `may_have_reached` tells afterwards whether any attempt may have reached the
  // service. One that was refused before sending, or that failed before the connection was
  // ready for the request (no connection; a TLS handshake, a proxy's tunnel or SOCKS handshake
  // refused or stalled until the time-out), did not; one that was answered, or timed out or
  // lost its connection once the request was begun, may have.
  [[nodiscard]] ApiResult<ScanResult> scan(std::string_view credential,
                                           std::string_view operation_key, const ScanInput& request,
                                           const std::atomic<bool>& stop, bool& may_have_reached);
  // Fetches the result of a request sent earlier under `operation_key`; one attempt.
  [[nodiscard]] ApiResult<ScanResult> recover(std::string_view credential,
                                              std::string_view operation_key);
  // The delay recorded after the latest attempt under `operation_key`.
  [[nodiscard]] std::optional<Delay> recorded_delay(std::string_view operation_key) const;

  [[nodiscard]] ApiResult<CreditBalance> quota(std::string_view credential);
  [[nodiscard]] ApiResult<CreditBalance> check_quota(std::string_view credential);
  [[nodiscard]] ApiResult<Capacity> capacity(std::string_view credential);
  [[nodiscard]] ApiResult<AnalysisMetadata> analysis(std::string_view credential);
  // With a request: sends it under `operation_key`. Without: fetches the letter of that key.
  [[nodiscard]] ApiResult<CoverLetterResult> letter_request(
      std::string_view credential, std::string_view operation_key,
      const std::optional<CoverLetterInput>& request);
  // The service's letter terms; nothing when it offers none.
  [[nodiscard]] ApiResult<std::optional<CoverLetterPolicy>> letter_policy(
      std::string_view credential);
  // One page of the usage history as the service wrote it: checked to be one JSON value, then
  // handed on as its own text without the white space between tokens. The cursor must be a
  // UUID text.
  [[nodiscard]] ApiResult<std::string> usage(std::string_view credential,
                                             std::optional<std::string_view> cursor);
  // Never fails; sends no credential.
  Reachability health();

 private:
  struct Shared;
  ScanApiClient(base::Url base, std::unique_ptr<Shared> shared);

  // The endpoint address of a relative path, or "api_configuration".
  [[nodiscard]] ApiResult<base::Url> endpoint(std::string_view path) const;
  // GET with the bearer credential; an answer, or "api_unavailable" when none arrived.
  [[nodiscard]] ApiResult<HttpAnswer> get(std::string_view credential, const base::Url& url,
                                          std::chrono::milliseconds timeout,
                                          std::function<bool(long)> read_body_for = {}) const;
  // POST of a JSON body under `operation_key`, with the bearer credential; not_sent when the
  // credential cannot stand in one header line.
  [[nodiscard]] HttpOutcome post(std::string_view credential, const base::Url& url,
                                 std::string_view operation_key, std::string body) const;
  std::chrono::milliseconds request_timeout() const;
  void record_delay(std::string_view operation_key, Delay delay);
  [[nodiscard]] ApiResult<ScanResult> checked_result(const HttpOutcome& outcome) const;

  base::Url base_;
  std::unique_ptr<Shared> shared_;
  unsigned attempt_limit_ = kAttemptLimit;
};

// The client as the pipeline sees it. The client must outlive this view.
class ClientPipelineApi final : public PipelineApi {
 public:
  explicit ClientPipelineApi(ScanApiClient& client) : client_(client) {}
  [[nodiscard]] Result<std::uint32_t> balance(std::string_view credential) override;
  [[nodiscard]] Result<Capacity> capacity(std::string_view credential) override;
  std::optional<Delay> retry_delay(std::string_view operation_key) override;

 private:
  ScanApiClient& client_;
};

}  // namespace qep::job_reviews
