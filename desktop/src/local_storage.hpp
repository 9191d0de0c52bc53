#pragma once
// Local storage: how much disk space the data folder takes, and the clean-up of saved reviews
// followed by a compaction of the database file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "desktop_store.hpp"
#include "qep/base/json.hpp"
#include "qep/base/result.hpp"

namespace qep::local_storage {

inline constexpr std::string_view kUsageError =
    "Could not measure QEP local storage. Check folder permissions and retry.";
inline constexpr std::string_view kCleanupError =
    "Could not clean local Reviews. Existing data remains available; retry after active work "
    "finishes.";
inline constexpr std::string_view kPendingScan =
    "Resolve the pending Scan before deleting this result.";
inline constexpr std::string_view kReviewGone = "Review is no longer available.";
inline constexpr std::string_view kCompactionError =
    "Reviews were removed, but disk compaction could not finish. Refresh storage usage and retry "
    "later.";

// Above this many bytes the usage carries a warning.
inline constexpr std::uint64_t kWarningBytes = 1'000'000'000;

struct StorageUsage {
  std::uint64_t bytes = 0;
  bool warning = false;

  friend bool operator==(const StorageUsage&, const StorageUsage&) = default;
};

struct CleanupResult {
  std::uint64_t removed = 0;
  StorageUsage usage;
};

base::json::OrderedJson to_json(const StorageUsage& usage);
base::json::OrderedJson to_json(const CleanupResult& result);

// Total size of the regular files under `folder`, walking subfolders without following symbolic
// links; links and other special files add nothing.
[[nodiscard]] std::expected<std::uint64_t, std::error_code> measure(
    const std::filesystem::path& folder);

// The usage of the data folder, or kUsageError.
[[nodiscard]] Result<StorageUsage> usage(const std::filesystem::path& folder);

// With a review id: deletes that review's bucket (every review of its job and evidence). Without:
// deletes every review of a job that is neither protected nor shortlisted. A bucket with a pending
// scan is always kept. Then compacts the file and measures the folder again.
[[nodiscard]] Result<CleanupResult> cleanup(const std::filesystem::path& folder,
                                            std::optional<std::int64_t> review_id);

// The text of every database failure of the clean-up before its compaction; the failure goes to
// standard error.
std::string error(const desktop_store::DbError& error);

}  // namespace qep::local_storage
