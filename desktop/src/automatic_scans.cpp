/*
 * Walks the result pages of one job source, collecting each page's unseen listings into saved jobs
 * on a worker thread while the calling thread scans them one at a time. start_job_scan builds the
 * source, takes the slot and gathers the folder, client and profile snapshot; run_scans checks
 * consent and hands all of it to a ScanRun. Per page, ScanRun::run checks the stop flag and the
 * balance, searches, drops listings seen earlier in the run, and runs scan_page. The collector and
 * scanner share a bounded channel of Collected, Skipped or Failed items plus two stop flags.
 * Progress is reported after each counted item and once more when the run finishes with a stop
 * reason.
 */
#include "automatic_scans.hpp"

#include <limits>
#include <thread>
#include <utility>

#include "fixture_detail.hpp"
#include "job_reviews/review_store.hpp"
#include "job_reviews/scan_flow.hpp"
#include "qep/base/channel.hpp"
#include "qep/base/guarded.hpp"
#include "seek_source.hpp"

namespace qep::automatic_scans {
namespace {

using base::json::OrderedJson;
using WorkChannel = base::BoundedChannel<CollectedWork>;

// Case-sensitive substring test, so "SEEK Access Challenge stopped the Scan." and "SEEK requires
// authentication; ..." both match, while "Authentication" alone would not.
bool ends_collection(std::string_view text) {
  for (const auto word : kCollectionEndingWords) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// A suffix test: a text built by scan_failed from the code "unauthorized" ends with that code and
// so ends the run.
bool ends_run(std::string_view scan_error) {
  for (const auto code : kRunEndingScanCodes) {
    if (scan_error.ends_with(code)) return true;
  }
  return false;
}

// The prefix and the code are joined directly, with no separator added here.
std::string scan_failed(const job_reviews::ScanError& error) {
  return std::string(job_reviews::kScanFailedPrefix) + error.code;
}

// The collector of one page, on its own thread: each kept listing becomes one work item. A listing
// whose collection throws fails like one whose collection answers an error, and the page goes on.
void collect_page(const std::vector<SearchCard>& listings, const std::filesystem::path& app_dir,
                  const std::atomic<bool>& collector_stop, const std::atomic<bool>& stop,
                  const JobSource& source, WorkChannel& channel) {
  for (const auto& card : listings) {
    // Both flags are read only between listings, so a collection already under way always finishes
    // before the collector notices a stop.
    if (collector_stop.load() || stop.load()) return;
    // kSourceStoppedUnexpectedly contains none of kCollectionEndingWords, so a throwing listing is
    // counted as failed and never ends the page.
    auto collected = base::guarded(kSourceStoppedUnexpectedly,
                                   [&] { return collect_card(app_dir, source, card); });
    bool last = false;
    // A successful collection that found no complete job keeps this default and is counted as
    // skipped.
    CollectedWork work = Skipped{};
    if (!collected) {
      // An ending failure is still sent so the scanning side can end the run with its text; the
      // collector then sends nothing more.
      last = ends_collection(collected.error());
      work = Failed{std::move(collected.error())};
    } else if (*collected) {
      work = Collected{std::move(**collected)};
    }
    // A false send is taken to mean the scanning side has closed the channel, so collecting stops.
    if (!channel.send(std::move(work)) || last) return;
  }
}

// How a page's scanning side ended early; neither set: the channel closed.
struct PageEnd {
  // Set: the run fails with this text.
  std::optional<std::string> error;
  // Set: the run finishes normally with this reason.
  std::optional<std::string_view> stop_reason;
};

PageEnd stopped() {
  return PageEnd{.error = {}, .stop_reason = kStopped};
}

}  // namespace

OrderedJson to_json(const ScanProgress& progress) {
  // OrderedJson keeps insertion order, so the keys always come out in the order written here.
  OrderedJson out = OrderedJson::object();
  out["successful"] = progress.successful;
  out["reused"] = progress.reused;
  out["skipped"] = progress.skipped;
  out["failed"] = progress.failed;
  out["stopReason"] =
      progress.stopReason ? OrderedJson(*progress.stopReason) : OrderedJson(nullptr);
  return out;
}

// ---- the anonymous source ----

Result<AnonymousSeekSource> AnonymousSeekSource::create(std::string_view keyword,
                                                        std::string_view location,
                                                        helper_runtime::Runner runner) {
  auto prepared = seek_source::prepare_query_search(keyword, location, kListingLimit, std::nullopt);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // Parsed so page_address can append pairs to it later; an unparsable address becomes
  // kInvalidSeekSearch.
  auto parsed = base::parse_url(prepared->url);
  if (!parsed) return std::unexpected(std::string(kInvalidSeekSearch));
  return AnonymousSeekSource(std::move(*parsed), std::move(runner));
}

std::string AnonymousSeekSource::page_address(std::uint32_t page) const {
  base::Url address = query_;
  // The existing query pairs are kept and "page" is appended, then re-encoded; for example
  // "?keywords=x" and page 3 give "keywords=x" followed by "page=3".
  auto pairs = address.query_pairs();
  pairs.emplace_back(std::string(kPageKey), std::to_string(page));
  address.query = base::form_urlencode_pairs(pairs);
  return address.href();
}

Result<std::vector<SearchCard>> AnonymousSeekSource::search(std::uint32_t page) const {
  auto prepared = seek_source::prepare_direct_search(page_address(page), kListingLimit);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  auto result = fixture_search::run_authorized_live_search(std::move(*prepared), runner_);
  if (!result) return std::unexpected(std::move(result.error()));
  using Kind = fixture_search::FixtureSearchOutcome::Kind;
  switch (result->outcome.kind) {
    case Kind::searchCards:
      // Listings are passed on as the search gave them, never cut to kListingLimit.
      return std::move(result->outcome.cards);
    case Kind::emptyResults:
      return std::vector<SearchCard>{};
    case Kind::selectorMismatch:
      return std::unexpected(std::string(kSearchSelectorMismatch));
    case Kind::accessChallenge:
      return std::unexpected(std::string(kAccessChallengeStopped));
    case Kind::authenticationRequired:
      return std::unexpected(std::string(kAuthenticationRequired));
  }
  // Reached only for an enum value outside the cases above, which is treated as a selector
  // mismatch.
  return std::unexpected(std::string(kSearchSelectorMismatch));
}

Result<std::optional<CompleteJob>> AnonymousSeekSource::detail(const SearchCard& card) const {
  auto result = fixture_detail::fetch_live_detail(card.url, runner_);
  if (!result) return std::unexpected(std::move(result.error()));
  auto& outcome = result->outcome;
  if (auto* complete = std::get_if<fixture_detail::Complete>(&outcome)) {
    return std::optional<CompleteJob>(std::move(complete->job));
  }
  if (std::holds_alternative<fixture_detail::AccessChallenge>(outcome)) {
    // Both error texts contain words in kCollectionEndingWords, so once a collection hits them the
    // page ends and the run fails.
    return std::unexpected(std::string(kAccessChallengeStopped));
  }
  if (std::holds_alternative<fixture_detail::AuthenticationRequired>(outcome)) {
    return std::unexpected(std::string(kAuthenticationRequired));
  }
  // Any other outcome means no complete job; collect_card passes this on, and the listing counts
  // as skipped.
  return std::optional<CompleteJob>();
}

// ---- listings into saved jobs ----

Result<std::optional<CollectedJob>> collect_card(const std::filesystem::path& app_dir,
                                                 const JobSource& job_source,
                                                 const SearchCard& card) {
  {
    auto store = desktop_store::DesktopStore::open_in(app_dir);
    if (!store) return std::unexpected(std::move(store.error()));
    // A listing with an external id is that job wherever it lives; one without is its address.
    auto saved = card.externalId ? store->find_by_unique_key(card.source, card.externalId, card.url)
                                 : store->find_newest_at_address(card.source, card.url);
    // Returns the store error or the job found earlier; execution goes on only when the lookup
    // succeeded and found nothing.
    if (!saved || *saved) return saved;
  }  // closed before the job board is read

  // The store from the first lookup is already closed here, so no connection is held while the
  // source reads.
  auto detail = job_source.detail(card);
  if (!detail) return std::unexpected(std::move(detail.error()));
  if (!*detail) return std::optional<CollectedJob>();
  const CompleteJob& job = **detail;

  auto store = desktop_store::DesktopStore::open_in(app_dir);
  if (!store) return std::unexpected(std::move(store.error()));
  auto inserted = store->insert_complete_job_classified(job);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  // Only the Inserted alternative carries a fresh row; any other result means a unique index
  // refused the row.
  if (auto* fresh = std::get_if<desktop_store::Inserted>(&*inserted)) {
    return std::optional<CollectedJob>(std::move(fresh->job));
  }
  // The row that refused the insert, found as the unique indexes find it.
  return store->find_by_unique_key(job.source, job.external_id, job.canonical_url);
}

// Deduplicates both across pages and within a page: with seen {a} and page [a, b, b], only [b] is
// kept and seen becomes {a, b}.
std::vector<SearchCard> keep_unseen(const std::vector<SearchCard>& page,
                                    std::unordered_set<std::string>& seen) {
  std::vector<SearchCard> kept;
  for (const auto& card : page) {
    if (seen.insert(card.url).second) kept.push_back(card);
  }
  return kept;
}

// ---- the run ----

namespace {

// Scanning needs the user's consent, asked before anything else is read.
[[nodiscard]] Result<void> check_consent(const std::filesystem::path& app_dir) {
  auto reviews = job_reviews::JobReviews::open_in(app_dir);
  if (!reviews) return std::unexpected(std::move(reviews.error()));
  auto consent = reviews->consent();
  if (!consent) return std::unexpected(std::move(consent.error()));
  if (!*consent) return std::unexpected(std::string(job_reviews::kConsentRequired));
  return {};
}

// One run over the result pages: each page's listings are collected on a thread of their own
// while this side scans what arrives.
class ScanRun {
 public:
  // Holds references to everything but the source and stop flag, so the caller's objects must
  // outlive run(); run_scans meets this by calling run() on the temporary at once.
  ScanRun(const std::filesystem::path& app_dir, std::string_view credential,
          job_reviews::ScanApiClient& client, std::shared_ptr<const JobSource> job_source,
          const StopFlag& stop, const job_scan_profiles::CandidateSnapshot& snapshot,
          bool continuous, const ProgressReport& report)
      : app_dir_(app_dir),
        credential_(credential),
        client_(client),
        job_source_(std::move(job_source)),
        stop_(stop),
        snapshot_(snapshot),
        continuous_(continuous),
        report_(report) {}

  [[nodiscard]] Result<ScanProgress> run() {
    for (;;) {
      if (stop_->load()) return finish(kStopped);
      auto balance = client_.quota(credential_);
      if (!balance) return std::unexpected(scan_failed(balance.error()));
      // The balance is read before every page, so an empty balance stops the run before another
      // page is searched.
      if (balance->remaining == 0) return finish(kInsufficientBalance);
      if (stop_->load()) return finish(kStopped);

      auto cards =
          base::guarded(kSourceStoppedUnexpectedly, [&] { return job_source_->search(page_); });
      if (!cards) return std::unexpected(std::move(cards.error()));

      auto listings = keep_unseen(*cards, seen_);
      // Taken before the listings are moved, so an empty page still goes through scan_page, then
      // finishes with kJdExhausted.
      const bool any_new = !listings.empty();
      PageEnd end = scan_page(std::move(listings));

      // An error is checked first, then a stop reason, and only then whether the page had new
      // listings.
      if (end.error) return std::unexpected(std::move(*end.error));
      if (end.stop_reason) return finish(*end.stop_reason);
      if (!any_new) return finish(kJdExhausted);
      // Guards the increment: page_ never wraps back to 0.
      if (page_ == std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(std::string(kPaginationExceeded));
      }
      ++page_;
    }
  }

 private:
  void send_report() {
    if (report_) report_(progress_);
  }
  ScanProgress finish(std::string_view reason) {
    // The reason replaces any earlier one, and the counters are returned by copy.
    progress_.stopReason = std::string(reason);
    send_report();
    return progress_;
  }

  // Collects the page's listings on their own thread and scans them as they arrive.
  PageEnd scan_page(std::vector<SearchCard> listings) {
    // Shared so the collector thread's copies keep the channel and its flag alive alongside this
    // frame.
    auto channel = std::make_shared<WorkChannel>(kChannelCapacity);
    auto collector_stop = std::make_shared<std::atomic<bool>>(false);
    std::jthread collector([listings = std::move(listings), app_dir = app_dir_, collector_stop,
                            stop = stop_, job_source = job_source_, channel] {
      // Deliberately ignored: an abnormal end only ends this page's collection.
      (void)base::guarded(kSourceStoppedUnexpectedly, [&] {
        collect_page(listings, app_dir, *collector_stop, *stop, *job_source, *channel);
      });
      // Closing the channel when collecting ends is what lets the scanner's recv loop finish.
      channel->close();
    });

    PageEnd end = scan_items(*channel);

    // Waiting items are dropped unhandled; their jobs stay saved.
    channel->close();
    // The collector stops at its next listing check, and its sends fail once the channel is
    // closed; join then waits for any collection under way.
    collector_stop->store(true);
    collector.join();
    return end;
  }

  // The scanning side of one page: handles items until the channel closes or the page ends.
  PageEnd scan_items(WorkChannel& channel) {
    // The loop ends when recv gives nothing, meaning the channel is closed.
    while (auto item = channel.recv()) {
      if (stop_->load()) return stopped();
      if (std::holds_alternative<Skipped>(*item)) {
        ++progress_.skipped;
        send_report();
        continue;
      }
      if (auto* failure = std::get_if<Failed>(&*item)) {
        // An ending failure ends the run with its text and is not counted as failed.
        if (ends_collection(failure->error)) return PageEnd{.error = std::move(failure->error)};
        ++progress_.failed;
        send_report();
        continue;
      }
      // Collected is the only alternative left once Skipped and Failed are handled.
      if (auto end = scan_job(std::get<Collected>(*item).job)) return std::move(*end);
    }
    return PageEnd{};
  }

  // Scans one collected job; how the page ends, or nothing when it goes on.
  [[nodiscard]] std::optional<PageEnd> scan_job(const CollectedJob& job) {
    if (stop_->load()) return stopped();
    // Checked before each job, so the balance may be read once per job that still needs a review.
    if (auto end = check_credit_for(job)) return end;
    if (stop_->load()) return stopped();

    // scan_again is false, so an existing review may be reused instead of spending a credit.
    auto outcome = job_reviews::scan_job_in_context(app_dir_, credential_, job.id, client_,
                                                    snapshot_, *stop_, /*scan_again=*/false);
    if (outcome) {
      outcome->reused ? ++progress_.reused : ++progress_.successful;
    } else if (ends_run(outcome.error())) {
      return PageEnd{.error = std::move(outcome.error())};
    } else {
      ++progress_.failed;
    }
    send_report();

    if (stop_->load()) return stopped();
    // Only new reviews count toward the target: 19 successful and 5 reused keep the run going.
    // Continuous runs never stop here.
    if (!continuous_ && progress_.successful >= kTargetReviews) {
      return PageEnd{.error = {}, .stop_reason = kTargetReached};
    }
    return std::nullopt;
  }

  // A job without a review of this profile spends a credit, so the balance must have one.
  [[nodiscard]] std::optional<PageEnd> check_credit_for(const CollectedJob& job) {
    bool has_review = false;
    {
      // Scoped so the reviews store is closed before the balance is read over the network.
      auto reviews = job_reviews::JobReviews::open_in(app_dir_);
      if (!reviews) return PageEnd{.error = std::move(reviews.error())};
      auto latest = reviews->latest(job.id, snapshot_.evidence_id);
      if (!latest) return PageEnd{.error = std::move(latest.error())};
      has_review = latest->has_value();
    }
    if (has_review) return std::nullopt;
    auto balance = client_.quota(credential_);
    if (!balance) return PageEnd{.error = scan_failed(balance.error())};
    if (balance->remaining == 0) return PageEnd{.error = {}, .stop_reason = kInsufficientBalance};
    return std::nullopt;
  }

  const std::filesystem::path& app_dir_;
  std::string_view credential_;
  job_reviews::ScanApiClient& client_;
  std::shared_ptr<const JobSource> job_source_;
  const StopFlag& stop_;
  const job_scan_profiles::CandidateSnapshot& snapshot_;
  bool continuous_;
  const ProgressReport& report_;

  ScanProgress progress_;
  // Kept for the whole run, so a listing repeated on a later page is never collected twice.
  std::unordered_set<std::string> seen_;
  std::uint32_t page_ = kFirstPage;
};

}  // namespace

Result<ScanProgress> run_scans(const std::filesystem::path& app_dir, std::string_view credential,
                               job_reviews::ScanApiClient& client,
                               std::shared_ptr<const JobSource> job_source, const StopFlag& stop,
                               const job_scan_profiles::CandidateSnapshot& snapshot,
                               bool continuous, const ProgressReport& report) {
  // Consent is checked before the ScanRun is built, so without consent nothing is searched or
  // collected.
  if (auto consent = check_consent(app_dir); !consent) {
    return std::unexpected(std::move(consent.error()));
  }
  return ScanRun(app_dir, credential, client, std::move(job_source), stop, snapshot, continuous,
                 report)
      .run();
}

Result<ScanProgress> start_job_scan(const collection_slot::CollectionSlot& slot,
                                    const DataFolderLookup& app_data_path,
                                    std::string_view credential, std::string_view keyword,
                                    std::string_view location, bool continuous,
                                    const job_scan_profiles::ExpectedContext& expected,
                                    EventSink& events, helper_runtime::Runner runner) {
  // Built before the slot is taken, so a blank keyword is refused even while another run goes.
  auto source = AnonymousSeekSource::create(keyword, location, std::move(runner));
  if (!source) return std::unexpected(std::move(source.error()));

  // The permit lives until this function returns, so the slot is held for the whole run; its stop
  // flag is what the run watches.
  auto permit = slot.acquire();
  if (!permit) return std::unexpected(std::move(permit.error()));
  auto folder = app_data_path();
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto client = job_reviews::ScanApiClient::from_environment();
  if (!client) return std::unexpected(std::move(client.error()));
  auto profiles = job_scan_profiles::JobScanProfiles::open_in(*folder);
  if (!profiles) return std::unexpected(std::move(profiles.error()));
  auto snapshot = profiles->capture_expected(expected);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));

  // Captures events by reference, which stays valid because run_scans returns before this function
  // does.
  const ProgressReport report = [&events](const ScanProgress& progress) {
    events.emit(kProgressEvent, to_json(progress));
  };
  return run_scans(*folder, credential, *client,
                   std::make_shared<const AnonymousSeekSource>(std::move(*source)), permit->stop(),
                   *snapshot, continuous, report);
}

}  // namespace qep::automatic_scans
