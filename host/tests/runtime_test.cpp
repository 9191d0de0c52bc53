// Tasks and blocking jobs start at once, each on a thread of its own, whatever else runs.
#include "qep/host/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace qep::host {
namespace {

using ThreadId = std::thread::id;

TEST(HostRuntime, ASlowTaskNeverHoldsBackAnother) {
  // The first task waits for the second: queued behind it, the second would never run.
  auto second_ran = std::make_shared<std::promise<void>>();
  auto first_done = std::make_shared<std::promise<void>>();
  auto first_ended = first_done->get_future();
  spawn_task([ran = second_ran->get_future().share(), first_done] {
    ran.wait();
    first_done->set_value();
  });
  spawn_task([second_ran] { second_ran->set_value(); });
  first_ended.get();
}

TEST(HostRuntime, TasksAndBlockingJobsThatWaitForEachOtherAllRunAtOnce) {
  constexpr int kBodies = 6;
  auto all_running = std::make_shared<std::latch>(2 * kBodies);
  std::vector<std::future<ThreadId>> tasks;
  std::vector<BlockingJob<ThreadId>> jobs;
  for (int i = 0; i < kBodies; ++i) {
    auto ran = std::make_shared<std::promise<ThreadId>>();
    tasks.push_back(ran->get_future());
    spawn_task([all_running, ran] {
      all_running->arrive_and_wait();
      ran->set_value(std::this_thread::get_id());
    });
    jobs.push_back(spawn_blocking([all_running] {
      all_running->arrive_and_wait();
      return std::this_thread::get_id();
    }));
  }
  std::set<ThreadId> threads;
  for (auto& task : tasks) threads.insert(task.get());
  for (auto& job : jobs) threads.insert(*job.join());
  EXPECT_EQ(threads.size(), 2u * kBodies);
}

}  // namespace
}  // namespace qep::host
