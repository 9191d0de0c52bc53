/*
 * Stores cover letters and their operations in the desktop SQLite database, and runs the two flows
 * that ask the scan service for a letter. generate checks consent, refuses when the job already
 * has a pending operation, checks that the latest saved review still matches the profile snapshot
 * and the job description, and records a pending operation with its request. Only then does it
 * call the client, with no connection held. recover sends only the key of the pending operation.
 * Both flows end in store_and_list on success, which saves and then lists, or in terminal, which
 * closes the operation failed only for a final error.
 */
#include "cover_letters.hpp"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "content_identity.hpp"
#include "job_reviews/review_store.hpp"
#include "qep/base/uuid.hpp"

namespace qep::cover_letters {

using contract::CoverLetterInput;
using contract::CoverLetterResult;
using contract::ScanError;
using contract::ScanInput;
using desktop_store::DesktopStore;
using desktop_store::guarded;
using desktop_store::integer_column;
using desktop_store::text_column;

namespace {

// Letters come back by descending id; the candidate hash and result text are read by column
// position 1 and 2.
constexpr const char* kListLetters =
    "SELECT id,candidate_hash,result FROM cover_letters WHERE job_id=?1 ORDER BY id DESC";
// EXISTS always yields exactly one row holding 0 or 1, so save treats a missing row as a database
// failure.
constexpr const char* kOperationExists =
    "SELECT EXISTS(SELECT 1 FROM cover_letter_operations WHERE operation_key=?1)";
// The letter takes its job and candidate hash from its operation; a second letter of the same
// operation is ignored by the unique operation key.
constexpr const char* kInsertLetter =
    "INSERT OR IGNORE INTO cover_letters(job_id,candidate_hash,operation_key,result) "
    "SELECT job_id,candidate_hash,operation_key,?2 FROM cover_letter_operations "
    "WHERE operation_key=?1";
// Completing empties the request, so a stored request outlives its operation only while the
// operation is pending.
constexpr const char* kCompleteOperation =
    "UPDATE cover_letter_operations SET status='complete',request=NULL WHERE operation_key=?1";
constexpr const char* kFailOperation =
    "UPDATE cover_letter_operations SET status='failed',request=NULL WHERE operation_key=?1";
// pending_letter_unique allows at most one pending row per job, so this finds at most one key.
constexpr const char* kPendingKey =
    "SELECT operation_key FROM cover_letter_operations WHERE job_id=?1 AND status='pending'";
// created_at is in Unix seconds, the unit that step 12's 1800-second request clearing compares
// against.
constexpr const char* kRecordPending =
    "INSERT INTO cover_letter_operations(operation_key,job_id,candidate_hash,request,status,"
    "created_at) VALUES(?1,?2,?3,?4,'pending',unixepoch())";

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// For example, kFailedPrefix, code "capacity" and kFailedSuffix give "Cover Letter failed:
// capacity. Recover pending results before retrying uncertain work."
std::string with_code(std::string_view prefix, const ScanError& error, std::string_view suffix) {
  std::string text(prefix);
  text += error.code;
  text += suffix;
  return text;
}

// Whether the saved review still describes this profile and this job's current description.
bool describes(const job_reviews::SavedReview& review,
               const job_scan_profiles::CandidateSnapshot& snapshot,
               const desktop_store::CollectedJob& job) {
  // A review with no language, or one whose language differs from the snapshot's string form, no
  // longer describes the profile.
  if (!review.language || *review.language != contract::to_string(snapshot.language)) {
    return false;
  }
  // The hash is recomputed from the snapshot's current texts, so any edit to the CV or the
  // supplemental text makes it differ from the stored one.
  if (content_identity::candidate_hash(snapshot.cv, snapshot.supplemental) !=
      review.candidate_hash) {
    return false;
  }
  // A review without a stored description hash counts as a mismatch.
  return review.jd_hash && *review.jd_hash == content_identity::jd_hash(job.description);
}

// Stores a letter that arrived for `key` and answers the job's letters.
[[nodiscard]] Result<std::vector<Letter>> store_and_list(const std::filesystem::path& app_dir,
                                                         std::int64_t job_id, std::string_view key,
                                                         const CoverLetterResult& result) {
  // A failed save is returned unchanged, and list then opens a second store of its own.
  if (auto saved = save(app_dir, key, result); !saved) return std::unexpected(saved.error());
  return list(app_dir, job_id);
}

}  // namespace

// A retryable error is never final, even when its code is listed.
bool is_final_letter_error(const ScanError& error) {
  return !error.retryable && std::ranges::find(kFinalLetterCodes, std::string_view(error.code)) !=
                                 kFinalLetterCodes.end();
}

base::json::OrderedJson Letter::to_json() const {
  base::json::OrderedJson json = base::json::OrderedJson::object();
  json["id"] = id;
  json["jobId"] = job_id;
  json["candidateHash"] = candidate_hash;
  json["result"] = result.to_json();
  return json;
}

base::json::OrderedJson to_json(const std::vector<Letter>& letters) {
  base::json::OrderedJson json = base::json::OrderedJson::array();
  for (const Letter& letter : letters) json.push_back(letter.to_json());
  return json;
}

// reported logs the cause, and every caller gets back only the fixed kStorageError text.
std::string storage(const desktop_store::DbError& error) {
  return desktop_store::reported(kStorageError, error);
}

Result<std::vector<Letter>> list(const std::filesystem::path& app_dir, std::int64_t job_id) {
  auto store = DesktopStore::open_in(app_dir);
  if (!store) return std::unexpected(store.error());

  // The flag separates an unreadable stored letter from a database failure, since the lambda still
  // returns normally in that case.
  bool unreadable = false;
  auto letters = guarded([&] {
    std::vector<Letter> found;
    SQLite::Statement query(store->connection(), kListLetters);
    query.bind(1, job_id);
    while (query.executeStep()) {
      Letter letter;
      letter.id = integer_column(query, 0);
      letter.job_id = job_id;
      letter.candidate_hash = text_column(query, 1);
      // Read only: a stored letter is not validated again, but it must be the exact record.
      auto result = CoverLetterResult::from_json_text(text_column(query, 2));
      // Reading stops at the first unreadable letter; the whole list then fails with
      // kSavedLetterInvalid instead of returning the readable ones.
      if (!result) {
        unreadable = true;
        return found;
      }
      letter.result = std::move(*result);
      found.push_back(std::move(letter));
    }
    return found;
  });
  if (!letters) return std::unexpected(storage(letters.error()));
  if (unreadable) return fail(kSavedLetterInvalid);
  return std::move(*letters);
}

Result<void> save(const std::filesystem::path& app_dir, std::string_view operation_key,
                  const CoverLetterResult& result) {
  // An invalid result is refused before the database is even opened.
  if (!result.validate()) return fail(kResultInvalid);
  auto store = DesktopStore::open_in(app_dir);
  if (!store) return std::unexpected(store.error());

  const std::string key(operation_key);
  // A refusal ends the lambda without committing, so the Transaction destructor rolls back and
  // nothing is written.
  std::optional<std::string_view> refusal;
  auto saved = guarded([&] {
    SQLite::Database& db = store->connection();
    // Reads, then writes: take the write lock first so that the busy timeout applies.
    desktop_store::Transaction transaction(db, desktop_store::kBeginImmediate);
    {
      SQLite::Statement exists(db, kOperationExists);
      exists.bind(1, key);
      // Thrown inside guarded, this surfaces as a storage failure.
      if (!exists.executeStep()) throw std::runtime_error("no row from EXISTS");
      if (integer_column(exists, 0) == 0) {
        refusal = kIdentityMissing;
        return;
      }
    }
    // The text is built only after the key is known to exist; if it cannot be written, nothing is
    // inserted.
    auto text = result.to_json_text();
    if (!text) {
      refusal = kResultUnwritable;
      return;
    }
    {
      // For a key that already has a letter this inserts nothing, and the operation is still
      // marked complete below.
      SQLite::Statement insert(db, kInsertLetter);
      insert.bind(1, key);
      insert.bind(2, *text);
      insert.exec();
    }
    {
      SQLite::Statement complete(db, kCompleteOperation);
      complete.bind(1, key);
      complete.exec();
    }
    // Reached only when the insert and the update have both run, so the letter and the completed
    // status land together.
    transaction.commit();
  });
  if (!saved) return std::unexpected(storage(saved.error()));
  // A refusal is checked only after the lambda succeeded, so a database failure takes precedence.
  if (refusal) return fail(*refusal);
  return {};
}

Result<void> terminal(const std::filesystem::path& app_dir, std::string_view operation_key,
                      const ScanError& error) {
  // A non-final error returns success without opening the database, leaving the operation pending
  // for recover.
  if (!is_final_letter_error(error)) return {};
  auto store = DesktopStore::open_in(app_dir);
  if (!store) return std::unexpected(store.error());
  auto done = guarded([&] {
    // A single statement with no transaction; an unknown key changes no row and still succeeds.
    SQLite::Statement update(store->connection(), kFailOperation);
    update.bind(1, std::string(operation_key));
    update.exec();
  });
  if (!done) return std::unexpected(storage(done.error()));
  return {};
}

// Reads only the first row, which the partial unique index makes the only one.
Result<std::optional<std::string>> pending_key(SQLite::Database& db, std::int64_t job_id) {
  auto key = guarded([&]() -> std::optional<std::string> {
    SQLite::Statement query(db, kPendingKey);
    query.bind(1, job_id);
    if (!query.executeStep()) return std::nullopt;
    return text_column(query, 0);
  });
  if (!key) return std::unexpected(storage(key.error()));
  return std::move(*key);
}

Result<void> record_pending(SQLite::Database& db, std::string_view operation_key,
                            std::int64_t job_id, std::string_view candidate_hash,
                            std::string_view request) {
  auto done = guarded([&] {
    SQLite::Statement insert(db, kRecordPending);
    insert.bind(1, std::string(operation_key));
    insert.bind(2, job_id);
    insert.bind(3, std::string(candidate_hash));
    insert.bind(4, std::string(request));
    insert.exec();
  });
  if (!done) return std::unexpected(storage(done.error()));
  return {};
}

Result<std::vector<Letter>> generate(const std::filesystem::path& app_dir,
                                     std::string_view credential, std::int64_t job_id,
                                     job_reviews::ScanApiClient& client,
                                     const job_scan_profiles::CandidateSnapshot& snapshot) {
  {
    // Consent is read through a JobReviews handle that closes at the end of this block, before the
    // main store is opened.
    auto reviews = job_reviews::JobReviews::open_in(app_dir);
    if (!reviews) return std::unexpected(reviews.error());
    auto consent = reviews->consent();
    if (!consent) return std::unexpected(consent.error());
    if (!*consent) return fail(kConsentRequired);
  }

  std::string key;
  CoverLetterInput input;
  {
    // The connection that checks for a pending letter also records the new one.
    auto main = DesktopStore::open_in(app_dir);
    if (!main) return std::unexpected(main.error());
    // A job with a pending letter is refused before any review or job is read.
    auto pending = pending_key(main->connection(), job_id);
    if (!pending) return std::unexpected(pending.error());
    if (*pending) return fail(kPendingExists);

    std::optional<job_reviews::SavedReview> review;
    {
      auto reviews = job_reviews::JobReviews::open_in(app_dir);
      if (!reviews) return std::unexpected(reviews.error());
      // The latest review for this job and the snapshot's evidence id; without one, no letter can
      // be asked for.
      auto latest = reviews->latest(job_id, snapshot.evidence_id);
      if (!latest) return std::unexpected(latest.error());
      if (!*latest) return fail(kReviewMissing);
      review = std::move(**latest);
    }

    auto job = main->get_saved_job(job_id);
    if (!job) return std::unexpected(job.error());
    if (!describes(*review, snapshot, *job)) return fail(kIdentityChanged);

    input.candidate =
        ScanInput{snapshot.cv, snapshot.supplemental, job->description, snapshot.language};
    input.review = review->result.review;
    // The candidate texts, the current description and the saved review must validate together as
    // one input.
    if (!input.validate()) return fail(kEvidenceInvalid);

    // The fresh key is stored before sending, so an answer lost in transit can later be fetched by
    // this key.
    key = base::new_uuid_v4();
    auto request = input.to_json_text();
    if (!request) return fail(kInputUnwritable);
    // No transaction spans the pending check and this insert; pending_letter_unique is what
    // refuses a second pending operation of the job.
    auto recorded =
        record_pending(main->connection(), key, job_id, review->candidate_hash, *request);
    if (!recorded) return std::unexpected(recorded.error());
  }

  // Sent once: an uncertain outcome is left pending and fetched later by its key.
  auto letter = client.letter_request(credential, key, input);
  // If saving fails here, the operation stays pending and recover can fetch the letter again by
  // its key.
  if (letter) return store_and_list(app_dir, job_id, key, *letter);
  // A failure to close the operation is returned in place of the service error.
  if (auto closed = terminal(app_dir, key, letter.error()); !closed) {
    return std::unexpected(closed.error());
  }
  return std::unexpected(with_code(kFailedPrefix, letter.error(), kFailedSuffix));
}

Result<std::vector<Letter>> recover(const std::filesystem::path& app_dir,
                                    std::string_view credential, std::int64_t job_id,
                                    job_reviews::ScanApiClient& client) {
  std::optional<std::string> key;
  {
    auto store = DesktopStore::open_in(app_dir);
    if (!store) return std::unexpected(store.error());
    auto pending = pending_key(store->connection(), job_id);
    if (!pending) return std::unexpected(pending.error());
    key = std::move(*pending);
  }
  // With no pending operation, nothing is sent and only the stored letters are returned.
  if (!key) return list(app_dir, job_id);

  // Only the key is sent, so an operation whose stored request was emptied is recovered too.
  auto letter = client.letter_request(credential, *key, std::nullopt);
  if (letter) return store_and_list(app_dir, job_id, *key, *letter);
  if (auto closed = terminal(app_dir, *key, letter.error()); !closed) {
    return std::unexpected(closed.error());
  }
  // A recovery error uses its own prefix and suffix around the service error code.
  return std::unexpected(with_code(kRecoveryPrefix, letter.error(), kRecoverySuffix));
}

}  // namespace qep::cover_letters
