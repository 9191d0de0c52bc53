/*
 * Writes the Job Review store over one SQLite connection: the consent flag, the scan operations
 * recorded before the service is asked, and each result saved as the one review of its job and
 * evidence pair. Each step runs inside guarded, and any database failure becomes the kStorageError
 * text through storage. prepare either resumes the oldest pending operation of a pair with its
 * stored request or records a new one under a fresh key. save then stores the result and closes
 * that operation in one immediate transaction, and reads the review back through latest.
 */
#include "job_reviews/review_store.hpp"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <utility>

#include "content_identity.hpp"
#include "qep/base/uuid.hpp"

namespace qep::job_reviews {

using contract::ScanInput;
using contract::ScanResult;
using desktop_store::CollectedJob;
using desktop_store::DesktopStore;
using desktop_store::guarded;
using desktop_store::integer_column;
using desktop_store::text_column;
using job_scan_profiles::CandidateSnapshot;

namespace {

constexpr const char* kReadConsent = "SELECT consent FROM ai_transfer_consent WHERE singleton = 1";
constexpr const char* kGiveConsent =
    "UPDATE ai_transfer_consent SET consent = 1 WHERE singleton = 1";
// The second column is 1 while the request text is still held and 0 once it has been emptied, as
// kMarkFailed and kCompleteOperation do.
constexpr const char* kPendingState =
    "SELECT operation_key,request<>'' FROM scan_operations WHERE status='pending'";
constexpr const char* kNewestPendingOfJob =
    "SELECT operation_key FROM scan_operations WHERE job_id=?1 AND evidence_id=?2 AND "
    "status='pending' ORDER BY rowid DESC LIMIT 1";
// Takes the oldest pending operation of the pair by rowid, with its age in seconds since
// created_at.
constexpr const char* kFindPending =
    "SELECT operation_key, request, unixepoch() - created_at FROM scan_operations WHERE job_id = "
    "?1 AND evidence_id = ?2 AND status = 'pending' ORDER BY rowid LIMIT 1";
constexpr const char* kRecordOperation =
    "INSERT INTO scan_operations(operation_key, job_id, evidence_id, request, status, "
    "created_at,jd_hash,language) VALUES(?1, ?2, ?3, ?4, 'pending', unixepoch(),?5,?6)";
constexpr const char* kMarkFailed =
    "UPDATE scan_operations SET status = 'failed', request = '' WHERE operation_key = ?1";
// The status test leaves a completed or failed operation in place even when its key is given.
constexpr const char* kDiscardUnsent =
    "DELETE FROM scan_operations WHERE operation_key=?1 AND status='pending'";
constexpr const char* kOperationPair =
    "SELECT job_id, evidence_id FROM scan_operations WHERE operation_key = ?1";
constexpr const char* kOperationRowid = "SELECT rowid FROM scan_operations WHERE operation_key=?1";
// Gives the rowid of the newest operation that already has a saved review for the pair, so
// recording order decides which result wins.
constexpr const char* kNewestSavedOperation =
    "SELECT o.rowid,r.operation_key FROM job_reviews r JOIN scan_operations o ON "
    "o.operation_key=r.operation_key WHERE r.job_id=?1 AND r.evidence_id=?2 ORDER BY o.rowid DESC "
    "LIMIT 1";
// Moves last_id one past both itself and the highest review id; e.g. last_id 5 with max(id) 7
// gives 8, so ids of deleted reviews are not handed out again.
constexpr const char* kNextReviewId =
    "UPDATE review_id_sequence SET last_id=max(last_id,COALESCE((SELECT max(id) FROM "
    "job_reviews),0))+1 WHERE singleton=1";
constexpr const char* kDeleteOtherReviews =
    "DELETE FROM job_reviews WHERE job_id=?1 AND evidence_id=?2 AND operation_key<>?3";
// The id comes from the sequence row that kNextReviewId has just advanced; a row that breaks a
// uniqueness constraint is skipped instead of failing the transaction.
constexpr const char* kInsertReview =
    "INSERT OR IGNORE INTO job_reviews(id,job_id,evidence_id,operation_key,result) VALUES((SELECT "
    "last_id FROM review_id_sequence WHERE singleton=1),?1,?2,?3,?4)";
constexpr const char* kCompleteOperation =
    "UPDATE scan_operations SET status='complete',request='' WHERE operation_key=?1";

// Throws so that guarded reports an absent required row like any other database failure.
[[noreturn]] void missing_row() {
  throw SQLite::Exception("required row is missing", SQLITE_ERROR);
}

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

}  // namespace

std::string storage(const desktop_store::DbError& error) {
  return desktop_store::reported(kStorageError, error);
}

// ---- the handle ----

Result<JobReviews> JobReviews::open_in(const std::filesystem::path& folder) {
  auto store = DesktopStore::open_in(folder);
  if (!store) return std::unexpected(store.error());
  return JobReviews(std::move(*store));
}

// store_ points into owned_; moving the handle moves the unique_ptr, so the pointer stays valid.
JobReviews::JobReviews(DesktopStore store)
    : owned_(std::make_unique<DesktopStore>(std::move(store))), store_(owned_.get()) {}

// owned_ stays empty, so destroying the handle leaves the caller's store open.
JobReviews JobReviews::over(DesktopStore& store) {
  return JobReviews(&store);
}

JobReviews::JobReviews(JobReviews&&) noexcept = default;
JobReviews& JobReviews::operator=(JobReviews&&) noexcept = default;
JobReviews::~JobReviews() = default;

// ---- consent ----

Result<bool> JobReviews::consent() {
  auto given = guarded([&] {
    SQLite::Statement query(connection(), kReadConsent);
    // A missing singleton row is reported as a storage error rather than read as no consent.
    if (!query.executeStep()) missing_row();
    return integer_column(query, 0) != 0;
  });
  if (!given) return std::unexpected(storage(given.error()));
  return *given;
}

Result<void> JobReviews::give_consent() {
  // If the singleton row is missing the update changes nothing and still succeeds.
  auto done = guarded([&] { connection().exec(kGiveConsent); });
  if (!done) return std::unexpected(storage(done.error()));
  return {};
}

// ---- scan operations ----

Result<std::vector<PendingOperation>> JobReviews::pending_state() {
  auto pending = guarded([&] {
    std::vector<PendingOperation> out;
    SQLite::Statement query(connection(), kPendingState);
    while (query.executeStep()) {
      out.push_back(PendingOperation{text_column(query, 0), integer_column(query, 1) != 0});
    }
    return out;
  });
  if (!pending) return std::unexpected(storage(pending.error()));
  return std::move(*pending);
}

Result<std::optional<std::string>> JobReviews::newest_pending_key(std::int64_t job_id,
                                                                  std::int64_t evidence_id) {
  auto key = guarded([&]() -> std::optional<std::string> {
    SQLite::Statement query(connection(), kNewestPendingOfJob);
    query.bind(1, job_id);
    query.bind(2, evidence_id);
    // A pair with no pending operation gives nothing, not an error.
    if (!query.executeStep()) return std::nullopt;
    return text_column(query, 0);
  });
  if (!key) return std::unexpected(storage(key.error()));
  return std::move(*key);
}

Result<PreparedScan> JobReviews::prepare(const CollectedJob& job,
                                         const CandidateSnapshot& snapshot) {
  struct Pending {
    std::string key;
    std::string request;
    std::int64_t age = 0;
  };
  auto found = guarded([&]() -> std::optional<Pending> {
    SQLite::Statement query(connection(), kFindPending);
    query.bind(1, job.id);
    query.bind(2, snapshot.evidence_id);
    if (!query.executeStep()) return std::nullopt;
    return Pending{text_column(query, 0), text_column(query, 1), integer_column(query, 2)};
  });
  if (!found) return std::unexpected(storage(found.error()));

  if (*found) {
    const Pending& pending = **found;
    // The limit is exclusive: an operation created 1799 seconds ago is resumed, one created 1800
    // seconds ago is refused.
    if (pending.age >= kRecoveryWindowSeconds) return fail(kOutsideRecoveryWindow);
    // Resumed exactly as it was first sent: the same key must carry the same request.
    auto stored = ScanInput::from_json_text(pending.request);
    if (!stored) return fail(kPendingInvalid);
    return PreparedScan{pending.key, std::move(*stored)};
  }

  // Input is validated before a key is made, so an invalid request never leaves a row behind.
  ScanInput input{snapshot.cv, snapshot.supplemental, job.description, snapshot.language};
  if (!input.validate()) return fail(kInputInvalidOrOversized);
  std::string key = base::new_uuid_v4();
  auto request = input.to_json_text();
  if (!request) return fail(kInputInvalid);
  // The description hash and language are stored with the operation so later listings can tell
  // whether the job or language changed.
  const std::string hash = content_identity::jd_hash(job.description);
  const std::string language(contract::to_string(snapshot.language));

  auto recorded = guarded([&] {
    SQLite::Statement insert(connection(), kRecordOperation);
    insert.bind(1, key);
    insert.bind(2, job.id);
    insert.bind(3, snapshot.evidence_id);
    insert.bind(4, *request);
    insert.bind(5, hash);
    insert.bind(6, language);
    insert.exec();
  });
  if (!recorded) return std::unexpected(storage(recorded.error()));
  // recorded is true only on this path, so the caller knows nothing has yet been sent under the
  // key.
  return PreparedScan{std::move(key), std::move(input), true};
}

Result<void> JobReviews::mark_failed(std::string_view operation_key) {
  return run_on_key(kMarkFailed, operation_key);
}

Result<void> JobReviews::discard_unsent(std::string_view operation_key) {
  return run_on_key(kDiscardUnsent, operation_key);
}

// A key that matches no row affects zero rows and still returns success.
Result<void> JobReviews::run_on_key(const char* sql, std::string_view operation_key) {
  auto done = guarded([&] {
    SQLite::Statement statement(connection(), sql);
    statement.bind(1, std::string(operation_key));
    statement.exec();
  });
  if (!done) return std::unexpected(storage(done.error()));
  return {};
}

Result<SavedReview> JobReviews::save(std::string_view operation_key, const ScanResult& result) {
  // The result is checked before any lock is taken.
  if (!result.validate()) return fail(kOutputInvalid);
  const std::string key(operation_key);

  struct Pair {
    std::int64_t job_id = 0;
    std::int64_t evidence_id = 0;
  };
  // Tells a result that cannot be written as text apart from other outcomes once guarded has
  // returned.
  bool unwritable = false;
  auto saved = guarded([&]() -> std::optional<Pair> {
    // An immediate transaction takes the write lock at its start, so no other writer can save a
    // review between the rowid comparison and the insert.
    desktop_store::Transaction transaction(connection(), desktop_store::kBeginImmediate);
    Pair pair;
    {
      SQLite::Statement query(connection(), kOperationPair);
      query.bind(1, key);
      if (!query.executeStep()) missing_row();
      pair = Pair{integer_column(query, 0), integer_column(query, 1)};
    }
    std::int64_t rowid = 0;
    {
      SQLite::Statement query(connection(), kOperationRowid);
      query.bind(1, key);
      if (!query.executeStep()) missing_row();
      rowid = integer_column(query, 0);
    }
    // E.g. operation A has rowid 10 and B's review from rowid 12 is saved: A's late result sees 12
    // > 10 and is dropped, while a result from rowid 12 or later is stored.
    std::optional<std::int64_t> saved_rowid;
    {
      SQLite::Statement query(connection(), kNewestSavedOperation);
      query.bind(1, pair.job_id);
      query.bind(2, pair.evidence_id);
      if (query.executeStep()) saved_rowid = integer_column(query, 0);
    }
    // A result that arrives after a newer operation's result was saved is not stored; the
    // operation is still closed.
    if (!saved_rowid || *saved_rowid <= rowid) {
      // The sequence is advanced before the insert so the insert's subquery reads the new id.
      connection().exec(kNextReviewId);
      {
        // Removes the reviews of every other operation of the pair, leaving this result as its one
        // review.
        SQLite::Statement remove(connection(), kDeleteOtherReviews);
        remove.bind(1, pair.job_id);
        remove.bind(2, pair.evidence_id);
        remove.bind(3, key);
        remove.exec();
      }
      auto text = result.to_json_text();
      // Returning here skips commit.
      if (!text) {
        unwritable = true;
        return std::nullopt;
      }
      SQLite::Statement insert(connection(), kInsertReview);
      insert.bind(1, pair.job_id);
      insert.bind(2, pair.evidence_id);
      insert.bind(3, key);
      insert.bind(4, *text);
      insert.exec();
    }
    {
      // The operation is completed and its request emptied whether or not its result was stored.
      SQLite::Statement complete(connection(), kCompleteOperation);
      complete.bind(1, key);
      complete.exec();
    }
    transaction.commit();
    return pair;
  });
  if (!saved) return std::unexpected(storage(saved.error()));
  // A null result from the transaction is reported as kOutputInvalid when the result could not be
  // written as text.
  if (!*saved) return fail(unwritable ? kOutputInvalid : kStorageError);

  // latest gives the pair's newest valid review, which is the newer operation's review when this
  // result was dropped.
  auto review = latest((*saved)->job_id, (*saved)->evidence_id);
  if (!review) return std::unexpected(review.error());
  if (!*review) return fail(kReviewUnavailable);
  return std::move(**review);
}

}  // namespace qep::job_reviews
