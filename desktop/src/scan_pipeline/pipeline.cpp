/*
 * Runs a batch Job Scan. A producer thread collects jobs into a bounded queue, and the Scheduler
 * loop on the calling thread turns queue items, the producer's end, worker results and ticks into
 * events. For each waiting job it checks service capacity, balance and the credit budget, starts a
 * worker thread, and tracks which jobs hold a reserved credit. It requeues retryable failures
 * after a delay. After every event it emits progress; at the end it drains running workers, joins
 * the producer and emits the final counts. run_with_api checks consent and balance first, and run
 * reads the concurrency setting.
 */
#include "scan_pipeline/pipeline.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_set>
#include <utility>

#include "job_reviews/review_store.hpp"
#include "job_reviews/scan_flow.hpp"
#include "qep/base/guarded.hpp"
#include "scan_pipeline/concurrency.hpp"

namespace qep::scan_pipeline {
namespace {

using namespace std::chrono_literals;
using base::Clock;
using Instant = Clock::Instant;
using job_reviews::ReviewOutcome;

// The scheduler looks around at least this often.
constexpr auto kTick = 100ms;
// While a worker or the producer may deliver something, the scheduler waits for it in real time
// slices this short rather than on the injected clock, so a test clock only moves when nothing
// else can happen.
constexpr auto kRealSlice = 5ms;
// start_check counts worker starts within the last 60 s against the service's starts_per_minute.
constexpr auto kStartWindow = 60s;
// Upper bound on a service-given retry_after before the next capacity poll.
constexpr auto kLongestPollWait = 60s;
// Delay before a job held back by the budget or balance is tried again.
constexpr auto kBudgetWait = 1s;
// Requeue delay after a rate_limit failure when no stored retry delay exists.
constexpr auto kRateLimitWait = 60s;
// A requeue is allowed while attempt is 0 or 1, so a job runs at most three times: attempts 0, 1
// and 2.
constexpr std::uint8_t kLastRequeuedAttempt = 1;

// A failure ending with one of these is worth another try, twice at most.
constexpr std::array<std::string_view, 5> kQueueAgainCodes = {
    "busy", "concurrency_limit", "rate_limit", "api_unavailable", "storage_unavailable"};
// After these, and after the queue-again codes, the service may still hold the job's credit:
// its reservation stays while the job's operation is pending.
constexpr std::array<std::string_view, 3> kKeepReservedCodes = {"reconciliation_required",
                                                                "recovery_expired", "stopped"};
// After these no further scan can succeed in this run.
constexpr std::array<std::string_view, 5> kStoppingCodes = {"unauthorized", "insufficient_balance",
                                                            "provider_configuration", "capacity",
                                                            "reconciliation_required"};

// Errors leave the single-job flow as "Job Scan failed: <code>": the code is at the end.
bool ends_with_any(std::string_view text, std::span<const std::string_view> codes) {
  // Matches by suffix only, so "Job Scan failed: rate_limit" matches "rate_limit".
  return std::ranges::any_of(codes, [&](std::string_view code) { return text.ends_with(code); });
}

std::uint64_t whole_ms(Clock::Duration duration) {
  // A negative duration gives 0 instead of wrapping in the unsigned cast.
  if (duration.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

// One job waiting to start. queued_at is when the producer queued it, feeding the queue-wait
// samples; attempt counts requeues; ready is the earliest instant the job may start.
struct Entry {
  std::int64_t job_id = 0;
  Instant queued_at;
  std::uint8_t attempt = 0;
  Instant ready;
};

struct WorkerResult {
  std::uint64_t worker = 0;
  Entry entry;
  // Empty when the worker ended without a result.
  std::optional<Result<ReviewOutcome>> outcome;
  // Milliseconds from queued_at to the moment the worker began scanning.
  std::uint64_t queue_ms = 0;
};

// Where workers leave their results for the scheduler.
class Mailbox {
 public:
  // Notifies after the lock is released; take and wait_for wake on any posted result.
  void post(WorkerResult result) {
    {
      std::lock_guard lock(mutex_);
      results_.push_back(std::move(result));
    }
    ready_.notify_all();
  }
  [[nodiscard]] std::optional<WorkerResult> try_take() {
    std::lock_guard lock(mutex_);
    return pop_locked();
  }
  WorkerResult take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !results_.empty(); });
    return *pop_locked();
  }
  // Only waits, for at most real_time. The caller still has to take the result with try_take, so a
  // timeout or spurious wake does no harm.
  void wait_for(std::chrono::milliseconds real_time) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, real_time, [&] { return !results_.empty(); });
  }

 private:
  [[nodiscard]] std::optional<WorkerResult> pop_locked() {
    if (results_.empty()) return std::nullopt;
    WorkerResult result = std::move(results_.front());
    results_.pop_front();
    return result;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<WorkerResult> results_;
};

struct Message {
  seek_collection::ScanQueueItem item;
};
struct ProducerEnded {};
struct WorkerEnded {
  WorkerResult result;
};
struct TickPassed {};
using Event = std::variant<Message, ProducerEnded, WorkerEnded, TickPassed>;

class Scheduler {
 public:
  // The queue is bounded at twice the concurrency. Without a stop flag in the input a private one
  // is made, so operation_stop_ is never null.
  Scheduler(job_reviews::PipelineApi& api, job_reviews::ScanApiClient& client,
            const RunInput& input, std::size_t concurrency, std::size_t budget,
            EventSink& progress_sink, const Dependencies& dependencies)
      : api_(api),
        client_(client),
        input_(input),
        concurrency_(concurrency),
        budget_(budget),
        progress_sink_(progress_sink),
        dependencies_(dependencies),
        clock_(dependencies.clock != nullptr ? *dependencies.clock : base::system_clock()),
        timing_log_(dependencies.timing_log != nullptr ? *dependencies.timing_log : std::cerr),
        operation_stop_(input.stop ? input.stop : std::make_shared<std::atomic<bool>>(false)),
        queue_(2 * concurrency) {}

  // Whatever happened, a producer blocked on a full channel must be let go before it is joined.
  ~Scheduler() {
    producer_stop_.store(true);
    queue_.close();
  }

  [[nodiscard]] Result<Progress> run(EventSink& collection_sink);

 private:
  void start_producer(EventSink& collection_sink);
  [[nodiscard]] std::optional<std::string> start_check();
  void start_worker(const Entry& entry);
  Event wait_event();
  void handle(Event event);
  void on_worker_end(WorkerResult result);
  void finish_worker(std::uint64_t worker);
  void emit(const Progress& progress);
  void check_pending_accounting();
  [[nodiscard]] Result<std::optional<std::string>> pending_key(std::int64_t job);
  [[nodiscard]] std::optional<Clock::Duration> stored_retry_delay(std::int64_t job);
  [[nodiscard]] bool may_be_pending(std::int64_t job);
  // Stops taking queue items once the producer has ended, the run has stopped, or waiting_ holds
  // twice the concurrency. For example, with concurrency 3, six waiting jobs pause receiving.
  bool receiving() const {
    return !producer_finished_ && !progress_.stopped && waiting_.size() < 2 * concurrency_;
  }

  job_reviews::PipelineApi& api_;
  job_reviews::ScanApiClient& client_;
  const RunInput& input_;
  const std::size_t concurrency_;
  const std::size_t budget_;
  EventSink& progress_sink_;
  const Dependencies& dependencies_;
  Clock& clock_;
  std::ostream& timing_log_;
  std::shared_ptr<std::atomic<bool>> operation_stop_;

  seek_collection::ScanQueue queue_;
  std::atomic<bool> producer_stop_{false};
  std::jthread producer_;
  std::optional<Result<void>> producer_result_;

  std::deque<Entry> waiting_;
  // Jobs whose credit counts as held. A job is added when a worker starts without a saved review,
  // and removed on success or when its failure cannot hold credit.
  std::unordered_set<std::int64_t> reserved_;
  // Every job id seen from the producer; a repeated id is ignored.
  std::unordered_set<std::int64_t> received_;
  std::vector<Instant> starts_;
  // start_check runs only once the clock has reached this instant.
  Instant next_poll_;
  job_reviews::Capacity capacity_;
  Mailbox mailbox_;
  std::map<std::uint64_t, std::jthread> workers_;
  std::uint64_t next_worker_ = 0;
  // Queue-wait milliseconds of finished jobs, used for the p50 and p95 figures.
  std::vector<std::uint64_t> samples_;
  bool producer_finished_ = false;
  Progress progress_;
};

void Scheduler::start_producer(EventSink& collection_sink) {
  producer_ = std::jthread([this, &collection_sink] {
    // producer_result_ is written only on the producer thread; run reads it only after the join.
    producer_result_ = base::guarded(kProducerStoppedUnexpectedly, [&] {
      // The collector writes its own timing lines to standard error.
      const seek_collection::Dependencies collect{.runner = dependencies_.runner, .clock = &clock_};
      return seek_collection::collect_seek_jobs(input_.data_folder, input_.addresses,
                                                producer_stop_, *operation_stop_, collection_sink,
                                                queue_, collect);
    });
    // However the collection ended, no further job comes.
    queue_.close();
  });
}

Result<Progress> Scheduler::run(EventSink& collection_sink) {
  if (auto started =
          base::guarded(kProducerStoppedUnexpectedly, [&] { start_producer(collection_sink); });
      !started) {
    return std::unexpected(std::move(started.error()));
  }
  // The first capacity poll may happen immediately.
  next_poll_ = clock_.now();

  std::optional<std::string> loop_error;
  for (;;) {
    if (operation_stop_->load()) progress_.stopped = true;
    // Once stopped, waiting jobs are dropped and the producer is told to end, and receiving()
    // stops taking queue items.
    if (progress_.stopped) {
      producer_stop_.store(true);
      queue_.close();
      waiting_.clear();
    }
    if ((producer_finished_ || progress_.stopped) && workers_.empty() && waiting_.empty()) break;
    // At most one start per pass. next_poll_ postpones polling after the service, the budget or
    // readiness said to wait.
    if (!progress_.stopped && workers_.size() < concurrency_ && !waiting_.empty() &&
        clock_.now() >= next_poll_) {
      if (auto failure = start_check()) {
        loop_error = std::move(*failure);
        break;
      }
    }
    handle(wait_event());
    // While stopped, items still sitting in the queue are not counted as queued.
    progress_.queued = (progress_.stopped ? 0 : queue_.size()) + waiting_.size();
    progress_.running = workers_.size();
    progress_.reserved = reserved_.size();
    progress_.timing_samples = samples_.size();
    progress_.queue_wait_p50_ms = percentile(samples_, 50);
    progress_.queue_wait_p95_ms = percentile(samples_, 95);
    emit(progress_);
    check_pending_accounting();
  }

  // Draining: nothing new starts; running workers are counted, not queued again.
  producer_stop_.store(true);
  queue_.close();
  // Blocks in real time on the Mailbox until each running worker has posted. A failure here is
  // counted as failed without a requeue, and its reservation is kept.
  while (!workers_.empty()) {
    WorkerResult result = mailbox_.take();
    finish_worker(result.worker);
    if (result.outcome && result.outcome->has_value()) {
      reserved_.erase(result.entry.job_id);
      ++((*result.outcome)->reused ? progress_.reused : progress_.completed);
    } else {
      ++progress_.failed;
    }
  }

  if (producer_.joinable()) producer_.join();
  // A producer failure is returned ahead of any loop error and before the final progress is
  // emitted.
  if (!producer_result_) return std::unexpected(std::string(kProducerStoppedUnexpectedly));
  if (!producer_result_->has_value()) return std::unexpected(producer_result_->error());

  Progress final_progress = progress_;
  final_progress.queued = 0;
  final_progress.running = 0;
  // Reservations left by failed jobs stay in the final count.
  final_progress.reserved = reserved_.size();
  emit(final_progress);
  if (loop_error) return std::unexpected(std::move(*loop_error));
  return final_progress;
}

// Returns an error text only when the service or the store cannot be read. Every other outcome
// adjusts state and next_poll_ and returns nullopt.
std::optional<std::string> Scheduler::start_check() {
  auto capacity = api_.capacity(input_.credential);
  if (!capacity) return std::move(capacity.error());
  capacity_ = *capacity;
  if (capacity_.reconciliation_required) {
    progress_.error = std::string(kReconciliationRequired);
    progress_.stopped = true;
    return std::nullopt;
  }

  const Instant now = clock_.now();
  // Drops start instants older than the 60 s window before comparing with starts_per_minute.
  std::erase_if(starts_, [&](Instant start) { return now - start >= kStartWindow; });
  const std::uint64_t limit = std::min<std::uint64_t>(capacity_.concurrency, concurrency_);
  if (workers_.size() >= limit || capacity_.available_slots == 0 ||
      capacity_.starts_remaining == 0 || starts_.size() >= capacity_.starts_per_minute) {
    // For example, retry_after_seconds 0 waits 1 s, 30 waits 30 s, and 300 is capped at 60 s.
    const auto wait =
        capacity_.retry_after_seconds == 0
            ? std::chrono::seconds(1)
            : std::min<std::chrono::seconds>(std::chrono::seconds(capacity_.retry_after_seconds),
                                             kLongestPollWait);
    next_poll_ = now + wait;
    return std::nullopt;
  }

  // Takes the first ready entry in queue order. When none is ready, the next poll is set to the
  // earliest ready time.
  auto ready =
      std::ranges::find_if(waiting_, [&](const Entry& entry) { return entry.ready <= now; });
  if (ready == waiting_.end()) {
    next_poll_ = std::ranges::min(waiting_, {}, &Entry::ready).ready;
    return std::nullopt;
  }
  Entry entry = *ready;
  waiting_.erase(ready);
  const bool already_reserved = reserved_.contains(entry.job_id);

  std::uint64_t remaining = 0;
  // The balance comes with the capacity when the service includes it; otherwise it is asked for
  // separately.
  if (capacity_.balance) {
    remaining = capacity_.balance->remaining;
  } else {
    auto balance = api_.balance(input_.credential);
    if (!balance) return std::move(balance.error());
    remaining = *balance;
  }

  bool has_saved_review = false;
  {
    // The store is opened for this single lookup and closed at the end of the block.
    auto reviews = job_reviews::JobReviews::open_in(input_.data_folder);
    if (!reviews) return std::move(reviews.error());
    auto latest = reviews->latest(entry.job_id, input_.snapshot.evidence_id);
    if (!latest) return std::move(latest.error());
    has_saved_review = latest->has_value();
  }

  // A saved review is reused for free; a reserved job has its credit already.
  if (!has_saved_review && !already_reserved) {
    // For example, a budget of 5 with 3 completed and 2 reserved waits; so does a remaining credit
    // of 2 with 2 reserved.
    if (progress_.completed + reserved_.size() >= budget_ || remaining <= reserved_.size()) {
      entry.ready = now + kBudgetWait;
      // push_front keeps the blocked job at the head, so it is tried first next time.
      waiting_.push_front(entry);
      next_poll_ = now + kBudgetWait;
      // With no worker running and nothing reserved, no later event can change these counts, so
      // the run stops.
      if (workers_.empty() && reserved_.empty()) {
        progress_.error = std::string(kInsufficientBalance);
        progress_.stopped = true;
      }
      return std::nullopt;
    }
  }

  // A stop raised during the lookups drops the entry, which has already been taken out of
  // waiting_.
  if (operation_stop_->load()) return std::nullopt;
  // A job with a saved review is reused without a reservation.
  if (!has_saved_review) reserved_.insert(entry.job_id);
  starts_.push_back(now);
  start_worker(entry);
  return std::nullopt;
}

void Scheduler::start_worker(const Entry& entry) {
  const std::uint64_t id = next_worker_++;
  // The entry is captured by value, so the thread does not depend on the caller's reference.
  auto body = [this, id, entry] {
    WorkerResult result{.worker = id, .entry = entry, .outcome = std::nullopt, .queue_ms = 0};
    auto ran = base::guarded(kWorkerStoppedUnexpectedly, [&] {
      const Instant started = clock_.now();
      result.queue_ms = whole_ms(started - entry.queued_at);
      auto outcome = job_reviews::scan_job_in_context(input_.data_folder, input_.credential,
                                                      entry.job_id, client_, input_.snapshot,
                                                      *operation_stop_, /*scan_again=*/false);
      write_timing_line(timing_log_, result.queue_ms, whole_ms(clock_.now() - started),
                        outcome.has_value());
      result.outcome = std::move(outcome);
    });
    // A throw anywhere in the scan discards any partial outcome, and the result is reported as
    // ended without one.
    if (!ran) result.outcome.reset();  // ended without a result
    mailbox_.post(std::move(result));
  };
  if (!base::guarded(kWorkerStoppedUnexpectedly,
                     [&] { workers_.emplace(id, std::jthread(body)); })) {
    // The worker never ran: report it as ended without a result.
    mailbox_.post(WorkerResult{.worker = id, .entry = entry, .outcome = std::nullopt});
  }
}

// Worker results come first, then queue items, then the tick. So a finished worker is never
// starved by a busy producer.
Event Scheduler::wait_event() {
  const Instant deadline = clock_.now() + kTick;
  for (;;) {
    if (auto result = mailbox_.try_take()) return WorkerEnded{std::move(*result)};
    const bool receive = receiving();
    if (receive) {
      if (auto item = queue_.try_recv()) return Message{*item};
      if (queue_.closed()) {
        // The producer sends its last job and closes right after: look once more, since the
        // send may have landed between the two checks above.
        if (auto item = queue_.try_recv()) return Message{*item};
        return ProducerEnded{};
      }
    }
    const Instant now = clock_.now();
    if (now >= deadline) return TickPassed{};
    // Waits in real time while a worker or the producer may still deliver; only when nothing can
    // does the injected clock sleep until the deadline.
    if (!workers_.empty() || receive) {
      mailbox_.wait_for(std::min<std::chrono::milliseconds>(
          kRealSlice, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
    } else {
      clock_.sleep_for(deadline - now);
    }
  }
}

void Scheduler::handle(Event event) {
  if (auto* message = std::get_if<Message>(&event)) {
    if (received_.insert(message->item.job_id).second) {
      waiting_.push_back(Entry{.job_id = message->item.job_id,
                               .queued_at = message->item.queued_at,
                               .attempt = 0,
                               .ready = clock_.now()});
    }
  } else if (std::holds_alternative<ProducerEnded>(event)) {
    producer_finished_ = true;
  } else if (auto* ended = std::get_if<WorkerEnded>(&event)) {
    on_worker_end(std::move(ended->result));
  }
}

// The key of the job's newest pending operation under this run's profile, if any; an error where
// the store cannot be opened or read. The connection is closed again before this returns.
Result<std::optional<std::string>> Scheduler::pending_key(std::int64_t job) {
  auto reviews = job_reviews::JobReviews::open_in(input_.data_folder);
  if (!reviews) return std::unexpected(std::move(reviews.error()));
  return reviews->newest_pending_key(job, input_.snapshot.evidence_id);
}

// The delay the client chose after the latest attempt of the job's pending operation, if any.
std::optional<Clock::Duration> Scheduler::stored_retry_delay(std::int64_t job) {
  const auto key = pending_key(job);
  if (!key || !*key) return std::nullopt;
  return api_.retry_delay(**key);
}

// Whether the store may still hold a pending operation of the job. The flow removes one whose
// request never left, and then no credit can be held for it; a lookup that fails says yes.
bool Scheduler::may_be_pending(std::int64_t job) {
  const auto key = pending_key(job);
  // A failed lookup returns true, so the reservation is kept.
  return !key || key->has_value();
}

void Scheduler::finish_worker(std::uint64_t worker) {
  auto found = workers_.find(worker);
  if (found == workers_.end()) return;
  // Each worker posts as its last step, so this join waits at most for the thread to return.
  if (found->second.joinable()) found->second.join();
  workers_.erase(found);
}

void Scheduler::on_worker_end(WorkerResult result) {
  finish_worker(result.worker);
  const std::int64_t job = result.entry.job_id;
  // A worker that ended without a result counts as failed, and its reservation is kept.
  if (!result.outcome) {
    ++progress_.failed;
    progress_.error = std::string(kWorkerStoppedUnexpectedly);
    return;
  }
  if (result.outcome->has_value()) {
    samples_.push_back(result.queue_ms);
    reserved_.erase(job);
    ++((*result.outcome)->reused ? progress_.reused : progress_.completed);
    // A success frees a slot, so capacity is polled again immediately.
    next_poll_ = clock_.now();
    return;
  }

  const std::string& text = result.outcome->error();
  if (ends_with_any(text, kQueueAgainCodes) && result.entry.attempt <= kLastRequeuedAttempt &&
      !operation_stop_->load()) {
    const auto stored = stored_retry_delay(job);
    // For example, attempt 0 waits 1 s and attempt 1 waits 2 s, unless a stored retry delay exists
    // or the code is rate_limit, which waits 60 s.
    const Clock::Duration delay =
        stored ? *stored
        : text.ends_with("rate_limit")
            ? Clock::Duration(kRateLimitWait)
            : Clock::Duration(std::chrono::seconds(1u << result.entry.attempt));
    Entry again = result.entry;
    ++again.attempt;
    again.ready = clock_.now() + delay;
    // The requeued job goes to the back of waiting_ behind jobs not yet tried.
    waiting_.push_back(again);
    return;
  }

  samples_.push_back(result.queue_ms);
  ++progress_.failed;
  progress_.error = text;
  const bool may_hold_credit =
      ends_with_any(text, kQueueAgainCodes) || ends_with_any(text, kKeepReservedCodes);
  // For example, "Job Scan failed: stopped" keeps the reservation only while the store may still
  // hold a pending operation for the job. A code in neither list always frees it.
  if (!may_hold_credit || !may_be_pending(job)) reserved_.erase(job);
  if (ends_with_any(text, kStoppingCodes)) progress_.stopped = true;
}

void Scheduler::emit(const Progress& progress) {
  progress_sink_.emit(kProgressEvent, progress.to_json());
}

// Stops the run when no worker is running and no waiting job can settle the reservations that
// remain.
void Scheduler::check_pending_accounting() {
  if (progress_.stopped || !workers_.empty() || reserved_.empty()) return;
  const bool settled_later = std::ranges::any_of(
      waiting_, [&](const Entry& entry) { return reserved_.contains(entry.job_id); });
  if (settled_later) return;
  // The service may hold credits for operations whose outcome this run does not know.
  progress_.error = std::string(kPendingAccounting);
  progress_.stopped = true;
}

}  // namespace

Result<Progress> run_with_api(job_reviews::PipelineApi& api, job_reviews::ScanApiClient& client,
                              const RunInput& input, std::size_t concurrency,
                              std::optional<std::uint64_t> credit_limit, EventSink& collection_sink,
                              EventSink& progress_sink, const Dependencies& dependencies) {
  // Checked before the store or the service is contacted.
  if (input.addresses.size() > kMaxAddresses) {
    return std::unexpected(std::string(kTooManyAddresses));
  }
  {
    auto reviews = job_reviews::JobReviews::open_in(input.data_folder);
    if (!reviews) return std::unexpected(std::move(reviews.error()));
    auto consent = reviews->consent();
    if (!consent) return std::unexpected(std::move(consent.error()));
    if (!*consent) return std::unexpected(std::string(kConsentMissing));
  }
  auto balance = api.balance(input.credential);
  if (!balance) return std::unexpected(std::move(balance.error()));

  // For example, 10 addresses with a balance of 4 and a credit limit of 3 give a budget of 3.
  std::uint64_t budget = std::min<std::uint64_t>(input.addresses.size(), *balance);
  if (credit_limit) budget = std::min(budget, *credit_limit);

  // Only resource exhaustion throws here; jobs may have been sent, so recovery is the way on.
  return base::guarded(kWorkerStoppedUnexpectedly, [&] {
    // Concurrency is clamped to the range 1 to 16 whatever the caller passes.
    Scheduler scheduler(api, client, input,
                        std::clamp<std::size_t>(concurrency, 1, kMaxConcurrency),
                        static_cast<std::size_t>(budget), progress_sink, dependencies);
    return scheduler.run(collection_sink);
  });
}

Result<Progress> run(job_reviews::ScanApiClient& client, const RunInput& input,
                     std::uint64_t credit_limit, EventSink& collection_sink,
                     EventSink& progress_sink, const Dependencies& dependencies) {
  // An invalid setting stops the run before any service call.
  auto configured = concurrency();
  if (!configured) return std::unexpected(std::move(configured.error()));
  job_reviews::ClientPipelineApi api(client);
  return run_with_api(api, client, input, *configured, credit_limit, collection_sink, progress_sink,
                      dependencies);
}

}  // namespace qep::scan_pipeline
