// The read side of the Job Review store: saved reviews and their validity.
#include "job_reviews/saved_reviews.hpp"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <set>
#include <utility>

#include "content_identity.hpp"
#include "job_reviews/review_store.hpp"

namespace qep::job_reviews {

using base::json::OrderedJson;
using contract::AnalysisMetadata;
using contract::ReviewLanguage;
using contract::ScanResult;
using desktop_store::guarded;
using desktop_store::integer_column;
using desktop_store::optional_text_column;
using desktop_store::text_column;

namespace {

constexpr const char* kAllReviews =
    "SELECT r.id,r.job_id,r.evidence_id,r.result,e.content_hash,o.jd_hash,o.language,"
    "COALESCE(p.protected,0) FROM job_reviews r JOIN candidate_evidence e ON e.id=r.evidence_id "
    "JOIN scan_operations o ON o.operation_key=r.operation_key LEFT JOIN job_protection p ON "
    "p.job_id=r.job_id ORDER BY r.id DESC";

OrderedJson optional_json(const std::optional<std::string>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// One row of the saved-review query, before its result is read.
struct Row {
  std::int64_t id = 0;
  std::int64_t job_id = 0;
  std::int64_t evidence_id = 0;
  std::string result;
  std::string candidate_hash;
  std::optional<std::string> jd_hash;
  std::optional<std::string> language;
  bool is_protected = false;
};

}  // namespace

// ---- JSON ----

OrderedJson SavedReview::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["candidateHash"] = candidate_hash;
  out["jdHash"] = optional_json(jd_hash);
  out["language"] = optional_json(language);
  out["protected"] = is_protected;
  out["validity"] = validity;
  out["metadataNotice"] = optional_json(metadata_notice);
  out["reusable"] = reusable;
  out["id"] = id;
  out["jobId"] = job_id;
  out["evidenceId"] = evidence_id;
  out["result"] = result.to_json();
  return out;
}

OrderedJson ReviewOutcome::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["review"] = review.to_json();
  out["reused"] = reused;
  return out;
}

// ---- validity ----

void judge(SavedReview& review, std::int64_t evidence_id, ReviewLanguage language,
           std::string_view current_jd_hash, const std::optional<AnalysisMetadata>& settings) {
  std::vector<std::string> notes;
  if (review.evidence_id != evidence_id) notes.emplace_back(kProfileChanged);
  if (review.jd_hash && *review.jd_hash != current_jd_hash) notes.emplace_back(kJdChanged);
  if (review.language && *review.language != contract::to_string(language)) {
    notes.emplace_back(kLanguageDiffers);
  }
  const ScanResult& result = review.result;
  if (settings) {
    if (result.configured_model) {
      if (*result.configured_model != settings->model) {
        notes.emplace_back(kModelChanged);
      } else if (result.model != settings->model) {
        notes.emplace_back(kModelIdentityUnknown);
      }
    }
    if (result.prompt_version && *result.prompt_version != settings->prompt_version) {
      notes.emplace_back(kPromptChanged);
    }
  }
  const bool legacy =
      !review.jd_hash || !review.language || !result.configured_model || !result.prompt_version;
  if (legacy) {
    review.metadata_notice = std::string(kLegacyNotice);
  } else if (!settings) {
    review.metadata_notice = std::string(kSettingsNotice);
  } else {
    review.metadata_notice.reset();
  }
  review.reusable = settings.has_value() && !legacy && notes.empty();
  review.validity = std::move(notes);
}

// ---- reading ----

Result<std::vector<SavedReview>> JobReviews::all() {
  auto rows = guarded([&] {
    std::vector<Row> out;
    SQLite::Statement query(connection(), kAllReviews);
    while (query.executeStep()) {
      out.push_back(Row{integer_column(query, 0), integer_column(query, 1),
                        integer_column(query, 2), text_column(query, 3), text_column(query, 4),
                        optional_text_column(query, 5), optional_text_column(query, 6),
                        integer_column(query, 7) != 0});
    }
    return out;
  });
  if (!rows) return std::unexpected(storage(rows.error()));

  std::vector<SavedReview> reviews;
  std::set<std::pair<std::int64_t, std::int64_t>> taken;
  for (Row& row : *rows) {
    auto result = ScanResult::from_json_text(row.result);
    if (!result || !result->validate()) continue;
    // The pair is taken only by a usable review, so a broken newer one does not hide an older.
    if (!taken.emplace(row.job_id, row.evidence_id).second) continue;
    SavedReview review;
    review.candidate_hash = std::move(row.candidate_hash);
    review.jd_hash = std::move(row.jd_hash);
    review.language = std::move(row.language);
    review.is_protected = row.is_protected;
    review.id = row.id;
    review.job_id = row.job_id;
    review.evidence_id = row.evidence_id;
    review.result = std::move(*result);
    reviews.push_back(std::move(review));
  }
  std::stable_sort(reviews.begin(), reviews.end(), [](const SavedReview& a, const SavedReview& b) {
    if (a.result.review.score != b.result.review.score) {
      return a.result.review.score > b.result.review.score;
    }
    return a.job_id < b.job_id;
  });
  return reviews;
}

Result<std::vector<SavedReview>> JobReviews::list(std::int64_t evidence_id) {
  auto reviews = all();
  if (!reviews) return std::unexpected(reviews.error());
  std::erase_if(*reviews, [&](const SavedReview& r) { return r.evidence_id != evidence_id; });
  return std::move(*reviews);
}

Result<std::vector<SavedReview>> JobReviews::history(std::int64_t job_id,
                                                     std::int64_t evidence_id) {
  auto reviews = list(evidence_id);
  if (!reviews) return std::unexpected(reviews.error());
  std::erase_if(*reviews, [&](const SavedReview& r) { return r.job_id != job_id; });
  return std::move(*reviews);
}

Result<std::optional<SavedReview>> JobReviews::latest(std::int64_t job_id,
                                                      std::int64_t evidence_id) {
  auto reviews = history(job_id, evidence_id);
  if (!reviews) return std::unexpected(reviews.error());
  if (reviews->empty()) return std::optional<SavedReview>{};
  return std::optional<SavedReview>(std::move(reviews->front()));
}

Result<std::vector<SavedReview>> JobReviews::display(
    std::int64_t evidence_id, ReviewLanguage language,
    const std::optional<AnalysisMetadata>& settings) {
  auto reviews = all();
  if (!reviews) return std::unexpected(reviews.error());
  for (SavedReview& review : *reviews) {
    auto job = store_->get_saved_job(review.job_id);
    if (!job) return std::unexpected(job.error());
    // Hashing a description costs up to 256 KiB of work: only when there is a hash to compare.
    const std::string current =
        review.jd_hash ? content_identity::jd_hash(job->description) : std::string();
    judge(review, evidence_id, language, current, settings);
  }
  return std::move(*reviews);
}

}  // namespace qep::job_reviews
