// The processes below this one as read from /proc: a child that has ended and waits to be reaped
// is listed under this one, not alive, with the CPU time it used; once reaped, its files read as
// none and it is left out, as one that ends while it is read is.
#include "qep/testing/process_tree.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qep::testing {
namespace {

// What the spin below writes to, so that it is not left out.
volatile long g_sink = 0;

long ms(timeval time) {
  return time.tv_sec * 1000 + time.tv_usec / 1000;
}

// Spins until this process has used 100 ms of CPU time in the kernel and 100 ms of its own, then
// ends: both halves of its CPU time count.
[[noreturn]] void spin_then_end() {
  rusage used{};
  while (getrusage(RUSAGE_SELF, &used) == 0 && ms(used.ru_stime) < 100) {
    for (int call = 0; call < 1000; ++call) getppid();
  }
  while (getrusage(RUSAGE_SELF, &used) == 0 && ms(used.ru_utime) < 100) {
    for (long step = 0; step < 100000; ++step) g_sink = step;
  }
  _exit(0);
}

TEST(ProcessTree, AnEndedChildIsListedNotAliveWithItsCpuTimeAndIsGoneOnceReaped) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) spin_then_end();
  // Until it has ended, without reaping it.
  siginfo_t ended{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT), 0);

  const auto all = all_processes();
  ASSERT_TRUE(all.contains(child));
  EXPECT_EQ(all.at(child).parent, getpid());
  EXPECT_FALSE(all.at(child).alive);
  ASSERT_TRUE(all.contains(getpid()));
  EXPECT_TRUE(all.at(getpid()).alive);
  EXPECT_TRUE(this_process_tree(all).contains(child));

  rusage used{};
  int status = 0;
  ASSERT_EQ(wait4(child, &status, 0, &used), child);
  // The kernel's own count of what it used, in clock ticks as /proc gives them.
  const long ticks = (ms(used.ru_utime) + ms(used.ru_stime)) * sysconf(_SC_CLK_TCK) / 1000;
  EXPECT_GE(ticks, sysconf(_SC_CLK_TCK) / 5);
  EXPECT_NEAR(all.at(child).cpu_ticks, ticks, 2);
  EXPECT_EQ(proc_file(child, "stat"), std::nullopt);
  EXPECT_FALSE(all_processes().contains(child));
  EXPECT_NE(proc_file(getpid(), "stat"), std::nullopt);
}

}  // namespace
}  // namespace qep::testing
