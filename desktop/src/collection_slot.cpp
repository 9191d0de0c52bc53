#include "collection_slot.hpp"

#include <exception>

#include "qep/base/guarded.hpp"
#include "source_throttle.hpp"

namespace qep::collection_slot {

namespace {
// Only for standard error.
constexpr std::string_view kEndNotTold = "QEP could not tell that an earlier page's work ended.";
}  // namespace

CollectionSlot::Guard::Guard(Record& record)
    : record_(record), lock_(record.mutex), exceptions_(std::uncaught_exceptions()) {}

CollectionSlot::Guard::~Guard() {
  if (std::uncaught_exceptions() > exceptions_) record_.broken = true;
}

CollectionSlot::CollectionSlot() : record_(std::make_shared<Record>()) {}

CollectionSlot CollectionSlot::owned_by(Owner owner) const {
  CollectionSlot handle = *this;
  handle.owner_ = owner;
  handle.stops_with_owner_ = true;
  return handle;
}

CollectionSlot CollectionSlot::started_by(Owner owner) const {
  CollectionSlot handle = *this;
  handle.owner_ = owner;
  handle.stops_with_owner_ = false;
  return handle;
}

CollectionSlot CollectionSlot::telling_end(EndedHook ended) const {
  CollectionSlot handle = *this;
  handle.ended_ = std::make_shared<const EndedHook>(std::move(ended));
  return handle;
}

Result<CollectionPermit> CollectionSlot::acquire() const {
  // A failure inside marks the slot broken on the way out (the guard sees it unwinding).
  return base::guarded(kStateUnavailable, [&]() -> Result<CollectionPermit> {
    Guard guard(*record_);
    if (record_->broken) return std::unexpected(std::string(kStateUnavailable));
    if (record_->current) return std::unexpected(std::string(kAlreadyCollecting));
    // An owner that went while its call was on its way still takes the slot, stopped.
    auto flag =
        std::make_shared<std::atomic<bool>>(stops_with_owner_ && record_->gone.contains(owner_));
    // Registered under the slot's lock: the slot's lock comes before the pacing's.
    source_throttle::register_stop(flag);
    record_->current = flag;
    record_->current_owner = owner_;
    record_->current_stops_with_owner = stops_with_owner_;
    return CollectionPermit(record_, std::move(flag), owner_, ended_);
  });
}

Result<void> CollectionSlot::cancel() const {
  std::lock_guard lock(record_->mutex);
  if (record_->broken || !record_->current) {
    return std::unexpected(std::string(kNoActiveCollection));
  }
  record_->current->store(true, std::memory_order_seq_cst);
  return {};
}

void CollectionSlot::owner_gone(Owner owner) const {
  if (owner == kNoOwner) return;
  // Remembering the owner may fail (out of memory); that breaks the slot like any failure here.
  (void)base::guarded(kStateUnavailable, [&] {
    Guard guard(*record_);
    if (record_->broken) return;
    if (record_->current && record_->current_owner == owner && record_->current_stops_with_owner) {
      record_->current->store(true, std::memory_order_seq_cst);
    }
    record_->gone.insert(owner);
  });
}

bool CollectionSlot::busy() const {
  std::lock_guard lock(record_->mutex);
  return !record_->broken && record_->current != nullptr;
}

bool CollectionSlot::broken() const {
  std::lock_guard lock(record_->mutex);
  return record_->broken;
}

CollectionPermit& CollectionPermit::operator=(CollectionPermit&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::move(other.slot_);
    stop_ = std::move(other.stop_);
    owner_ = other.owner_;
    ended_ = std::move(other.ended_);
  }
  return *this;
}

CollectionPermit::~CollectionPermit() {
  release();
}

void CollectionPermit::release() noexcept {
  if (!slot_) return;  // moved from
  bool owner_went = false;
  {
    std::lock_guard lock(slot_->mutex);
    if (!slot_->broken && slot_->current == stop_) slot_->current.reset();
    // Read under the same hold as the slot is freed: an owner_gone() either came before (told
    // here) or finds the slot empty (nothing of this owner left running to tell of).
    owner_went = owner_ != kNoOwner && slot_->gone.contains(owner_);
  }
  slot_.reset();
  stop_.reset();
  const auto ended = std::move(ended_);
  if (owner_went && ended && *ended) {
    (void)base::guarded(kEndNotTold, [&] { (*ended)(owner_); });
  }
}

}  // namespace qep::collection_slot
