/*
 * Turns HTTP answers into ScanError values, builds the scan client from a checked address, sends
 * GET and POST requests that carry the bearer credential, and reads the CreditBalance and Capacity
 * records. An error record passes through only when the service sent one with a known code.
 * Answers that cannot be read, or that are incomplete, fall back to the client's own codes. The
 * address is checked before the HTTP transport is, so a bad URL is reported ahead of an
 * initialisation failure.
 */
#include "job_reviews/scan_client.hpp"

#include <algorithm>
#include <cstdlib>

#include "job_reviews/client_state.hpp"
#include "qep/base/text.hpp"

namespace qep::job_reviews {

namespace json = base::json;

namespace {

// Only the exact host "localhost", any address in 127.x, or "[::1]" counts as loopback. Any other
// host kind is refused, so plain HTTP to other hosts is never allowed.
bool is_loopback(const base::Url& url) {
  switch (url.host_kind) {
    case base::HostKind::domain:
      return url.host == "localhost";
    case base::HostKind::ipv4:
      return url.host.starts_with("127.");
    case base::HostKind::ipv6:
      return url.host == "[::1]";
    default:
      return false;
  }
}

}  // namespace

// This is an exact, case-sensitive match against the list of codes the service may send.
bool is_service_error_code(std::string_view code) {
  return std::find(kServiceErrorCodes.begin(), kServiceErrorCodes.end(), code) !=
         kServiceErrorCodes.end();
}

ScanError api_error(std::string_view code, bool retryable) {
  return ScanError::make(code, retryable);
}

// Worked cases: a 503 whose body is no error record gives api_unavailable with retry. A 404 gives
// the same code without retry, and a 401 gives unauthorized. A record with an unknown code gives
// invalid_api_response. A known record is returned as-is, keeping its own retryable flag.
std::optional<ScanError> answer_error(const HttpAnswer& answer) {
  switch (answer.body_state) {
    case BodyState::too_large:
      // A body over the limit cannot be read whole, and trying again would not shrink it, so this
      // is not retryable.
      return api_error(kInvalidApiResponse, false);
    case BodyState::read_failed:
    case BodyState::not_read:
      return api_error(kApiUnavailable, true);
    case BodyState::complete:
      break;
  }
  if (answer.status >= 200 && answer.status <= 299) return std::nullopt;
  auto record = ScanError::from_json_text(answer.body);
  if (!record) {
    if (answer.status == 401) return api_error(kUnauthorized, false);
    return api_error(kApiUnavailable, answer.status >= 500 && answer.status <= 599);
  }
  if (!is_service_error_code(record->code)) return api_error(kInvalidApiResponse, false);
  return *record;
}

// ---- building ----

ScanApiClient::ScanApiClient(base::Url base, std::unique_ptr<Shared> shared)
    : base_(std::move(base)), shared_(std::move(shared)) {}
// These are defaulted here rather than in the header because unique_ptr<Shared> needs Shared to be
// a complete type where it is moved or destroyed.
ScanApiClient::ScanApiClient(ScanApiClient&&) noexcept = default;
ScanApiClient& ScanApiClient::operator=(ScanApiClient&&) noexcept = default;
ScanApiClient::~ScanApiClient() = default;

// An unset variable, or one that is not valid UTF-8, falls back to the default address. Either way
// the address still goes through create's checks.
Result<ScanApiClient> ScanApiClient::from_environment() {
  std::string address(kDefaultApiUrl);
  if (const char* value = std::getenv(std::string(kApiUrlVariable).c_str())) {
    if (base::is_valid_utf8(value)) address = value;
  }
  return create(address);
}

Result<ScanApiClient> ScanApiClient::create(std::string_view address) {
  std::optional<base::Url> url = base::parse_url(address);
  if (!url) return std::unexpected(std::string(kApiUrlInvalid));
  // An empty query or fragment ("?" or "#" with nothing after it) counts as one.
  if (!url->username.empty() || !url->password.empty() || url->query || url->fragment) {
    return std::unexpected(std::string(kApiUrlInsecure));
  }
  const bool allowed = url->scheme == "https" || (url->scheme == "http" && is_loopback(*url));
  if (!allowed) return std::unexpected(std::string(kApiUrlInsecure));
  // Endpoints are appended to the base path, so it must end with "/".
  if (url->path.empty() || !url->path.ends_with('/')) url->path += '/';
  if (!http_transport_ready()) return std::unexpected(std::string(kApiInitFailed));
  return ScanApiClient(std::move(*url), std::make_unique<Shared>());
}

// The setting lives in the heap-allocated Shared and is stored atomically. Moving the client keeps
// the same Shared, and workers that share the client by reference all see the new value.
void ScanApiClient::set_clock(base::Clock& clock) {
  shared_->clock.store(&clock);
}

void ScanApiClient::set_request_timeout(std::chrono::milliseconds timeout) {
  shared_->request_timeout_ms.store(timeout.count());
}

std::chrono::milliseconds ScanApiClient::request_timeout() const {
  return std::chrono::milliseconds(shared_->request_timeout_ms.load());
}

// ---- requests ----

ApiResult<base::Url> ScanApiClient::endpoint(std::string_view path) const {
  std::optional<base::Url> url = base::join_url(base_, path);
  if (!url) return std::unexpected(api_error(kApiConfiguration, false));
  return std::move(*url);
}

// No answer of any kind, sent or not, becomes a retryable api_unavailable. A status that did
// arrive is not judged here; callers pass it to answer_error or response.
ApiResult<HttpAnswer> ScanApiClient::get(std::string_view credential, const base::Url& url,
                                         std::chrono::milliseconds timeout,
                                         std::function<bool(long)> read_body_for) const {
  // A credential that cannot stand in one header line is refused before any request is made:
  // it counts as a request that was not sent.
  auto request = bearer_request("GET", url.href(), credential);
  if (!request) return std::unexpected(api_error(kApiUnavailable, true));
  request->timeout = timeout;
  request->read_body_for = std::move(read_body_for);
  HttpOutcome outcome = send_request(*request);
  if (!outcome) return std::unexpected(api_error(kApiUnavailable, true));
  return std::move(*outcome);
}

// Returns the raw HttpOutcome instead of a ScanError, so that callers can tell a not_sent failure
// from one that may have reached the service. Its time-out is the shared request time-out, not one
// passed by the caller.
HttpOutcome ScanApiClient::post(std::string_view credential, const base::Url& url,
                                std::string_view operation_key, std::string body) const {
  auto request = bearer_request("POST", url.href(), credential);
  if (!request) return std::unexpected(SendError{SendFailure::not_sent, false});
  request->headers.emplace_back("Idempotency-Key", std::string(operation_key));
  request->headers.emplace_back("Content-Type", "application/json");
  request->body = std::move(body);
  request->timeout = request_timeout();
  return send_request(*request);
}

// ---- records ----

Result<CreditBalance> CreditBalance::from_json(const json::Json& value) {
  auto fields = json::Fields::of(value, "CreditBalance", {"remaining", "reserved"},
                                 json::UnknownKeys::ignore);
  if (!fields) return std::unexpected(fields.error());
  CreditBalance balance;
  auto remaining = fields->integer<std::uint32_t>("remaining");
  if (!remaining) return std::unexpected(remaining.error());
  balance.remaining = *remaining;
  // A missing "reserved" keeps 0. A present one must be a valid integer or the whole record fails.
  if (fields->find("reserved") != nullptr) {
    auto reserved = fields->integer<std::uint32_t>("reserved");
    if (!reserved) return std::unexpected(reserved.error());
    balance.reserved = *reserved;
  }
  return balance;
}

Result<CreditBalance> CreditBalance::from_json_text(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return std::unexpected(value.error());
  return from_json(*value);
}

// Both keys are always written, so a balance read without "reserved" writes it back as 0.
json::OrderedJson CreditBalance::to_json() const {
  json::OrderedJson out = json::OrderedJson::object();
  out["remaining"] = remaining;
  out["reserved"] = reserved;
  return out;
}

Result<Capacity> Capacity::from_json(const json::Json& value) {
  auto fields =
      json::Fields::of(value, "Capacity",
                       {"concurrency", "reconciliationRequired", "availableSlots",
                        "startsPerMinute", "startsRemaining", "retryAfterSeconds", "balance"},
                       json::UnknownKeys::ignore);
  if (!fields) return std::unexpected(fields.error());
  Capacity capacity;
  // A present key must hold its type; only a missing key takes the default.
  auto number = [&](std::string_view key, std::uint64_t& out) -> Result<void> {
    if (fields->find(key) == nullptr) return {};
    auto v = fields->integer<std::uint64_t>(key);
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  };
  // This table links each numeric key to its field, so all five keys follow the same
  // missing-or-typed rule.
  for (auto [key, out] :
       {std::pair<std::string_view, std::uint64_t*>{"concurrency", &capacity.concurrency},
        {"availableSlots", &capacity.available_slots},
        {"startsPerMinute", &capacity.starts_per_minute},
        {"startsRemaining", &capacity.starts_remaining},
        {"retryAfterSeconds", &capacity.retry_after_seconds}}) {
    if (auto read = number(key, *out); !read) return std::unexpected(read.error());
  }
  if (fields->find("reconciliationRequired") != nullptr) {
    auto flag = fields->boolean("reconciliationRequired");
    if (!flag) return std::unexpected(flag.error());
    capacity.reconciliation_required = *flag;
  }
  // A null balance is treated like a missing one. Errors inside it are prefixed with "balance: ".
  if (const json::Json* balance = fields->find("balance"); balance && !balance->is_null()) {
    auto read = CreditBalance::from_json(*balance);
    if (!read) return std::unexpected("balance: " + read.error());
    capacity.balance = *read;
  }
  return capacity;
}

Result<Capacity> Capacity::from_json_text(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return std::unexpected(value.error());
  return from_json(*value);
}

// Worked cases: concurrency 4 with 5 available slots fails, and 10 starts per minute with 12
// remaining fails. A retry-after of 601 s also fails. The defaults (1, 1, 10, 1, 0) pass, so
// fixed() is always acceptable.
bool Capacity::acceptable() const {
  return concurrency >= 1 && concurrency <= 16 && available_slots <= concurrency &&
         starts_per_minute >= 1 && starts_per_minute >= starts_remaining &&
         retry_after_seconds <= 600;
}

}  // namespace qep::job_reviews
