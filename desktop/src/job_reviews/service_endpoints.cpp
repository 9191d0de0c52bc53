// Credits, capacity, analysis settings, cover letters, usage and health.
#include "job_reviews/client_state.hpp"
#include "qep/base/result.hpp"
#include "qep/base/text.hpp"
#include "qep/base/uuid.hpp"

namespace qep::job_reviews {

namespace json = base::json;

// Forwards to check_quota.
ApiResult<CreditBalance> ScanApiClient::quota(std::string_view credential) {
  return check_quota(credential);
}

ApiResult<CreditBalance> ScanApiClient::check_quota(std::string_view credential) {
  auto url = endpoint("v1/quota");
  if (!url) return std::unexpected(url.error());
  // Status endpoints use kStatusTimeout; recovery, cover letters and usage use request_timeout()
  // instead.
  auto answer = get(credential, *url, kStatusTimeout);
  if (!answer) return std::unexpected(answer.error());
  return response<CreditBalance>(*answer, CreditBalance::from_json_text);
}

ApiResult<Capacity> ScanApiClient::capacity(std::string_view credential) {
  auto url = endpoint("v1/capacity");
  if (!url) return std::unexpected(url.error());
  // A 404 means the service has no capacity endpoint: its body is not even read.
  auto answer = get(credential, *url, kStatusTimeout, [](long status) { return status != 404; });
  if (!answer) return std::unexpected(answer.error());
  // A missing capacity endpoint is treated as fixed capacity, not as an error.
  if (answer->status == 404) return Capacity::fixed();
  auto capacity = response<Capacity>(*answer, Capacity::from_json_text);
  if (!capacity) return capacity;
  // A parsed capacity that fails acceptable() is a broken contract and is reported as
  // non-retryable.
  if (!capacity->acceptable()) return std::unexpected(api_error(kInvalidApiResponse, false));
  return capacity;
}

ApiResult<AnalysisMetadata> ScanApiClient::analysis(std::string_view credential) {
  auto url = endpoint("v1/analysis");
  if (!url) return std::unexpected(url.error());
  auto answer = get(credential, *url, kStatusTimeout);
  if (!answer) return std::unexpected(answer.error());
  return response<AnalysisMetadata>(*answer, AnalysisMetadata::from_json_text);
}

ApiResult<CoverLetterResult> ScanApiClient::letter_request(
    std::string_view credential, std::string_view operation_key,
    const std::optional<CoverLetterInput>& request) {
  // Starts as retryable unavailability because a failed POST outcome is not copied into `answer`;
  // a GET replaces it with its own result.
  ApiResult<HttpAnswer> answer = std::unexpected(api_error(kApiUnavailable, true));
  // With a request, a new letter is posted under operation_key; without one, the letter already
  // recorded under that key is fetched.
  if (request) {
    auto url = endpoint("v1/cover-letters");
    if (!url) return std::unexpected(url.error());
    auto body = request->to_json_text();
    if (!body) return std::unexpected(api_error(kInvalidInput, false));
    if (HttpOutcome outcome = post(credential, *url, operation_key, std::move(*body))) {
      answer = std::move(*outcome);
    }
  } else {
    auto url = endpoint("v1/cover-letters/" + std::string(operation_key));
    if (!url) return std::unexpected(url.error());
    answer = get(credential, *url, request_timeout());
  }
  if (!answer) return std::unexpected(answer.error());
  auto letter = response<CoverLetterResult>(*answer, CoverLetterResult::from_json_text);
  if (!letter) return letter;
  // Unlike a scan result, the letter's own validation error is passed on unchanged.
  if (auto valid = letter->validate(); !valid) return std::unexpected(valid.error());
  return letter;
}

ApiResult<std::optional<CoverLetterPolicy>> ScanApiClient::letter_policy(
    std::string_view credential) {
  auto url = endpoint("v1/cover-letters/policy");
  if (!url) return std::unexpected(url.error());
  auto answer = get(credential, *url, kStatusTimeout);
  if (!answer) return std::unexpected(answer.error());
  auto policy =
      response<std::optional<CoverLetterPolicy>>(*answer, CoverLetterPolicy::from_json_text);
  // Parse errors and an absent policy pass straight through; only a present policy is checked.
  if (!policy || !*policy) return policy;
  const CoverLetterPolicy& terms = **policy;
  // A policy needs a non-blank model and a credit cost of exactly 1 or 9; a cost of 2 is rejected
  // as kInvalidApiResponse.
  if (base::is_blank(terms.model) || (terms.credit_cost != 1 && terms.credit_cost != 9)) {
    return std::unexpected(api_error(kInvalidApiResponse, false));
  }
  return policy;
}

ApiResult<std::string> ScanApiClient::usage(std::string_view credential,
                                            std::optional<std::string_view> cursor) {
  auto url = endpoint("v1/usage");
  if (!url) return std::unexpected(url.error());
  if (cursor) {
    // A cursor that does not parse as a UUID fails as kInvalidInput before any request is sent.
    if (!base::parse_uuid(*cursor)) return std::unexpected(api_error(kInvalidInput, false));
    // The cursor goes out as given, not in a normalised UUID form.
    url->query = base::form_urlencode_pairs({{"cursor", std::string(*cursor)}});
  }
  auto answer = get(credential, *url, request_timeout());
  if (!answer) return std::unexpected(answer.error());
  // Re-written from a parsed value, numbers and key order would change (1e2, -0, integers
  // beyond 64 bits): the checked text itself goes on.
  return response<std::string>(*answer, [](std::string_view body) -> Result<std::string> {
    // Any strict parse failure rejects the whole page.
    if (auto checked = json::parse_strict(body); !checked) return std::unexpected(checked.error());
    return json::strip_whitespace(body);
  });
}

// Sends no credential and never fails: every problem ends up in the returned Reachability's
// message.
Reachability ScanApiClient::health() {
  Reachability outcome;
  auto url = endpoint("healthz");
  if (!url) {
    // With no usable endpoint, the base URL is reported along with the generic failure message.
    outcome.url = base_.href();
    outcome.message = std::string(kHealthFailed);
    return outcome;
  }
  outcome.url = url->href();
  HttpRequest request;
  request.method = "GET";
  request.url = outcome.url;
  request.timeout = kStatusTimeout;
  // No response body is read for any status; only the status code matters.
  request.read_body_for = [](long) { return false; };
  HttpOutcome answer = send_request(request);
  if (answer) {
    // Only 2xx counts as reachable; a 503 still gives the message "HTTP 503" with reachable false.
    outcome.reachable = answer->status >= 200 && answer->status <= 299;
    outcome.message = "HTTP " + std::to_string(answer->status);
    return outcome;
  }
  // Only timeouts and connection failures get their own messages; every other failure gets the
  // generic one.
  switch (answer.error().failure) {
    case SendFailure::timed_out:
      outcome.message = std::string(kHealthTimedOut);
      break;
    case SendFailure::connect_failed:
      outcome.message = std::string(kHealthConnectFailed);
      break;
    default:
      outcome.message = std::string(kHealthFailed);
      break;
  }
  return outcome;
}

// ---- the pipeline's view ----

Result<std::uint32_t> ClientPipelineApi::balance(std::string_view credential) {
  auto balance = client_.quota(credential);
  // The error is the prefix followed by the service code, for example kBalanceUnavailable then
  // "unauthorized".
  if (!balance) return std::unexpected(std::string(kBalanceUnavailable) + balance.error().code);
  return balance->remaining;
}

Result<Capacity> ClientPipelineApi::capacity(std::string_view credential) {
  auto capacity = client_.capacity(credential);
  if (!capacity) {
    // Follows the same pattern: the prefix then the error code.
    return std::unexpected(std::string(kCapacityUnavailable) + capacity.error().code);
  }
  return std::move(*capacity);
}

std::optional<Delay> ClientPipelineApi::retry_delay(std::string_view operation_key) {
  // Returns the delay that scan last recorded for this key, or nullopt when none was recorded.
  return client_.recorded_delay(operation_key);
}

}  // namespace qep::job_reviews
