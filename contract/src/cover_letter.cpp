/*
 * Validates the cover-letter records and converts them to and from JSON. Reading goes through
 * json::Fields, which is given the exact key set and each field's expected type, and the limits
 * are left to validate(). Writing builds an OrderedJson and hands it to write_compact, so the keys
 * come out in the order they are assigned here. A policy is read as an optional, so a JSON null
 * from the service and the absence of a policy are the same value, and the free to_json writes
 * that absence back as null.
 */
#include "qep/contract/cover_letter.hpp"

#include <utility>

#include "json_support.hpp"
#include "qep/base/text.hpp"

namespace qep::contract {

namespace json = base::json;

namespace {

// Blank text fails even when it is short. A text of exactly max_bytes UTF-8 bytes passes.
bool present_within(std::string_view text, std::size_t max_bytes) {
  return !base::is_blank(text) && base::utf8_byte_length(text) <= max_bytes;
}

}  // namespace

// ---- CoverLetterInput ----

Validation CoverLetterInput::validate() const {
  // The candidate is checked first. A bad request therefore reports invalid_input before the
  // review, which validate_against checks against that same candidate, can report invalid_output.
  if (auto valid = candidate.validate(); !valid) return valid;
  return review.validate_against(candidate);
}

OrderedJson CoverLetterInput::to_json() const {
  // Keys are written in insertion order: candidate, then review.
  OrderedJson out = OrderedJson::object();
  out["candidate"] = candidate.to_json();
  out["review"] = review.to_json();
  return out;
}

Result<std::string> CoverLetterInput::to_json_text() const {
  return json::write_compact(to_json());
}

// ---- CoverLetterResult ----

Validation CoverLetterResult::validate() const {
  // All four checks must pass. Any single failure gives the same non-retryable invalid_output,
  // with no sign of which field broke.
  const bool ok = present_within(text, kMaxCoverLetterTextBytes) &&
                  present_within(model, kMaxModelBytes) &&
                  present_within(configured_model, kMaxModelBytes) &&
                  prompt_version == kCoverLetterPromptVersion;
  if (!ok) return std::unexpected(ScanError::invalid_output());
  return {};
}

Result<CoverLetterResult> CoverLetterResult::from_json(const Json& value) {
  QEP_CONTRACT_TRY(fields, json::Fields::of(value, "CoverLetterResult",
                                            {"text", "model", "configuredModel", "promptVersion"}));
  QEP_CONTRACT_TRY(text, fields.text("text"));
  QEP_CONTRACT_TRY(model, fields.text("model"));
  QEP_CONTRACT_TRY(configured_model, fields.text("configuredModel"));
  // Each key only has to hold a string. A blank text or a different prompt version still reads and
  // is caught only by validate().
  QEP_CONTRACT_TRY(prompt_version, fields.text("promptVersion"));
  return CoverLetterResult{std::move(text), std::move(model), std::move(configured_model),
                           std::move(prompt_version)};
}

Result<CoverLetterResult> CoverLetterResult::from_json_text(std::string_view text) {
  return detail::read_text(text, [](const Json& v) { return CoverLetterResult::from_json(v); });
}

OrderedJson CoverLetterResult::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["text"] = text;
  out["model"] = model;
  out["configuredModel"] = configured_model;
  out["promptVersion"] = prompt_version;
  return out;
}

Result<std::string> CoverLetterResult::to_json_text() const {
  return json::write_compact(to_json());
}

// ---- CoverLetterPolicy ----

Result<std::optional<CoverLetterPolicy>> CoverLetterPolicy::from_json(const Json& value) {
  // Null is a successful read holding no policy, distinct from a failed read.
  if (value.is_null()) return std::optional<CoverLetterPolicy>{};
  // The service may add terms; this program knows only these two.
  QEP_CONTRACT_TRY(fields, json::Fields::of(value, "CoverLetterPolicy", {"model", "creditCost"},
                                            json::UnknownKeys::ignore));
  QEP_CONTRACT_TRY(model, fields.text("model"));
  // creditCost is read as a 32-bit integer. No range beyond that type, such as a sign check, is
  // applied here.
  QEP_CONTRACT_TRY(credit_cost, fields.integer<std::int32_t>("creditCost"));
  return std::optional<CoverLetterPolicy>(CoverLetterPolicy{std::move(model), credit_cost});
}

Result<std::optional<CoverLetterPolicy>> CoverLetterPolicy::from_json_text(std::string_view text) {
  return detail::read_text(text, [](const Json& v) { return CoverLetterPolicy::from_json(v); });
}

OrderedJson CoverLetterPolicy::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["model"] = model;
  out["creditCost"] = credit_cost;
  return out;
}

Result<std::string> CoverLetterPolicy::to_json_text() const {
  return json::write_compact(to_json());
}

OrderedJson to_json(const std::optional<CoverLetterPolicy>& policy) {
  // Mirrors from_json: no policy is written as null, which reads back as no policy.
  return policy ? policy->to_json() : OrderedJson(nullptr);
}

Result<std::string> to_json_text(const std::optional<CoverLetterPolicy>& policy) {
  return json::write_compact(to_json(policy));
}

}  // namespace qep::contract
