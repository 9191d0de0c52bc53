#pragma once
// Job pages: reading the helper's detail answer, checking live job addresses, and normalising
// the reported job into one that may be saved.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "browser_diagnostics.hpp"
#include "desktop_store.hpp"
#include "helper_runtime.hpp"
#include "qep/base/result.hpp"

namespace qep::fixture_detail {

using browser_diagnostics::BrowserDiagnostics;
using browser_diagnostics::OrderedJson;
using desktop_store::CompleteJob;

inline constexpr std::uint32_t kProtocolVersion = 1;
inline constexpr std::string_view kJobSource = "seek";

inline constexpr std::string_view kLiveDetailOperation = "live-detail";
inline constexpr std::string_view kFixtureDetailOperation = "fixture-detail";
inline constexpr std::string_view kExpectedLiveDetail = "liveSeekDetail";
inline constexpr std::string_view kExpectedFixtureDetail = "fixtureDetail";

inline constexpr std::string_view kInvalidJobUrl = "Invalid SEEK Job URL.";
inline constexpr std::string_view kInvalidDetailProtocol =
    "The local browser helper returned an invalid detail protocol response.";
inline constexpr std::string_view kIncompatibleDetailProtocol =
    "The local browser helper detail protocol is incompatible. Update QEP and try again.";
inline constexpr std::string_view kDetailSelectorMismatch = "SEEK detail selector mismatch.";

// Descriptions longer than this (in UTF-8 bytes, after trimming) are refused, never cut.
inline constexpr std::size_t kMaxDescriptionBytes = 262'144;

// ---- what the helper sends (read only) ----

struct HelperJob {
  std::optional<std::string> title;
  std::optional<std::string> canonicalUrl;
  std::string description;
  std::optional<std::string> externalId;
  std::optional<std::string> company;
  std::optional<std::string> location;
  std::optional<std::string> employmentType;
  std::optional<std::string> salary;
  std::optional<std::string> postedDate;
  std::optional<std::string> shortDescription;
};

struct HelperResult {
  struct JobDetail {
    HelperJob job;
  };
  struct AccessChallenge {};
  struct AuthenticationRequired {};
  struct Error {
    std::string code;
  };
  std::variant<JobDetail, AccessChallenge, AuthenticationRequired, Error> value;
};

struct HelperEnvelope {
  std::uint32_t protocolVersion = 0;
  std::string operation;
  HelperResult result;
  std::optional<BrowserDiagnostics> diagnostics;
};

// Reads a detail answer under the reading rules; the error is a short technical note that is
// never shown to the user.
[[nodiscard]] Result<HelperEnvelope> read_envelope(std::string_view text);

// ---- outcomes ----

enum class IncompleteReason {
  missingTitle,
  missingCanonicalUrl,
  missingDescription,
  descriptionTooLarge
};

struct Complete {
  CompleteJob job;
  friend bool operator==(const Complete&, const Complete&) = default;
};
struct Incomplete {
  IncompleteReason reason;
  friend bool operator==(const Incomplete&, const Incomplete&) = default;
};
struct AccessChallenge {
  friend bool operator==(const AccessChallenge&, const AccessChallenge&) = default;
};
struct AuthenticationRequired {
  friend bool operator==(const AuthenticationRequired&, const AuthenticationRequired&) = default;
};

// The outcome of one job page.
using FixtureDetailOutcome =
    std::variant<Complete, Incomplete, AccessChallenge, AuthenticationRequired>;

struct FixtureDetailResult {
  FixtureDetailOutcome outcome;
  std::optional<BrowserDiagnostics> diagnostics;

  friend bool operator==(const FixtureDetailResult&, const FixtureDetailResult&) = default;
};

std::string_view reason_name(IncompleteReason reason);

// {"source":...,"externalId":...,...,"description":...}; absent values null.
OrderedJson to_json(const CompleteJob& job);
// {"kind":"complete","job":{...}}, {"kind":"incomplete","reason":"..."}, {"kind":"accessChallenge"}
OrderedJson to_json(const FixtureDetailOutcome& outcome);
// {"outcome":{...},"diagnostics":{...}|null}
OrderedJson to_json(const FixtureDetailResult& result);

// ---- normalisation ----

// The text trimmed of white space at both ends; absent when missing or nothing remains.
[[nodiscard]] std::optional<std::string> required(const std::optional<std::string>& text);

// Complete with the cleaned job, or incomplete with the first rule that failed.
FixtureDetailOutcome normalize_job(HelperJob job);

// ---- the detail protocol ----

// True for https job pages of the job board: "/job/<digits>", no port and no credentials.
bool is_job_page_url(std::string_view address);

// Checks a helper's detail answer and normalises its job.
[[nodiscard]] Result<FixtureDetailResult> parse_detail_protocol(
    std::string_view output, std::string_view expected_operation);

// Reads one live job page (paced). The address is checked first and passed on as given.
[[nodiscard]] Result<FixtureDetailResult> fetch_live_detail(
    std::string_view address,
    const helper_runtime::Runner& runner = helper_runtime::default_runner());

// Replays a job-page fixture of the helper.
[[nodiscard]] Result<FixtureDetailResult> fetch_fixture_detail(
    std::string_view fixture,
    const helper_runtime::Runner& runner = helper_runtime::default_runner());

}  // namespace qep::fixture_detail
