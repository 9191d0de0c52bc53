#pragma once
// The processes below this one, read from /proc: for the window's probes and bench, whose engine
// starts its web and network processes itself (through a sandbox launcher, if any).
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace qep::testing {

struct ProcessEntry {
  int parent = 0;
  // As the kernel keeps it: at most 15 characters ("WebKitWebProces").
  std::string name;
  // False for a process that has ended and waits to be reaped.
  bool alive = false;
};

// Every process of the machine, by pid, from /proc/<pid>/stat: "pid (name) state ppid ...". The
// name may hold spaces and brackets, so the fields are read after its last closing bracket.
[[nodiscard]] inline std::map<int, ProcessEntry> all_processes() {
  std::map<int, ProcessEntry> all;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return all;
  while (const dirent* entry = readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    // A process that ends while it is read fails the read (ESRCH): the stream catches what the
    // file buffer throws then, where reading through iterators would not, and it is left out.
    std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
    std::ostringstream read;
    if (!(read << in.rdbuf())) continue;
    const std::string stat = read.str();
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) {
      continue;
    }
    ProcessEntry process;
    process.name = stat.substr(open + 1, close - open - 1);
    const char state = stat[close + 2];
    process.alive = state != 'Z' && state != 'X';
    process.parent = std::atoi(stat.c_str() + close + 4);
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
