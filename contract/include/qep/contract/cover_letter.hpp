#pragma once
// Cover-letter records: the request sent to the scan service, the letter it returns and its
// current terms for a letter. JSON reading and writing follow the rules of scan_api.hpp, except
// that the policy reader ignores keys it does not know (repeated keys are still refused).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qep/base/result.hpp"
#include "qep/contract/scan_api.hpp"

namespace qep::contract {

inline constexpr std::size_t kMaxCoverLetterTextBytes = 65536;
// The only letter prompt version this program accepts.
inline constexpr std::string_view kCoverLetterPromptVersion = "cover-letter-v1";

struct CoverLetterInput {
  ScanInput candidate;
  JobReview review;

  // First the candidate as a scan request ("invalid_input"), then the review held against it
  // ("invalid_output").
  [[nodiscard]] Validation validate() const;

  // Only written: it is the request body and the stored request of a pending operation.
  OrderedJson to_json() const;
  [[nodiscard]] Result<std::string> to_json_text() const;

  bool operator==(const CoverLetterInput&) const = default;
};

struct CoverLetterResult {
  std::string text;
  std::string model;
  std::string configured_model;
  std::string prompt_version;

  // "invalid_output" unless the text and both models are not blank and within their limits and
  // the prompt version is exactly kCoverLetterPromptVersion.
  [[nodiscard]] Validation validate() const;

  [[nodiscard]] static Result<CoverLetterResult> from_json(const Json& value);
  [[nodiscard]] static Result<CoverLetterResult> from_json_text(std::string_view text);
  OrderedJson to_json() const;
  [[nodiscard]] Result<std::string> to_json_text() const;

  bool operator==(const CoverLetterResult&) const = default;
};

struct CoverLetterPolicy {
  std::string model;
  std::int32_t credit_cost = 0;

  // JSON null reads as no policy. Unknown keys are ignored; both keys are required.
  [[nodiscard]] static Result<std::optional<CoverLetterPolicy>> from_json(const Json& value);
  [[nodiscard]] static Result<std::optional<CoverLetterPolicy>> from_json_text(
      std::string_view text);
  OrderedJson to_json() const;
  [[nodiscard]] Result<std::string> to_json_text() const;

  bool operator==(const CoverLetterPolicy&) const = default;
};

// A policy or, when the service offers none, null.
OrderedJson to_json(const std::optional<CoverLetterPolicy>& policy);
[[nodiscard]] Result<std::string> to_json_text(const std::optional<CoverLetterPolicy>& policy);

}  // namespace qep::contract
