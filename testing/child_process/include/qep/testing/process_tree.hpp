#pragma once
// The processes below this one, read from /proc: for the window's probes and bench, whose engine
// starts its web and network processes itself (through a sandbox launcher, if any). Any of them
// may end while it is read; its files then read as none, never as an error.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace qep::testing {

// The whole of the file at `path`; none where it cannot be opened, is empty, or a read fails part
// way, as a read of /proc/<pid>/... does (ESRCH) once that process has ended: the stream catches
// what the file buffer throws then, where reading through iterators would not.
[[nodiscard]] inline std::optional<std::string> whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (!in.is_open() || !(text << in.rdbuf())) return std::nullopt;
  return text.str();
}

// /proc/<pid>/<file>; none for a process that ended before or while it was read.
[[nodiscard]] inline std::optional<std::string> proc_file(int pid, std::string_view file) {
  return whole_file("/proc/" + std::to_string(pid) + "/" + std::string(file));
}

struct ProcessEntry {
  int parent = 0;
  // As the kernel keeps it: at most 15 characters ("WebKitWebProces").
  std::string name;
  // False for a process that has ended and waits to be reaped.
  bool alive = false;
  // User plus system CPU time so far, in clock ticks (sysconf(_SC_CLK_TCK) a second).
  long cpu_ticks = 0;
};

// Every process of the machine, by pid, from /proc/<pid>/stat: "pid (name) state ppid ...". The
// name may hold spaces and brackets, so the fields are read after its last closing bracket. A
// process that ends while it is read is left out.
[[nodiscard]] inline std::map<int, ProcessEntry> all_processes() {
  std::map<int, ProcessEntry> all;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return all;
  while (const dirent* entry = readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    const auto read = proc_file(pid, "stat");
    if (!read) continue;
    const std::string& stat = *read;
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) {
      continue;
    }
    ProcessEntry process;
    process.name = stat.substr(open + 1, close - open - 1);
    // After the name: state (field 3), ppid (4), fields 5 to 13, then utime and stime (14, 15).
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    rest >> state >> process.parent;
    std::string field;
    for (int at = 5; at <= 13; ++at) rest >> field;
    long user = 0;
    long system = 0;
    rest >> user >> system;
    process.alive = state != 'Z' && state != 'X';
    process.cpu_ticks = user + system;
    all.emplace(pid, std::move(process));
  }
  closedir(proc);
  return all;
}

// This process and every process that descends from it.
[[nodiscard]] inline std::set<int> this_process_tree(const std::map<int, ProcessEntry>& all) {
  std::set<int> tree{static_cast<int>(getpid())};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, process] : all) {
      if (tree.contains(process.parent) && tree.insert(pid).second) grew = true;
    }
  }
  return tree;
}

}  // namespace qep::testing
