#pragma once
// The application-wide single-operation slot: at most one long operation (search, collection,
// scan, recovery, cover letter, clean-up) runs at a time, and it carries that operation's stop
// flag so the user can cancel it.
//
// An exception escaping while the slot's lock is held breaks the slot for the rest of the
// process: taking it then fails with kStateUnavailable, and cancelling or releasing do nothing.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "qep/base/result.hpp"

namespace qep::collection_slot {

inline constexpr std::string_view kStateUnavailable =
    "QEP collection state is unavailable. Restart QEP and try again.";
inline constexpr std::string_view kAlreadyCollecting =
    "QEP is already collecting jobs. Wait for the current run to finish.";
inline constexpr std::string_view kNoActiveCollection = "QEP has no active collection to cancel.";

// The running operation's stop flag: false when created, set only by cancel() and owner_gone(),
// never cleared.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Who an operation belongs to, as the shell names it (the page load that started it). An
// operation of kNoOwner belongs to nobody who can go: owner_gone() never stops it.
using Owner = std::uint64_t;
inline constexpr Owner kNoOwner = 0;

// Told that an operation has ended after its owner had gone: called with that owner once the
// operation's permit has freed the slot, on the thread that let the permit go, outside the slot's
// lock. It must not throw.
using EndedHook = std::function<void(Owner)>;

class CollectionPermit;

// A shared handle: copies refer to the same slot. A handle takes the slot on behalf of its owner
// (kNoOwner unless made by owned_by() or started_by()).
class CollectionSlot {
 public:
  CollectionSlot();

  // A handle to the same slot that takes it on behalf of `owner`: owner_gone(owner) stops the
  // operation.
  [[nodiscard]] CollectionSlot owned_by(Owner owner) const;
  // A handle to the same slot that takes it on behalf of `owner` for work that goes on when its
  // owner goes (owner_gone() does not stop it).
  [[nodiscard]] CollectionSlot started_by(Owner owner) const;
  // The same handle, whose permits call `ended` when they are let go after their owner has gone
  // (whether or not owner_gone() stopped their operation). Nothing is told for kNoOwner.
  [[nodiscard]] CollectionSlot telling_end(EndedHook ended) const;

  // Takes the slot for one operation: a permit holding a fresh stop flag (already registered
  // with the job-board pacing), or kStateUnavailable / kAlreadyCollecting. An owner that has
  // gone already gets its permit with the flag set, so its operation stops at its first check.
  [[nodiscard]] Result<CollectionPermit> acquire() const;

  // Sets the running operation's stop flag; kNoActiveCollection when nothing runs or the slot
  // is broken. The slot stays taken until the operation's permit is released.
  [[nodiscard]] Result<void> cancel() const;

  // `owner` has gone: the operation it runs now is stopped as cancel() stops it, and so is every
  // operation it takes from now on (those taken through started_by() excepted). Both happen under
  // the slot's lock, so an operation taken just before or just after this call is stopped either
  // way, and its permit tells its end either way. Nothing happens for kNoOwner or a broken slot.
  void owner_gone(Owner owner) const;

  bool busy() const;    // an operation holds the slot
  bool broken() const;  // an earlier holder of the lock failed while holding it

  // Runs `body(current flag)` while holding the slot's lock, as the slot's own steps do. Tests
  // use it to stage states; an exception from `body` marks the slot broken and is passed on.
  template <class F>
  void with_lock(F&& body) const {
    Guard guard(*record_);
    body(record_->current);
  }

 private:
  friend class CollectionPermit;
  struct Record {
    std::mutex mutex;
    bool broken = false;
    StopFlag current;  // empty: no operation runs
    Owner current_owner = kNoOwner;
    bool current_stops_with_owner = false;
    // One entry per page load that has been replaced: a few per session.
    std::unordered_set<Owner> gone;
  };
  // Holds the lock; marks the slot broken when an exception leaves the scope it guards.
  class Guard {
   public:
    explicit Guard(Record& record);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    Record& record_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  std::shared_ptr<Record> record_;
  Owner owner_ = kNoOwner;
  bool stops_with_owner_ = false;
  std::shared_ptr<const EndedHook> ended_;
};

// The token of a taken slot. Move-only; releasing it (destruction) empties the slot only when
// the slot still holds this permit's own flag (compared by identity), and tells the operation's
// end when its owner has gone by then.
class CollectionPermit {
 public:
  CollectionPermit(CollectionPermit&&) noexcept = default;
  CollectionPermit& operator=(CollectionPermit&& other) noexcept;
  CollectionPermit(const CollectionPermit&) = delete;
  CollectionPermit& operator=(const CollectionPermit&) = delete;
  ~CollectionPermit();

  // The operation's stop flag, to hand to its work.
  const StopFlag& stop() const { return stop_; }
  bool stop_requested() const { return stop_ && stop_->load(); }

 private:
  friend class CollectionSlot;
  CollectionPermit(std::shared_ptr<CollectionSlot::Record> slot, StopFlag stop, Owner owner,
                   std::shared_ptr<const EndedHook> ended)
      : slot_(std::move(slot)), stop_(std::move(stop)), owner_(owner), ended_(std::move(ended)) {}
  void release() noexcept;

  std::shared_ptr<CollectionSlot::Record> slot_;
  StopFlag stop_;
  Owner owner_ = kNoOwner;
  std::shared_ptr<const EndedHook> ended_;
};

}  // namespace qep::collection_slot
