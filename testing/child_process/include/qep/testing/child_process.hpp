#pragma once
// Runs a program as a child for tests that start whole programs (a window under Xvfb, a tool
// that fills a data folder): in a process group of its own, with the environment given, killed
// with its whole group when it overruns its time.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace qep::testing {

// This process's environment less the entries whose names `drop` starts (each "NAME=" or a
// prefix such as "QEP_"), with `add` after it.
inline std::vector<std::string> environment_with(const std::vector<std::string_view>& drop,
                                                 const std::vector<std::string>& add) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool dropped = false;
    for (const auto prefix : drop) dropped = dropped || text.starts_with(prefix);
    if (!dropped) env.emplace_back(text);
  }
  env.insert(env.end(), add.begin(), add.end());
  return env;
}

// Runs argv (argv[0] is a path) in `cwd`; answers its exit status, 128 + the signal that ended
// it, -1 when it overran `limit` (its group is killed then) or -2 when it could not start.
inline int run_with_limit(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::filesystem::path& cwd, std::chrono::seconds limit) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return -2;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace qep::testing
