// The threads of tasks and blocking jobs: taken again while they wait, grown for bodies that run
// at the same time, and let go when stopped.
#include "qep/host/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace qep::host {
namespace {

using namespace std::chrono_literals;
using ThreadId = std::thread::id;

// Long enough that no waiting thread ends on its own while a test looks at it.
constexpr auto kForever = 24h;
// Threads reach the state a test waits for at once; only a fault takes this long.
constexpr auto kFault = 60s;

// Runs `body` on `threads` and hands back the id of the thread that ran it, once it has.
template <class Body>
std::future<ThreadId> run_on(TaskThreads& threads, Body body) {
  auto done = std::make_shared<std::promise<ThreadId>>();
  auto id = done->get_future();
  EXPECT_TRUE(threads.run([done, body]() mutable {
    body();
    done->set_value(std::this_thread::get_id());
  }));
  return id;
}

// Runs `count` bodies that only end once all of them run at the same time; their threads.
std::vector<ThreadId> run_together(TaskThreads& threads, std::size_t count) {
  auto all_running = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(count));
  std::vector<std::future<ThreadId>> ids;
  for (std::size_t i = 0; i < count; ++i) {
    ids.push_back(run_on(threads, [all_running] { all_running->arrive_and_wait(); }));
  }
  std::vector<ThreadId> out;
  for (auto& id : ids) out.push_back(id.get());
  return out;
}

TEST(HostTaskThreads, AThreadThatFinishedIsTakenAgain) {
  TaskThreads threads(kForever, 4);
  const ThreadId first = run_on(threads, [] {}).get();
  ASSERT_TRUE(threads.wait_until(1, 1, kFault));
  EXPECT_EQ(run_on(threads, [] {}).get(), first);
  ASSERT_TRUE(threads.wait_until(1, 1, kFault));
  EXPECT_EQ(threads.threads(), 1u);
}

TEST(HostTaskThreads, ASlowBodyNeverHoldsBackAnother) {
  // The first body waits for the second: queued behind it, the second would never run.
  TaskThreads threads(kForever, 4);
  std::promise<void> second_ran;
  auto slow = run_on(threads, [ran = second_ran.get_future().share()] { ran.wait(); });
  run_on(threads, [&] { second_ran.set_value(); }).get();
  slow.get();

  // Bodies that all wait for each other run at once, on as many threads as it takes, and later
  // bodies find those threads waiting and start on them without a new one.
  TaskThreads more(kForever, 8);
  const auto first = run_together(more, 6);
  ASSERT_TRUE(more.wait_until(6, 6, kFault));
  const auto again = run_together(more, 6);
  ASSERT_TRUE(more.wait_until(6, 6, kFault));
  EXPECT_EQ(std::set<ThreadId>(first.begin(), first.end()).size(), 6u);
  EXPECT_EQ(std::set<ThreadId>(again.begin(), again.end()),
            std::set<ThreadId>(first.begin(), first.end()));
}

TEST(HostTaskThreads, WaitingThreadsAreFewAndEndAfterTheirWhile) {
  TaskThreads few(kForever, 2);
  (void)run_together(few, 5);
  ASSERT_TRUE(few.wait_until(2, 2, kFault));  // the three beyond the limit have ended

  TaskThreads brief(0ms, 4);
  run_on(brief, [] {}).get();
  ASSERT_TRUE(brief.wait_until(0, 0, kFault));
}

TEST(HostTaskThreads, StopLetsWaitingThreadsGoWithoutWaitingForRunningBodies) {
  TaskThreads threads(kForever, 4);
  (void)run_together(threads, 2);
  ASSERT_TRUE(threads.wait_until(2, 2, kFault));
  std::promise<void> release;
  auto busy = run_on(threads, [released = release.get_future().share()] { released.wait(); });
  ASSERT_TRUE(threads.wait_until(2, 1, kFault));

  threads.stop();  // returns although a body still runs
  EXPECT_EQ(threads.idle(), 0u);
  EXPECT_EQ(threads.threads(), 1u);

  // After the stop a body still runs at once, on a thread that ends with it.
  std::promise<void> later_ran;
  run_on(threads, [&] { later_ran.set_value(); }).get();
  release.set_value();
  busy.get();
  ASSERT_TRUE(threads.wait_until(0, 0, kFault));
}

TEST(HostTaskThreads, TasksAndBlockingJobsOfTheProcessShareItsThreads) {
  auto ran = std::make_shared<std::promise<ThreadId>>();
  spawn_task([ran] { ran->set_value(std::this_thread::get_id()); });
  const ThreadId task = ran->get_future().get();
  ASSERT_TRUE(task_threads().wait_until(1, 1, kFault));
  auto job = spawn_blocking([] { return std::this_thread::get_id(); });
  EXPECT_EQ(*job.join(), task);
}

}  // namespace
}  // namespace qep::host
