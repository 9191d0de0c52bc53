#pragma once
// Automatic scans: the job board's result pages of one keyword query are walked page by page;
// each page's new listings are collected into saved jobs on a worker thread while the collected
// jobs are scanned one at a time, until a stop, the end of the credits, 20 new reviews or a page
// without new listings.
//
// The job board is reached through a JobSource; AnonymousSeekSource reads its public pages
// through the browser helper.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "collection_slot.hpp"
#include "desktop_store.hpp"
#include "event_sink.hpp"
#include "fixture_search.hpp"
#include "helper_runtime.hpp"
#include "job_reviews/scan_client.hpp"
#include "job_scan_profiles.hpp"
#include "qep/base/json.hpp"
#include "qep/base/result.hpp"
#include "qep/base/url.hpp"

namespace qep::automatic_scans {

using desktop_store::CollectedJob;
using desktop_store::CompleteJob;
using fixture_search::SearchCard;

inline constexpr std::string_view kProgressEvent = "job-scan-progress";

// Stop reasons.
inline constexpr std::string_view kStopped = "stopped";
inline constexpr std::string_view kInsufficientBalance = "insufficient_balance";
inline constexpr std::string_view kTargetReached = "target_reached";
inline constexpr std::string_view kJdExhausted = "jd_exhausted";

inline constexpr std::string_view kSourceStoppedUnexpectedly = "Job source stopped unexpectedly.";
inline constexpr std::string_view kPaginationExceeded =
    "SEEK pagination exceeded its supported range.";
inline constexpr std::string_view kInvalidSeekSearch = "Invalid SEEK search.";
inline constexpr std::string_view kSearchSelectorMismatch =
    "SEEK search selector mismatch stopped the Scan.";
inline constexpr std::string_view kAccessChallengeStopped =
    "SEEK Access Challenge stopped the Scan.";
inline constexpr std::string_view kAuthenticationRequired =
    "SEEK requires authentication; this version uses anonymous pages.";

// A collection failure containing one of these (tested in this order) ends the run.
inline constexpr std::array<std::string_view, 4> kCollectionEndingWords{
    "Access Challenge", "authentication", "selector mismatch", "rate limit"};
// A scan error text ending with one of these codes ends the run.
inline constexpr std::array<std::string_view, 3> kRunEndingScanCodes{
    "unauthorized", "insufficient_balance", "provider_configuration"};

inline constexpr std::size_t kChannelCapacity = 2;
inline constexpr std::uint32_t kFirstPage = 1;
inline constexpr std::uint32_t kTargetReviews = 20;
// The listing limit handed to the address builders; a page's listings are never cut to it.
inline constexpr std::int64_t kListingLimit = 20;
inline constexpr std::string_view kPageKey = "page";

// ---- progress ----

struct ScanProgress {
  std::uint32_t successful = 0;
  std::uint32_t reused = 0;
  std::uint32_t skipped = 0;
  std::uint32_t failed = 0;
  std::optional<std::string> stopReason;

  friend bool operator==(const ScanProgress&, const ScanProgress&) = default;
};

// {"successful":..,"reused":..,"skipped":..,"failed":..,"stopReason":..|null}
base::json::OrderedJson to_json(const ScanProgress& progress);

// ---- job sources ----

class JobSource {
 public:
  virtual ~JobSource() = default;
  // One result page of the source's query (pages start at 1).
  [[nodiscard]] virtual Result<std::vector<SearchCard>> search(std::uint32_t page) const = 0;
  // The complete job behind a listing; nullopt when its page gave none.
  [[nodiscard]] virtual Result<std::optional<CompleteJob>> detail(const SearchCard& card) const = 0;
};

// The public pages of the job board, read through the browser helper (paced).
class AnonymousSeekSource final : public JobSource {
 public:
  [[nodiscard]] static Result<AnonymousSeekSource> create(
      std::string_view keyword, std::string_view location,
      helper_runtime::Runner runner = helper_runtime::default_runner());

  // The address of one result page: the query with the pair "page" appended.
  std::string page_address(std::uint32_t page) const;

  [[nodiscard]] Result<std::vector<SearchCard>> search(std::uint32_t page) const override;
  [[nodiscard]] Result<std::optional<CompleteJob>> detail(const SearchCard& card) const override;

 private:
  AnonymousSeekSource(base::Url query, helper_runtime::Runner runner)
      : query_(std::move(query)), runner_(std::move(runner)) {}

  base::Url query_;
  helper_runtime::Runner runner_;
};

// Turns a listing into a saved job: one saved earlier for the same listing, or its page read
// through the source and saved (or, when that job was saved already, the saved row that holds
// its place). nullopt when the page gave no complete job. No connection is held while the
// source reads.
[[nodiscard]] Result<std::optional<CollectedJob>> collect_card(const std::filesystem::path& app_dir,
                                                               const JobSource& job_source,
                                                               const SearchCard& card);

// Keeps the listings whose address `seen` did not hold yet, in order, and adds every address.
std::vector<SearchCard> keep_unseen(const std::vector<SearchCard>& page,
                                    std::unordered_set<std::string>& seen);

// ---- what the collector hands to the scanning side ----

struct Collected {
  CollectedJob job;
};
struct Skipped {};
struct Failed {
  std::string error;
};
using CollectedWork = std::variant<Collected, Skipped, Failed>;

// ---- the run ----

using StopFlag = std::shared_ptr<std::atomic<bool>>;
using ProgressReport = std::function<void(const ScanProgress&)>;

// Walks the result pages of `job_source` and scans what it collects for `snapshot`. Answers
// with the final counters and their stop reason, or with the text that ended the run.
[[nodiscard]] Result<ScanProgress> run_scans(const std::filesystem::path& app_dir,
                                             std::string_view credential,
                                             job_reviews::ScanApiClient& client,
                                             std::shared_ptr<const JobSource> job_source,
                                             const StopFlag& stop,
                                             const job_scan_profiles::CandidateSnapshot& snapshot,
                                             bool continuous, const ProgressReport& report);

// The work of the command that starts an automatic scan, without the window: builds the source,
// takes the single-operation slot, resolves the data folder, builds the scan client from the
// environment, captures the expected profile and runs the scans, emitting every report as
// "job-scan-progress". The slot is held until the run has returned.
using DataFolderLookup = std::function<Result<std::filesystem::path>()>;
[[nodiscard]] Result<ScanProgress> start_job_scan(
    const collection_slot::CollectionSlot& slot, const DataFolderLookup& app_data_path,
    std::string_view credential, std::string_view keyword, std::string_view location,
    bool continuous, const job_scan_profiles::ExpectedContext& expected, EventSink& events,
    helper_runtime::Runner runner = helper_runtime::default_runner());

}  // namespace qep::automatic_scans
