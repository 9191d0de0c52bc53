// The window's processes as qep-window-bench reads them from /proc: memory (PSS) and CPU time.
#include "process_readings.hpp"

#include <unistd.h>

#include <cstdlib>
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

// Sums every line that starts with "Pss:"; "Pss_Anon:" and the other lines that follow it don't
// match. atol reads the number after the label and stops at " kB". The result is nothing when the
// file cannot be read, for example when the process has ended.
std::optional<long> pss_kib(int pid) {
  const auto rollup = qep::testing::proc_file(pid, "smaps_rollup");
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
  // One snapshot serves both the tree and the names, so every pid looked up comes from the same
  // reading.
  const auto all = qep::testing::all_processes();
  std::map<std::string, long> pss;
  for (int pid : qep::testing::this_process_tree(all)) {
    const std::string& name = all.at(pid).name;
    if (!counts(pid, name)) continue;
    // Processes that share a name are added together, for example several WebKit web processes.
    if (const auto kib = pss_kib(pid)) pss[name] += *kib;
  }
  return pss;
}

}  // namespace

std::map<std::string, long> tree_pss() {
  return pss_of([](int, const std::string& name) { return name != kHelperProcess; });
}

std::map<std::string, long> window_pss() {
  // This process is matched by its pid, so the UI is counted whatever its name.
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
  const auto all = qep::testing::all_processes();
  // For example, 250 ticks at 100 ticks a second give 2.5 s.
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::map<std::string, double> seconds;
  for (int pid : qep::testing::this_process_tree(all)) {
    const auto& process = all.at(pid);
    seconds[process.name] += static_cast<double>(process.cpu_ticks) / ticks;
  }
  return seconds;
}

// thread_ is declared last, so every field that sample uses is built before the thread starts.
PeakMemory::PeakMemory(std::chrono::milliseconds every, Reading read)
    : every_(every), read_(read), thread_([this] { sample(); }) {}

PeakMemory::~PeakMemory() {
  stop();
}

nlohmann::json PeakMemory::stop() {
  // The sampler notices this only after its current sleep, so stop can wait up to `every`. A
  // second stop finds no thread to join and returns the same peak.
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
      // The whole map of the peak reading is kept, chosen by its total; the first reading with a
      // total above zero replaces the empty start.
      if (total(now) > total(peak_)) peak_ = std::move(now);
    }
    std::this_thread::sleep_for(every_);
  }
}

}  // namespace qep::bench
