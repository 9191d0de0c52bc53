/*
 * Tests BoundedChannel for first-in first-out order, for draining of queued values after close,
 * and for the rule that a capacity of 0 becomes 1. Other cases check that close wakes every thread
 * blocked in send or recv, and a stress run with several producers and consumers compares counts
 * and sums. The blocking cases depend on the jthread destructors joining, so a lost wakeup shows
 * up as a hang rather than a failed expectation.
 */
#include "qep/base/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qep::base {
namespace {

TEST(BoundedChannel, KeepsOrderAndDrainsAfterClose) {
  BoundedChannel<int> channel(3);
  EXPECT_EQ(channel.capacity(), 3u);
  EXPECT_TRUE(channel.send(1));
  EXPECT_TRUE(channel.send(2));
  EXPECT_EQ(channel.size(), 2u);
  channel.close();
  EXPECT_TRUE(channel.closed());
  EXPECT_FALSE(channel.send(3));
  EXPECT_EQ(channel.recv(), 1);
  EXPECT_EQ(channel.try_recv(), 2);
  // Values queued before close are still handed out by recv and try_recv; only once the queue is
  // empty do they return nullopt, even with an hour's timeout.
  EXPECT_EQ(channel.recv(), std::nullopt);
  EXPECT_EQ(channel.recv_for(std::chrono::hours(1)), std::nullopt);
}

TEST(BoundedChannel, EmptyOpenChannelTimesOutWithoutClosing) {
  BoundedChannel<int> channel(0);  // capacity 0 means 1
  EXPECT_EQ(channel.capacity(), 1u);
  EXPECT_EQ(channel.try_recv(), std::nullopt);
  EXPECT_EQ(channel.recv_for(std::chrono::milliseconds(1)), std::nullopt);
  EXPECT_FALSE(channel.closed());
}

// A short pause makes it likely that the other threads are already blocked when the channel
// closes; the outcome must be the same either way.
void let_threads_block() {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST(BoundedChannel, CloseWakesBlockedSenders) {
  BoundedChannel<int> channel(1);
  // Filling the single slot first makes each of the three senders block on a full channel.
  ASSERT_TRUE(channel.send(0));
  std::atomic<int> refused{0};
  std::vector<std::jthread> senders;
  for (int i = 0; i < 3; ++i)
    senders.emplace_back([&, i] {
      if (!channel.send(i + 1)) ++refused;
    });
  let_threads_block();
  channel.close();  // from the receiving side
  senders.clear();  // joins: every sender returned
  EXPECT_EQ(refused.load(), 3);
  // The refused values never entered the channel, so only the value sent before close is left.
  EXPECT_EQ(channel.recv(), 0);
  EXPECT_EQ(channel.recv(), std::nullopt);
}

TEST(BoundedChannel, CloseWakesBlockedReceivers) {
  BoundedChannel<int> channel(2);
  std::atomic<int> empty{0};
  std::vector<std::jthread> receivers;
  for (int i = 0; i < 3; ++i)
    receivers.emplace_back([&] {
      if (!channel.recv().has_value()) ++empty;
    });
  let_threads_block();
  channel.close();  // from the sending side
  receivers.clear();
  EXPECT_EQ(empty.load(), 3);
}

TEST(BoundedChannel, ManyProducersAndConsumersLoseNothing) {
  BoundedChannel<int> channel(2);
  constexpr int kProducers = 4;
  constexpr int kEach = 2000;
  std::atomic<long> sum{0};
  std::atomic<int> count{0};
  {
    std::vector<std::jthread> consumers;
    for (int c = 0; c < 3; ++c)
      consumers.emplace_back([&] {
        while (auto v = channel.recv()) {
          sum += *v;
          ++count;
        }
      });
    {
      std::vector<std::jthread> producers;
      for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&] {
          // Capacity 2 shared by four producers makes senders block often, which exercises the
          // wakeups under contention.
          for (int i = 1; i <= kEach; ++i) ASSERT_TRUE(channel.send(i));
        });
    }
    // The inner scope has already joined every producer, so close cannot refuse a send; leaving
    // the outer scope then joins the consumers once they drain the queue and see nullopt.
    channel.close();
  }
  EXPECT_EQ(count.load(), kProducers * kEach);
  // Each producer sends 1..2000, which sums to 2000 * 2001 / 2 = 2001000; four producers give
  // 8004000.
  EXPECT_EQ(sum.load(), static_cast<long>(kProducers) * kEach * (kEach + 1) / 2);
}

}  // namespace
}  // namespace qep::base
