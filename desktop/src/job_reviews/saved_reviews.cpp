// The read side of the Job Review store: saved reviews and their validity.
#include "job_reviews/saved_reviews.hpp"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "content_identity.hpp"
#include "job_reviews/review_store.hpp"
#include "qep/base/json_string.hpp"
#include "qep/base/result.hpp"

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

constexpr const char* kBeginRead = "BEGIN";

constexpr const char* kAllReviews =
    "SELECT r.id,r.job_id,r.evidence_id,r.result,e.content_hash,o.jd_hash,o.language,"
    "COALESCE(p.protected,0) FROM job_reviews r JOIN candidate_evidence e ON e.id=r.evidence_id "
    "JOIN scan_operations o ON o.operation_key=r.operation_key LEFT JOIN job_protection p ON "
    "p.job_id=r.job_id ORDER BY r.id DESC";

// The keys of a saved review's JSON object, in order, with the field each one holds. Both writers
// follow this list: SavedReview::to_json() and the saved-reviews answer written from the rows.
enum class ReviewField {
  candidate_hash,
  jd_hash,
  language,
  is_protected,
  validity,
  metadata_notice,
  reusable,
  id,
  job_id,
  evidence_id,
  result,
};
struct ReviewKey {
  std::string_view key;
  ReviewField field;
};
constexpr std::array<ReviewKey, 11> kReviewKeys{{
    {"candidateHash", ReviewField::candidate_hash},
    {"jdHash", ReviewField::jd_hash},
    {"language", ReviewField::language},
    {"protected", ReviewField::is_protected},
    {"validity", ReviewField::validity},
    {"metadataNotice", ReviewField::metadata_notice},
    {"reusable", ReviewField::reusable},
    {"id", ReviewField::id},
    {"jobId", ReviewField::job_id},
    {"evidenceId", ReviewField::evidence_id},
    {"result", ReviewField::result},
}};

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

// Every row of the saved-review query, highest review id first.
[[nodiscard]] Result<std::vector<Row>> read_rows(SQLite::Database& db) {
  auto rows = guarded([&] {
    std::vector<Row> out;
    SQLite::Statement query(db, kAllReviews);
    while (query.executeStep()) {
      out.push_back(Row{integer_column(query, 0), integer_column(query, 1),
                        integer_column(query, 2), text_column(query, 3), text_column(query, 4),
                        optional_text_column(query, 5), optional_text_column(query, 6),
                        integer_column(query, 7) != 0});
    }
    return out;
  });
  if (!rows) return std::unexpected(storage(rows.error()));
  return std::move(*rows);
}

// The newest usable review of each job and evidence pair, sorted by score descending, then job
// id ascending; equal entries keep the row order (higher review id first). `read` makes the
// entry of a row, or nothing when its result does not read or validate; `score` gives an
// entry's score.
template <class Entry, class Read, class Score>
std::vector<Entry> newest_usable(std::vector<Row>& rows, Read read, Score score) {
  std::vector<std::pair<const Row*, Entry>> kept;
  std::set<std::pair<std::int64_t, std::int64_t>> taken;
  for (Row& row : rows) {
    std::optional<Entry> entry = read(row);
    if (!entry) continue;
    // The pair is taken only by a usable review, so a broken newer one does not hide an older.
    if (!taken.emplace(row.job_id, row.evidence_id).second) continue;
    kept.emplace_back(&row, std::move(*entry));
  }
  std::stable_sort(kept.begin(), kept.end(), [&](const auto& a, const auto& b) {
    if (score(a.second) != score(b.second)) return score(a.second) > score(b.second);
    return a.first->job_id < b.first->job_id;
  });
  std::vector<Entry> out;
  out.reserve(kept.size());
  for (auto& [row, entry] : kept) out.push_back(std::move(entry));
  return out;
}

SavedReview saved_review(Row& row, ScanResult result) {
  SavedReview review;
  review.candidate_hash = std::move(row.candidate_hash);
  review.jd_hash = std::move(row.jd_hash);
  review.language = std::move(row.language);
  review.is_protected = row.is_protected;
  review.id = row.id;
  review.job_id = row.job_id;
  review.evidence_id = row.evidence_id;
  review.result = std::move(result);
  return review;
}

// The newest readable, valid review of each job and evidence pair, as records.
std::vector<SavedReview> newest_saved(std::vector<Row>& rows) {
  return newest_usable<SavedReview>(
      rows,
      [](Row& row) -> std::optional<SavedReview> {
        auto result = ScanResult::from_json_text(row.result);
        if (!result || !result->validate()) return std::nullopt;
        return saved_review(row, std::move(*result));
      },
      [](const SavedReview& review) { return review.result.review.score; });
}

// What judging compares of one saved review.
struct Compared {
  std::int64_t evidence_id = 0;
  const std::optional<std::string>& jd_hash;
  const std::optional<std::string>& language;
  const std::optional<std::string>& prompt_version;
  const std::optional<std::string>& configured_model;
  const std::string& model;
};

struct Judgement {
  std::vector<std::string_view> validity;
  std::optional<std::string_view> metadata_notice;
  bool reusable = false;
};

Judgement judged(const Compared& review, std::int64_t evidence_id, ReviewLanguage language,
                 std::string_view current_jd_hash,
                 const std::optional<AnalysisMetadata>& settings) {
  Judgement out;
  auto& notes = out.validity;
  if (review.evidence_id != evidence_id) notes.push_back(kProfileChanged);
  if (review.jd_hash && *review.jd_hash != current_jd_hash) notes.push_back(kJdChanged);
  if (review.language && *review.language != contract::to_string(language)) {
    notes.push_back(kLanguageDiffers);
  }
  if (settings) {
    if (review.configured_model) {
      if (*review.configured_model != settings->model) {
        notes.push_back(kModelChanged);
      } else if (review.model != settings->model) {
        notes.push_back(kModelIdentityUnknown);
      }
    }
    if (review.prompt_version && *review.prompt_version != settings->prompt_version) {
      notes.push_back(kPromptChanged);
    }
  }
  const bool legacy =
      !review.jd_hash || !review.language || !review.configured_model || !review.prompt_version;
  if (legacy) {
    out.metadata_notice = kLegacyNotice;
  } else if (!settings) {
    out.metadata_notice = kSettingsNotice;
  }
  out.reusable = settings.has_value() && !legacy && notes.empty();
  return out;
}

// A usable saved review on its way into the saved-reviews answer.
struct Listed {
  const Row* row = nullptr;
  std::uint8_t score = 0;
  std::optional<std::string> prompt_version;
  std::optional<std::string> configured_model;
  std::string model;
  // The result written anew; none when the stored text is passed on as it is.
  std::optional<std::string> rebuilt;
};

[[nodiscard]] std::optional<Listed> listed(const Row& row) {
  // Text that the store wrote is already in the one written form: passed on once checked.
  if (auto written = ScanResult::inspect_written(row.result)) {
    if (!written->valid) return std::nullopt;
    return Listed{&row,
                  written->score,
                  std::move(written->prompt_version),
                  std::move(written->configured_model),
                  std::move(written->model),
                  std::nullopt};
  }
  // Any other form (e.g. a version 1 review stored without its defaults) is read and written
  // anew, defaults filled in, as the record reaches the page.
  auto result = ScanResult::from_json_text(row.result);
  if (!result || !result->validate()) return std::nullopt;
  return Listed{&row,
                result->review.score,
                result->prompt_version,
                result->configured_model,
                result->model,
                base::json::write_compact_lossy(result->to_json())};
}

void append_optional(std::string& out, const std::optional<std::string_view>& text) {
  if (text) {
    base::json::append_string(out, *text);
  } else {
    out += "null";
  }
}

void append_integer(std::string& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end.ptr);
}

// One entry of the answer: the SavedReview object that SavedReview::to_json() writes.
void write_review(std::string& out, const Listed& entry, const Judgement& judgement) {
  static const auto keys = [] {
    std::array<std::string, kReviewKeys.size()> written;
    for (std::size_t i = 0; i < kReviewKeys.size(); ++i) {
      written[i] = (i == 0 ? "{\"" : ",\"") + std::string(kReviewKeys[i].key) + "\":";
    }
    return written;
  }();
  const Row& row = *entry.row;
  for (std::size_t i = 0; i < kReviewKeys.size(); ++i) {
    out += keys[i];
    switch (kReviewKeys[i].field) {
      case ReviewField::candidate_hash:
        base::json::append_string(out, row.candidate_hash);
        break;
      case ReviewField::jd_hash:
        append_optional(out, row.jd_hash);
        break;
      case ReviewField::language:
        append_optional(out, row.language);
        break;
      case ReviewField::is_protected:
        out += row.is_protected ? "true" : "false";
        break;
      case ReviewField::validity:
        out.push_back('[');
        for (std::size_t n = 0; n < judgement.validity.size(); ++n) {
          if (n > 0) out.push_back(',');
          base::json::append_string(out, judgement.validity[n]);
        }
        out.push_back(']');
        break;
      case ReviewField::metadata_notice:
        append_optional(out, judgement.metadata_notice);
        break;
      case ReviewField::reusable:
        out += judgement.reusable ? "true" : "false";
        break;
      case ReviewField::id:
        append_integer(out, row.id);
        break;
      case ReviewField::job_id:
        append_integer(out, row.job_id);
        break;
      case ReviewField::evidence_id:
        append_integer(out, row.evidence_id);
        break;
      case ReviewField::result:
        out += entry.rebuilt ? *entry.rebuilt : row.result;
        break;
    }
  }
  out.push_back('}');
}

// The value of one field of a saved review, for SavedReview::to_json().
OrderedJson field_value(const SavedReview& review, ReviewField field) {
  switch (field) {
    case ReviewField::candidate_hash:
      return review.candidate_hash;
    case ReviewField::jd_hash:
      return base::json::nullable(review.jd_hash);
    case ReviewField::language:
      return base::json::nullable(review.language);
    case ReviewField::is_protected:
      return review.is_protected;
    case ReviewField::validity:
      return review.validity;
    case ReviewField::metadata_notice:
      return base::json::nullable(review.metadata_notice);
    case ReviewField::reusable:
      return review.reusable;
    case ReviewField::id:
      return review.id;
    case ReviewField::job_id:
      return review.job_id;
    case ReviewField::evidence_id:
      return review.evidence_id;
    case ReviewField::result:
      return review.result.to_json();
  }
  return nullptr;
}

// The job of a listed entry, and whether the entry's review recorded a description hash to
// compare with the job's.
std::pair<std::int64_t, bool> judged_job(const SavedReview& review) {
  return {review.job_id, review.jd_hash.has_value()};
}
std::pair<std::int64_t, bool> judged_job(const Listed& entry) {
  return {entry.row->job_id, entry.row->jd_hash.has_value()};
}

// The listed entries, made from the saved-review rows, and what the description of each of
// their jobs reads now.
template <class Entry>
struct Listing {
  std::vector<Row> rows;  // the entries may point into them
  std::vector<Entry> entries;
  // By job id: the hash of the job's current description, or empty when no listed review of
  // the job recorded one to compare with.
  std::unordered_map<std::int64_t, std::string> jd_hashes;
};

// Reads the rows, makes the listed entries of them with `pick` and reads the job of each entry,
// all inside one read transaction, so that every description comes from the state of the
// listing (and SQLite takes its shared lock once rather than per statement). Only the jobs of
// listed entries are read: a job whose reviews are all left out neither fails the answer nor
// leaves a line on standard error at every call. Which entries are listed depends on whether
// their results read, so those are checked inside the transaction too. It ends as soon as the
// jobs are read: judging and writing the answer hold no lock, so concurrent writers (every open
// of the database among them) need not wait for them. A connection already inside a transaction
// reads in that one.
template <class Entry, class Pick>
[[nodiscard]] Result<Listing<Entry>> read_listing(desktop_store::DesktopStore& store, Pick pick) {
  SQLite::Database& db = store.connection();
  std::optional<desktop_store::Transaction> reading;
  if (sqlite3_get_autocommit(db.getHandle()) != 0) {
    if (auto begun = guarded([&] { reading.emplace(db, kBeginRead); }); !begun) {
      return std::unexpected(storage(begun.error()));
    }
  }
  Listing<Entry> listing;
  auto rows = read_rows(db);
  if (!rows) return std::unexpected(rows.error());
  listing.rows = std::move(*rows);
  listing.entries = pick(listing.rows);
  // A description is hashed only for a job with a listed review that recorded a hash. The jobs
  // are read by id, so that of a store with several broken jobs the same one fails the answer
  // (and is named on standard error) at every call.
  std::map<std::int64_t, bool> hashed;
  for (const Entry& entry : listing.entries) {
    const auto [job_id, hash] = judged_job(entry);
    hashed[job_id] |= hash;
  }
  desktop_store::SavedJobDescriptions descriptions(store);
  for (const auto& [job_id, hash] : hashed) {
    auto description = descriptions.description(job_id);
    if (!description) return std::unexpected(std::move(description.error()));
    listing.jd_hashes.emplace(job_id,
                              hash ? content_identity::jd_hash(*description) : std::string());
  }
  return listing;
}

}  // namespace

// ---- JSON ----

OrderedJson SavedReview::to_json() const {
  OrderedJson out = OrderedJson::object();
  for (const auto& [key, field] : kReviewKeys) out[std::string(key)] = field_value(*this, field);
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
  const ScanResult& result = review.result;
  Judgement judgement =
      judged(Compared{review.evidence_id, review.jd_hash, review.language, result.prompt_version,
                      result.configured_model, result.model},
             evidence_id, language, current_jd_hash, settings);
  review.validity.assign(judgement.validity.begin(), judgement.validity.end());
  review.metadata_notice = judgement.metadata_notice;
  review.reusable = judgement.reusable;
}

// ---- reading ----

Result<std::vector<SavedReview>> JobReviews::all() {
  auto rows = read_rows(connection());
  if (!rows) return std::unexpected(rows.error());
  return newest_saved(*rows);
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
  auto listing = read_listing<SavedReview>(store(), newest_saved);
  if (!listing) return std::unexpected(listing.error());
  for (SavedReview& review : listing->entries) {
    judge(review, evidence_id, language, listing->jd_hashes.at(review.job_id), settings);
  }
  return std::move(listing->entries);
}

Result<std::string> JobReviews::display_json(std::int64_t evidence_id, ReviewLanguage language,
                                             const std::optional<AnalysisMetadata>& settings) {
  auto listing = read_listing<Listed>(store(), [](std::vector<Row>& rows) {
    return newest_usable<Listed>(rows, listed, [](const Listed& entry) { return entry.score; });
  });
  if (!listing) return std::unexpected(listing.error());
  const auto& entries = listing->entries;

  // Keys, hashes, ids and notes take well under this beside each result.
  constexpr std::size_t kAroundResult = 1024;
  std::size_t size = 2;
  for (const Listed& entry : entries) {
    size += (entry.rebuilt ? entry.rebuilt->size() : entry.row->result.size()) + kAroundResult;
  }
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (const Listed& entry : entries) {
    const Row& row = *entry.row;
    const Judgement judgement =
        judged(Compared{row.evidence_id, row.jd_hash, row.language, entry.prompt_version,
                        entry.configured_model, entry.model},
               evidence_id, language, listing->jd_hashes.at(row.job_id), settings);
    if (out.size() > 1) out.push_back(',');
    write_review(out, entry, judgement);
  }
  out.push_back(']');
  return out;
}

}  // namespace qep::job_reviews
