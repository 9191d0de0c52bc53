#pragma once
// Content identity: the candidate hash of a CV with its supplemental text and the job-description
// hash, and the schema work that rests on them: the identity migration run by every open, the
// review check, the review-retention contract run by start-up maintenance, and snapshot pruning.
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop_store.hpp"
#include "qep/base/result.hpp"

namespace qep::content_identity {

using desktop_store::DbResult;

inline constexpr std::string_view kReadReviewsError = "Could not read Reviews for verification.";
inline constexpr std::string_view kReviewsInvalid =
    "Saved Reviews did not pass compatibility verification.";
inline constexpr std::string_view kLockError =
    "Could not lock the SQLite database for maintenance.";
inline constexpr std::string_view kPrepareVerificationError =
    "Could not prepare contract verification.";
inline constexpr std::string_view kVerifyError = "Could not verify saved Reviews.";
inline constexpr std::string_view kContractBlocked =
    "Contract blocked: verify expand, foreign keys and pending Scans first.";
inline constexpr std::string_view kFinishVerificationError =
    "Could not finish contract verification.";
inline constexpr std::string_view kCommitError = "Could not commit SQLite contract.";

// "v1:" + lowercase hex SHA-256 of the kind tag, both lengths (u64 big-endian) and both texts.
std::string candidate_hash(std::string_view cv, std::string_view supplemental);
// "v1:" + lowercase hex SHA-256 of the description alone.
std::string jd_hash(std::string_view description);

// Steps 6, 9 and 10, the refresh of stored scan requests and the catch-up of the review id
// sequence, in one transaction. Only opening calls it.
[[nodiscard]] DbResult<void> migrate(SQLite::Database& db);
// Fills missing request hashes and empties pending requests 1800 seconds old or older. Runs
// inside the identity migration's transaction.
[[nodiscard]] DbResult<void> refresh(SQLite::Database& db);

using VerifiedReview = std::pair<std::int64_t, std::string>;  // review id, result text
// Every saved review, each of which must read and validate as a scan result.
[[nodiscard]] Result<std::vector<VerifiedReview>> verified_reviews(SQLite::Database& db);

// The review-retention contract (steps 3 and 11): keeps the newest review per job and evidence,
// prunes snapshots and drops the legacy URL index. All or nothing.
[[nodiscard]] Result<void> contract(SQLite::Database& db);

// Empties the texts of every evidence row that no profile uses any more.
[[nodiscard]] DbResult<void> prune_snapshots(SQLite::Database& db);

}  // namespace qep::content_identity
