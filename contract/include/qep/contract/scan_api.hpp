#pragma once
// Records exchanged with the scan service: the scan request, its error value, the Job Review and
// the scan result, with their JSON forms and validation.
//
// Reading is strict: the value must be one JSON object with exactly the record's keys (unknown and
// repeated keys are refused) and each value of its field's JSON type. Reading checks form only;
// the limits are applied by each record's validate(). A failed read carries the JSON reader's
// message, which callers map to their own errors.
//
// Writing is compact, keys in declared field order, every key present (absent values as null).
// Writing fails only when a text is not valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qep/base/json.hpp"
#include "qep/base/result.hpp"

namespace qep::contract {

using Json = base::json::Json;
using OrderedJson = base::json::OrderedJson;

// Error codes that the contract itself produces.
inline constexpr std::string_view kInvalidInput = "invalid_input";
inline constexpr std::string_view kInvalidOutput = "invalid_output";

// Limits, inclusive, in UTF-8 bytes as stored.
inline constexpr std::size_t kMaxCvBytes = 262144;
inline constexpr std::size_t kMaxJdBytes = 262144;
inline constexpr std::size_t kMaxSupplementalBytes = 65536;
inline constexpr std::size_t kMaxSummaryBytes = 8000;
inline constexpr std::size_t kMaxListTextBytes = 4000;
inline constexpr std::size_t kMaxClaimBytes = 4000;
inline constexpr std::size_t kMaxQuoteBytes = 1000;
inline constexpr std::size_t kMaxListItems = 32;
inline constexpr std::size_t kMaxModelBytes = 256;
inline constexpr std::uint8_t kMaxScore = 100;

// ---- ReviewLanguage ----

enum class ReviewLanguage { en, zh_tw };

// "en" or "zh-TW".
std::string_view to_string(ReviewLanguage language);
// Exactly "en" or "zh-TW" (case-sensitive); anything else is no language.
[[nodiscard]] std::optional<ReviewLanguage> review_language_from_string(std::string_view text);
// Reads the JSON string form. Another string fails with
// "unknown variant `<value>`, expected `en` or `zh-TW`"; another JSON type with the reader's
// invalid-type message.
[[nodiscard]] Result<ReviewLanguage> review_language_from_json(const Json& value);

// ---- ScanError ----

struct ScanError {
  std::string code;
  bool retryable = false;

  static ScanError make(std::string_view code, bool retryable);
  static ScanError invalid_input() { return make(kInvalidInput, false); }
  static ScanError invalid_output() { return make(kInvalidOutput, false); }

  // Read from the body of a failed service response; never written.
  [[nodiscard]] static Result<ScanError> from_json(const Json& value);
  [[nodiscard]] static Result<ScanError> from_json_text(std::string_view text);

  bool operator==(const ScanError&) const = default;
};

// Success, or the contract's error value.
using Validation = std::expected<void, ScanError>;

// ---- ScanInput ----

struct ScanInput {
  std::string cv;
  std::string supplemental;
  std::string jd;
  ReviewLanguage language = ReviewLanguage::en;

  // "invalid_input" unless cv and jd are not blank and within their limits and supplemental is
  // within its limit.
  [[nodiscard]] Validation validate() const;

  [[nodiscard]] static Result<ScanInput> from_json(const Json& value);
  [[nodiscard]] static Result<ScanInput> from_json_text(std::string_view text);
  OrderedJson to_json() const;
  [[nodiscard]] Result<std::string> to_json_text() const;

  bool operator==(const ScanInput&) const = default;
};

// ---- Evidence and JobReview ----

inline constexpr std::string_view kCandidateSourceCv = "cv";
inline constexpr std::string_view kCandidateSourceSupplemental = "supplemental";

struct Evidence {
  std::string claim;
  std::string jd_quote;
  std::string candidate_quote;
  // "cv" or "supplemental"; any string reads, validation admits only these two.
  std::string candidate_source;

  [[nodiscard]] static Result<Evidence> from_json(const Json& value);
  [[nodiscard]] static Result<Evidence> from_json_text(std::string_view text);
  OrderedJson to_json() const;
  [[nodiscard]] Result<std::string> to_json_text() const;

  bool operator==(const Evidence&) const = default;
};

struct JobReview {
  // Missing on read means 1.
  std::uint8_t schema_version = 1;
  std::vector<Evidence> evidence;              // missing on read means empty
  std::vector<Evidence> constraint_conflicts;  // missing on read means empty
  std::uint8_t score = 0;
  std::string summary;
  std::vector<std::string> key_requirements;
  std::vector<std::string> matches;
  std::vector<std::string> gaps;
  std::vector<std::string> unknowns;

  // The review by itself: "invalid_output" on any broken rule.
  [[nodiscard]] Validation validate() const;
  // validate(), schema version 2, and every quote found byte for byte in the request's texts.
  [[nodiscard]] Validation validate_against(const ScanInput& input) const;

  [[nodiscard]] static Result<JobReview> from_json(const Json& value);
  [[nodiscard]] static Result<JobReview> from_json_text(std::string_view text);
  OrderedJson to_json() const;
  [[nodiscard]] Result<std::string> to_json_text() const;

  bool operator==(const JobReview&) const = default;
};

// ---- ScanResult and AnalysisMetadata ----

inline constexpr std::string_view kStrongMatch = "strong_match";
inline constexpr std::string_view kPotentialMatch = "potential_match";
inline constexpr std::string_view kLowMatch = "low_match";

// 80 and above strong, 60 to 79 potential, below 60 low.
std::string_view match_level_of(std::uint8_t score);

// What a result text written by ScanResult::to_json_text() holds, found without building the
// record. Such a text is already in the one form that writing gives, so it can be passed on
// unchanged instead of being read and written again.
struct WrittenResult {
  bool valid = false;  // from_json_text() reads it and validate() passes; nothing else is set
  std::uint8_t score = 0;
  std::optional<std::string> prompt_version;
  std::optional<std::string> configured_model;
  std::string model;
};

struct ScanResult {
  std::optional<std::string> prompt_version;    // missing or null on read means absent
  std::optional<std::string> configured_model;  // missing or null on read means absent
  JobReview review;
  std::string match_level;
  std::string model;

  // "invalid_output" unless the review is valid, the match level is exactly that of its score
  // and the model is not blank and within its limit.
  [[nodiscard]] Validation validate() const;

  [[nodiscard]] static Result<ScanResult> from_json(const Json& value);
  [[nodiscard]] static Result<ScanResult> from_json_text(std::string_view text);
  OrderedJson to_json() const;
  [[nodiscard]] Result<std::string> to_json_text() const;

  // Nothing when `text` is not byte for byte as to_json_text() writes some record (other key
  // order or spacing, a missing key, another spelling of a string or number, a schema version 1
  // review stored without its defaults...): such text must be read with from_json_text().
  [[nodiscard]] static std::optional<WrittenResult> inspect_written(std::string_view text);

  bool operator==(const ScanResult&) const = default;
};

// The service's current analysis settings; only read.
struct AnalysisMetadata {
  std::string model;
  std::string prompt_version;

  [[nodiscard]] static Result<AnalysisMetadata> from_json(const Json& value);
  [[nodiscard]] static Result<AnalysisMetadata> from_json_text(std::string_view text);

  bool operator==(const AnalysisMetadata&) const = default;
};

}  // namespace qep::contract
