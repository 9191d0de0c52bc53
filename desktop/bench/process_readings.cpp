// The window's processes as qep-window-bench reads them from /proc: memory (PSS) and CPU time.
#include "process_readings.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "qep/testing/process_tree.hpp"

namespace qep::bench {

namespace {

// The browser helper's process name ("qep-node", beside the program).
constexpr const char* kHelperProcess = "qep-node";
// WebKit's web and network processes, as the kernel keeps their names (15 characters at most).
constexpr const char* kWebProcess = "WebKitWebProces";
constexpr const char* kNetworkProcess = "WebKitNetworkPr";

// The whole of a /proc file of `pid`; none where the process ended before or while it was read
// (the read then fails with ESRCH). The stream catches what the file buffer throws then.
std::optional<std::string> proc_file(int pid, const char* file) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
  std::ostringstream text;
  if (!in.is_open() || !(text << in.rdbuf())) return std::nullopt;
  return text.str();
}

std::optional<std::string> process_name(int pid) {
  auto name = proc_file(pid, "comm");
  while (name && !name->empty() && name->back() == '\n') name->pop_back();
  return name;
}

std::optional<long> pss_kib(int pid) {
  const auto rollup = proc_file(pid, "smaps_rollup");
  if (!rollup) return std::nullopt;
  long kib = 0;
  std::istringstream lines(*rollup);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Pss:")) kib += std::atol(line.c_str() + 4);
  }
  return kib;
}

// PSS by process name of the processes of this tree that `counts` takes.
template <typename Counts>
std::map<std::string, long> pss_of(Counts counts) {
  const auto tree = qep::testing::this_process_tree(qep::testing::all_processes());
  std::map<std::string, long> pss;
  for (int pid : tree) {
    const auto name = process_name(pid);
    if (!name || !counts(pid, *name)) continue;
    if (const auto kib = pss_kib(pid)) pss[*name] += *kib;
  }
  return pss;
}

}  // namespace

std::map<std::string, long> tree_pss() {
  return pss_of([](int, const std::string& name) { return name != kHelperProcess; });
}

std::map<std::string, long> window_pss() {
  const int self = static_cast<int>(getpid());
  return pss_of([self](int pid, const std::string& name) {
    return pid == self || name == kWebProcess || name == kNetworkProcess;
  });
}

long total(const std::map<std::string, long>& pss) {
  long sum = 0;
  for (const auto& [name, kib] : pss) sum += kib;
  return sum;
}

std::map<std::string, double> tree_cpu_seconds() {
  const auto tree = qep::testing::this_process_tree(qep::testing::all_processes());
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::map<std::string, double> seconds;
  for (int pid : tree) {
    const auto read = proc_file(pid, "stat");
    if (!read) continue;
    const std::string& stat = *read;
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After the name: state, then fields 4 to 13, then utime and stime (fields 14 and 15).
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    for (int at = 3; at <= 13; ++at) rest >> field;
    long user = 0;
    long system = 0;
    rest >> user >> system;
    const std::string name = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
    seconds[name] += static_cast<double>(user + system) / ticks;
  }
  return seconds;
}

PeakMemory::PeakMemory(std::chrono::milliseconds every, Reading read)
    : every_(every), read_(read), thread_([this] { sample(); }) {}

PeakMemory::~PeakMemory() {
  stop();
}

nlohmann::json PeakMemory::stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return {{"kib", total(peak_)}, {"byProcess", peak_}, {"samples", samples_}};
}

void PeakMemory::sample() {
  while (running_) {
    auto now = read_();
    {
      std::lock_guard lock(mutex_);
      ++samples_;
      if (total(now) > total(peak_)) peak_ = std::move(now);
    }
    std::this_thread::sleep_for(every_);
  }
}

}  // namespace qep::bench
