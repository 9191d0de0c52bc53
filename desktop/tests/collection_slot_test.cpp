#include "collection_slot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "source_throttle.hpp"

namespace qep::collection_slot {
namespace {

TEST(CollectionSlot, SixtyFourSimultaneousAcquiresGiveExactlyOnePermit) {
  CollectionSlot slot;
  constexpr int kThreads = 64;
  std::barrier start(kThreads);
  std::atomic<int> permits{0};
  std::atomic<int> refused{0};
  std::vector<std::optional<CollectionPermit>> held(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        auto permit = slot.acquire();
        if (permit) {
          ++permits;
          held[i].emplace(std::move(*permit));  // keep it until every thread has tried
        } else if (permit.error() == kAlreadyCollecting) {
          ++refused;
        }
      });
    }
  }
  EXPECT_EQ(permits.load(), 1);
  EXPECT_EQ(refused.load(), kThreads - 1);
  EXPECT_TRUE(slot.busy());
  held.clear();
  EXPECT_FALSE(slot.busy());
}

TEST(CollectionSlot, TakeRefuseReleaseAndTakeAgainWithAFreshFlag) {
  CollectionSlot slot;
  auto first = slot.acquire();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(slot.acquire().error(),
            "QEP is already collecting jobs. Wait for the current run to finish.");
  ASSERT_TRUE(slot.cancel().has_value());
  ASSERT_TRUE(slot.cancel().has_value());  // twice: still fine, flag stays set
  EXPECT_TRUE(first->stop_requested());
  EXPECT_TRUE(slot.busy());  // a cancel does not free the slot
  auto flag = first->stop();
  { auto done = std::move(*first); }
  EXPECT_FALSE(slot.busy());
  EXPECT_EQ(slot.cancel().error(), "QEP has no active collection to cancel.");
  EXPECT_TRUE(flag->load());  // the work may still hold the old, set flag

  auto second = slot.acquire();
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->stop_requested());
  EXPECT_NE(second->stop(), flag);
}

TEST(CollectionSlot, ReleaseComparesTheFlagByIdentity) {
  CollectionSlot slot;
  auto first = slot.acquire();
  ASSERT_TRUE(first.has_value());
  // The slot now holds another operation's flag with the same value (false).
  StopFlag other = std::make_shared<std::atomic<bool>>(false);
  slot.with_lock([&](StopFlag& current) { current = other; });
  { auto released = std::move(*first); }
  EXPECT_TRUE(slot.busy());
  slot.with_lock([&](StopFlag& current) { EXPECT_EQ(current, other); });

  // Releasing into an empty slot leaves it empty; a moved-from permit releases nothing.
  slot.with_lock([](StopFlag& current) { current.reset(); });
  auto second = slot.acquire();
  ASSERT_TRUE(second.has_value());
  auto moved = std::move(*second);
  { auto moved_from = std::move(*second); }
  EXPECT_TRUE(slot.busy());
}

TEST(CollectionSlot, AFailureWhileHoldingTheLockBreaksTheSlot) {
  CollectionSlot slot;
  auto running = slot.owned_by(5).acquire();
  ASSERT_TRUE(running.has_value());
  EXPECT_THROW(slot.with_lock([](StopFlag&) { throw std::runtime_error("failed while holding"); }),
               std::runtime_error);
  EXPECT_TRUE(slot.broken());
  EXPECT_EQ(slot.acquire().error(),
            "QEP collection state is unavailable. Restart QEP and try again.");
  EXPECT_EQ(slot.cancel().error(), "QEP has no active collection to cancel.");
  slot.owner_gone(5);
  EXPECT_FALSE(running->stop_requested());
  { auto released = std::move(*running); }  // releasing changes nothing
  EXPECT_TRUE(slot.broken());
  EXPECT_EQ(slot.acquire().error(), kStateUnavailable);
}

TEST(CollectionSlot, AnOwnerThatGoesStopsItsOperationWhetherItTookTheSlotBeforeOrAfter) {
  CollectionSlot slot;
  // Taken, then its owner goes: stopped, and still holding the slot until its permit goes.
  auto running = slot.owned_by(7).acquire();
  ASSERT_TRUE(running.has_value());
  slot.owner_gone(8);
  slot.owner_gone(kNoOwner);
  EXPECT_FALSE(running->stop_requested());
  slot.owner_gone(7);
  EXPECT_TRUE(running->stop_requested());
  EXPECT_TRUE(source_throttle::stopped());
  EXPECT_EQ(slot.acquire().error(), kAlreadyCollecting);
  running = std::unexpected(std::string());
  EXPECT_FALSE(slot.busy());

  // Its owner gone first: a call of that owner that comes late takes the slot, stopped at once.
  auto late = slot.owned_by(7).acquire();
  ASSERT_TRUE(late.has_value());
  EXPECT_TRUE(late->stop_requested());
  EXPECT_TRUE(source_throttle::stopped());
  late = std::unexpected(std::string());

  // Owners still here, and operations of no owner, run on; cancel still reaches them.
  for (const Owner owner : {kNoOwner, Owner{9}}) {
    auto other = slot.owned_by(owner).acquire();
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(other->stop_requested()) << owner;
    ASSERT_TRUE(slot.cancel().has_value());
    EXPECT_TRUE(other->stop_requested()) << owner;
  }
}

// The owner going and its operation taking the slot, from two threads at once: it ends stopped
// whichever comes first.
TEST(CollectionSlot, AnOwnerGoingWhileItTakesTheSlotEndsStopped) {
  constexpr Owner kRounds = 300;
  for (Owner owner = 1; owner <= kRounds; ++owner) {
    CollectionSlot slot;
    std::barrier start(2);
    std::optional<CollectionPermit> permit;
    {
      std::jthread taker([&] {
        start.arrive_and_wait();
        if (auto taken = slot.owned_by(owner).acquire()) permit.emplace(std::move(*taken));
      });
      std::jthread goer([&] {
        start.arrive_and_wait();
        slot.owner_gone(owner);
      });
    }
    ASSERT_TRUE(permit.has_value());
    ASSERT_TRUE(permit->stop_requested()) << "round " << owner;
  }
}

// What a slot told of ended operations: each owner told, and whether the slot could be taken at
// that moment (so it was told after the slot was freed, outside the slot's lock).
struct EndsTold {
  CollectionSlot slot;
  std::vector<Owner> owners;
  std::vector<bool> free_then;

  CollectionSlot telling(CollectionSlot handle) {
    return handle.telling_end([this](Owner owner) {
      owners.push_back(owner);
      free_then.push_back(slot.acquire().has_value());
    });
  }
};

TEST(CollectionSlot, AnOperationTellsItsEndWhenItsOwnerWentBeforeItEnded) {
  EndsTold told;
  auto& slot = told.slot;
  const auto run = [](Result<CollectionPermit> permit, const std::function<void()>& meanwhile) {
    EXPECT_TRUE(permit.has_value());
    meanwhile();
    const bool stopped = permit && permit->stop_requested();
    permit = std::unexpected(std::string());
    return stopped;
  };
  // Its owner stays, or another goes: nothing is told.
  EXPECT_FALSE(run(told.telling(slot.owned_by(3)).acquire(), [&] { slot.owner_gone(4); }));
  EXPECT_TRUE(told.owners.empty());
  // Its owner goes while it runs: stopped, and told once the permit has gone.
  EXPECT_TRUE(run(told.telling(slot.owned_by(3)).acquire(), [&] {
    slot.owner_gone(3);
    EXPECT_TRUE(told.owners.empty());  // still running
  }));
  EXPECT_EQ(told.owners, (std::vector<Owner>{3}));
  // Work that goes on when its owner goes is not stopped, and its end is told all the same: taken
  // before the owner went, or after.
  EXPECT_FALSE(run(told.telling(slot.started_by(5)).acquire(), [&] { slot.owner_gone(5); }));
  EXPECT_FALSE(run(told.telling(slot.started_by(5)).acquire(), [] {}));
  // A stopped late call of a gone owner ends too; a moved permit tells once.
  EXPECT_TRUE(run(told.telling(slot.owned_by(3)).acquire(), [] {}));
  {
    auto permit = told.telling(slot.started_by(5)).acquire();
    ASSERT_TRUE(permit.has_value());
    auto moved = std::move(*permit);
  }
  EXPECT_EQ(told.owners, (std::vector<Owner>{3, 5, 5, 3, 5}));
  EXPECT_EQ(told.free_then, std::vector<bool>(5, true));
  // No owner is never told; nor is a handle without a hook, nor a refused call.
  EXPECT_FALSE(run(told.telling(slot.owned_by(kNoOwner)).acquire(), [&] {
    slot.owner_gone(kNoOwner);
    EXPECT_EQ(told.telling(slot.owned_by(3)).acquire().error(), kAlreadyCollecting);
  }));
  EXPECT_TRUE(run(slot.owned_by(3).acquire(), [] {}));
  EXPECT_EQ(told.owners.size(), 5u);
  EXPECT_FALSE(slot.busy());
}

TEST(CollectionSlot, ThePacingWatchesTheRunningOperationsFlag) {
  CollectionSlot slot;
  auto permit = slot.acquire();
  ASSERT_TRUE(permit.has_value());
  EXPECT_FALSE(source_throttle::stopped());
  ASSERT_TRUE(slot.cancel().has_value());
  EXPECT_TRUE(source_throttle::stopped());
  { auto released = std::move(*permit); }
  // The pacing holds no strong reference: once the last holder lets go it is not stopped.
  EXPECT_FALSE(source_throttle::stopped());
  auto next = slot.acquire();
  ASSERT_TRUE(next.has_value());
  EXPECT_FALSE(source_throttle::stopped());
}

}  // namespace
}  // namespace qep::collection_slot
