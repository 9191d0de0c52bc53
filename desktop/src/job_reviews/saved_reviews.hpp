#pragma once
// Saved Job Reviews as the program shows them, with the notes that tell whether a saved review
// still describes the comparison that is asked about now, and the answer of a single scan.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qep/base/json.hpp"
#include "qep/contract/scan_api.hpp"

namespace qep::job_reviews {

// ---- validity notes, in the order they are added ----

inline constexpr std::string_view kProfileChanged = "Profile changed";
inline constexpr std::string_view kJdChanged = "JD changed";
inline constexpr std::string_view kLanguageDiffers = "Review language differs";
inline constexpr std::string_view kModelChanged = "Model changed";
inline constexpr std::string_view kModelIdentityUnknown = "Actual model identity unknown";
inline constexpr std::string_view kPromptChanged = "Prompt changed";

// ---- metadata notices ----

inline constexpr std::string_view kLegacyNotice =
    "This saved Review predates comparison metadata. Its original JD, language or prompt cannot "
    "be verified. The saved result remains available.";
inline constexpr std::string_view kSettingsNotice =
    "Current analysis settings are unavailable. The saved result remains available.";

// One saved review. `validity`, `metadata_notice` and `reusable` are only filled in by
// JobReviews::display.
struct SavedReview {
  std::string candidate_hash;
  std::optional<std::string> jd_hash;   // absent for operations recorded before hashes were kept
  std::optional<std::string> language;  // likewise
  bool is_protected = false;
  std::vector<std::string> validity;
  std::optional<std::string> metadata_notice;
  bool reusable = false;
  std::int64_t id = 0;
  std::int64_t job_id = 0;
  std::int64_t evidence_id = 0;
  contract::ScanResult result;

  // {"candidateHash":..,...,"result":{..}}: every key of kReviewKeys (saved_reviews.cpp), in its
  // order, absent texts as null.
  base::json::OrderedJson to_json() const;

  bool operator==(const SavedReview&) const = default;
};

// The answer of a single-job scan.
struct ReviewOutcome {
  SavedReview review;
  bool reused = false;  // true when a saved review stood in for a new scan

  // {"review":{..},"reused":..}
  base::json::OrderedJson to_json() const;

  bool operator==(const ReviewOutcome&) const = default;
};

// Judges one saved review against what is asked about now: the evidence id and language of the
// profile, the hash of the job's current description and the service's current analysis
// settings (absent when they could not be fetched). Fills validity, metadata_notice, reusable.
void judge(SavedReview& review, std::int64_t evidence_id, contract::ReviewLanguage language,
           std::string_view current_jd_hash,
           const std::optional<contract::AnalysisMetadata>& settings);

}  // namespace qep::job_reviews
