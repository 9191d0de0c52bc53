/*
 * Reads the helper's JSON answer for one job page, checks it, and turns the reported job into an
 * outcome that may be saved. read_envelope parses the text and builds a HelperEnvelope through
 * read_result and read_job; each step stops at the first error. parse_detail_protocol rejects
 * answers from the wrong protocol version or operation, turns helper error codes into user
 * messages with the page report attached, and passes any job through normalize_job.
 * fetch_live_detail checks the address before the helper runs, while fetch_fixture_detail sends
 * its fixture name unchecked. The to_json overloads write each result with its keys in a fixed
 * order.
 */
#include "fixture_detail.hpp"

#include <algorithm>
#include <utility>

#include "diagnostics.hpp"
#include "qep/base/json.hpp"
#include "qep/base/text.hpp"
#include "qep/base/url.hpp"
#include "seek_source.hpp"

namespace qep::fixture_detail {

namespace {

using base::json::Fields;
using base::json::Json;
using base::json::UnknownKeys;

// Wraps the text as an error so that Result-returning functions can return it directly.
std::unexpected<std::string> failure(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Only the listed keys are read. The description is the one required text; every other field may
// be absent.
[[nodiscard]] Result<HelperJob> read_job(const Json& value) {
  auto fields =
      Fields::of(value, "HelperJob",
                 {"title", "canonicalUrl", "description", "externalId", "company", "location",
                  "employmentType", "salary", "postedDate", "shortDescription"},
                 UnknownKeys::ignore);
  if (!fields) return std::unexpected(fields.error());
  HelperJob job;
  // A null description is as bad as a missing one.
  auto description = fields->text("description");
  if (!description) return std::unexpected(description.error());
  job.description = std::move(*description);

  // Pairs each key with the member it fills, so one loop reads all nine optional texts. The first
  // bad value ends reading with its error. The values are stored untrimmed, because normalize_job
  // does the cleaning.
  const std::pair<std::string_view, std::optional<std::string>*> optional_fields[] = {
      {"title", &job.title},
      {"canonicalUrl", &job.canonicalUrl},
      {"externalId", &job.externalId},
      {"company", &job.company},
      {"location", &job.location},
      {"employmentType", &job.employmentType},
      {"salary", &job.salary},
      {"postedDate", &job.postedDate},
      {"shortDescription", &job.shortDescription},
  };
  for (const auto& [key, target] : optional_fields) {
    auto text = fields->optional_text(key);
    if (!text) return std::unexpected(text.error());
    *target = std::move(*text);
  }
  return job;
}

// The kind decides what else must be present: "job" only for jobDetail and "code" only for error.
// The two challenge kinds carry no data.
[[nodiscard]] Result<HelperResult> read_result(const Json& value) {
  auto fields = Fields::of(value, "HelperResult", {"kind", "job", "code"}, UnknownKeys::ignore);
  if (!fields) return std::unexpected(fields.error());
  auto kind = fields->text("kind");
  if (!kind) return std::unexpected(kind.error());

  if (*kind == "jobDetail") {
    auto job_value = fields->require("job");
    if (!job_value) return std::unexpected(job_value.error());
    auto job = read_job(**job_value);
    if (!job) return std::unexpected(job.error());
    return HelperResult{HelperResult::JobDetail{std::move(*job)}};
  }
  if (*kind == "accessChallenge") return HelperResult{HelperResult::AccessChallenge{}};
  if (*kind == "authenticationRequired") {
    return HelperResult{HelperResult::AuthenticationRequired{}};
  }
  if (*kind == "error") {
    auto code = fields->text("code");
    if (!code) return std::unexpected(code.error());
    return HelperResult{HelperResult::Error{std::move(*code)}};
  }
  // A kind this code does not know makes the whole answer unreadable instead of being mapped to
  // some outcome.
  return failure("unknown result kind");
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// The text must parse as helper output before any field is looked at. The version must fit the
// integer<std::uint32_t> read.
Result<HelperEnvelope> read_envelope(std::string_view text) {
  auto answer = browser_diagnostics::parse_helper_output(text);
  if (!answer) return std::unexpected(answer.error());
  auto fields =
      Fields::of(*answer, "HelperEnvelope",
                 {"protocolVersion", "operation", "result", "diagnostics"}, UnknownKeys::ignore);
  if (!fields) return std::unexpected(fields.error());

  HelperEnvelope envelope;
  auto version = fields->integer<std::uint32_t>("protocolVersion");
  if (!version) return std::unexpected(version.error());
  envelope.protocolVersion = *version;

  auto operation = fields->text("operation");
  if (!operation) return std::unexpected(operation.error());
  envelope.operation = std::move(*operation);

  auto result_value = fields->require("result");
  if (!result_value) return std::unexpected(result_value.error());
  auto result = read_result(**result_value);
  if (!result) return std::unexpected(result.error());
  envelope.result = std::move(*result);

  // A missing report and a null report both leave diagnostics empty. A report that is present but
  // unreadable fails the whole envelope.
  if (const Json* report = fields->find("diagnostics"); report != nullptr && !report->is_null()) {
    auto diagnostics = browser_diagnostics::read_diagnostics(*report);
    if (!diagnostics) return std::unexpected(diagnostics.error());
    envelope.diagnostics = std::move(*diagnostics);
  }
  return envelope;
}

std::string_view reason_name(IncompleteReason reason) {
  switch (reason) {
    case IncompleteReason::missingTitle:
      return "missingTitle";
    case IncompleteReason::missingCanonicalUrl:
      return "missingCanonicalUrl";
    case IncompleteReason::missingDescription:
      return "missingDescription";
    case IncompleteReason::descriptionTooLarge:
      return "descriptionTooLarge";
  }
  // Reached only by an enum value outside the four named ones, which then reads as missingTitle.
  return "missingTitle";
}

// OrderedJson keeps insertion order, so the keys always come out in this order. Absent optional
// fields are written as null, not left out.
OrderedJson to_json(const CompleteJob& job) {
  OrderedJson out = OrderedJson::object();
  out["source"] = job.source;
  out["externalId"] = base::json::nullable(job.external_id);
  out["canonicalUrl"] = job.canonical_url;
  out["title"] = job.title;
  out["company"] = base::json::nullable(job.company);
  out["location"] = base::json::nullable(job.location);
  out["employmentType"] = base::json::nullable(job.employment_type);
  out["salary"] = base::json::nullable(job.salary);
  out["postedDate"] = base::json::nullable(job.posted_date);
  out["shortDescription"] = base::json::nullable(job.short_description);
  out["description"] = job.description;
  return out;
}

// Each outcome becomes an object with a "kind" key. Only complete and incomplete add a second key.
OrderedJson to_json(const FixtureDetailOutcome& outcome) {
  OrderedJson out = OrderedJson::object();
  std::visit(
      [&](const auto& variant) {
        using T = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<T, Complete>) {
          out["kind"] = "complete";
          out["job"] = to_json(variant.job);
        } else if constexpr (std::is_same_v<T, Incomplete>) {
          out["kind"] = "incomplete";
          out["reason"] = reason_name(variant.reason);
        } else if constexpr (std::is_same_v<T, AccessChallenge>) {
          out["kind"] = "accessChallenge";
        } else {
          out["kind"] = "authenticationRequired";
        }
      },
      outcome);
  return out;
}

OrderedJson to_json(const FixtureDetailResult& result) {
  OrderedJson out = OrderedJson::object();
  out["outcome"] = to_json(result.outcome);
  out["diagnostics"] =
      result.diagnostics ? browser_diagnostics::to_json(*result.diagnostics) : OrderedJson(nullptr);
  return out;
}

// For example, "  Acme  " becomes "Acme", while "   " and an absent value both become nullopt.
std::optional<std::string> required(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto trimmed = base::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The checks run in a fixed order, and the first one that fails names the reason. A job missing
// both its title and its address is reported as missingTitle.
FixtureDetailOutcome normalize_job(HelperJob job) {
  auto title = required(job.title);
  if (!title) return Incomplete{IncompleteReason::missingTitle};

  const auto address = required(job.canonicalUrl);
  if (!address) return Incomplete{IncompleteReason::missingCanonicalUrl};
  // The address only needs to be an http or https URL with a host here. The stricter job-board
  // rules apply only to the address the caller passes to fetch_live_detail.
  const auto url = base::parse_url(*address);
  if (!url || (url->scheme != "http" && url->scheme != "https") ||
      url->host_kind == base::HostKind::none || url->host.empty()) {
    return Incomplete{IncompleteReason::missingCanonicalUrl};
  }

  const auto description = base::trim(job.description);
  if (description.empty()) return Incomplete{IncompleteReason::missingDescription};
  // The size is measured after trimming. A trimmed description of 262,144 bytes passes, and one of
  // 262,145 bytes is refused as descriptionTooLarge.
  if (base::utf8_byte_length(description) > kMaxDescriptionBytes) {
    return Incomplete{IncompleteReason::descriptionTooLarge};
  }

  // The saved address is the parsed URL's href() form, not the helper's raw text. Every optional
  // field is trimmed the same way and dropped when blank.
  return Complete{CompleteJob{.source = std::string(kJobSource),
                              .external_id = required(job.externalId),
                              .canonical_url = url->href(),
                              .title = std::move(*title),
                              .company = required(job.company),
                              .location = required(job.location),
                              .employment_type = required(job.employmentType),
                              .salary = required(job.salary),
                              .posted_date = required(job.postedDate),
                              .short_description = required(job.shortDescription),
                              .description = std::string(description)}};
}

// The host must be a domain name that is a known job-board host, not an IP address, and must have
// no explicit port or credentials.
bool is_job_page_url(std::string_view address) {
  const auto url = base::parse_url(address);
  if (!url || url->scheme != "https" || url->host_kind != base::HostKind::domain ||
      !seek_source::is_job_board_host(url->host) || url->port || url->has_credentials()) {
    return false;
  }
  // Exactly "/job/<digits>": no trailing slash, no further segment, no percent-encoded digit.
  std::string_view path = url->path;
  constexpr std::string_view kPrefix = "/job/";
  if (!path.starts_with(kPrefix)) return false;
  path.remove_prefix(kPrefix.size());
  // After the prefix only ASCII digits may remain. "/job/123" passes, while "/job/", "/job/123/"
  // and "/job/12a" fail.
  return !path.empty() && std::ranges::all_of(path, is_ascii_digit);
}

Result<FixtureDetailResult> parse_detail_protocol(std::string_view output,
                                                  std::string_view expected_operation) {
  auto envelope = read_envelope(output);
  // Reading comes first: an unreadable answer is never reported as incompatible.
  if (!envelope) return failure(kInvalidDetailProtocol);
  // Both values must match. For example, a fixture answer with operation "fixtureDetail" given to
  // the live check, which expects "liveSeekDetail", is refused as incompatible.
  if (envelope->protocolVersion != kProtocolVersion || envelope->operation != expected_operation) {
    return failure(kIncompatibleDetailProtocol);
  }

  auto& result = envelope->result.value;
  // "selector_mismatch" gets its own detail message, and every other code goes through
  // helper_error. In both cases the page report is folded into the error text, because the error
  // path carries no separate report.
  if (auto* error = std::get_if<HelperResult::Error>(&result)) {
    std::string message = error->code == "selector_mismatch"
                              ? std::string(kDetailSelectorMismatch)
                              : diagnostics::helper_error(error->code);
    return std::unexpected(
        diagnostics::with_details(std::move(message), std::move(envelope->diagnostics)));
  }

  // The starting value stands for the AccessChallenge answer. Error has already returned, and the
  // two other kinds overwrite it below.
  FixtureDetailOutcome outcome = AccessChallenge{};
  if (auto* detail = std::get_if<HelperResult::JobDetail>(&result)) {
    outcome = normalize_job(std::move(detail->job));
  } else if (std::holds_alternative<HelperResult::AuthenticationRequired>(result)) {
    outcome = AuthenticationRequired{};
  }
  // The report is returned with every outcome, including incomplete and challenge outcomes.
  return FixtureDetailResult{.outcome = std::move(outcome),
                             .diagnostics = std::move(envelope->diagnostics)};
}

Result<FixtureDetailResult> fetch_live_detail(std::string_view address,
                                              const helper_runtime::Runner& runner) {
  // The address is checked before the runner is called, so an invalid address never starts the
  // helper.
  if (!is_job_page_url(address)) return failure(kInvalidJobUrl);
  // The helper gets the address exactly as the caller gave it, not its serialised form.
  auto output = runner(kLiveDetailOperation, address, helper_runtime::kDetailOutputCap);
  // A runner error is passed on unchanged, without the protocol messages.
  if (!output) return std::unexpected(std::move(output.error()));
  return parse_detail_protocol(*output, kExpectedLiveDetail);
}

Result<FixtureDetailResult> fetch_fixture_detail(std::string_view fixture,
                                                 const helper_runtime::Runner& runner) {
  // The fixture name is not checked here. Only the answer is, against the fixture operation name.
  auto output = runner(kFixtureDetailOperation, fixture, helper_runtime::kDetailOutputCap);
  if (!output) return std::unexpected(std::move(output.error()));
  return parse_detail_protocol(*output, kExpectedFixtureDetail);
}

}  // namespace qep::fixture_detail
