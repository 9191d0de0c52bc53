// What opening the local database and saving one job cost, next to a bare SQLite open and close
// of the same file on this machine; then the saved-jobs and saved-reviews answers at scale next
// to a bare-SQLite program writing the same bytes (answer_bench.cpp), one JSON line per measure.
//
//   qep-store-bench [google benchmark flags]
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "answer_bench.hpp"
#include "desktop_store.hpp"

namespace {

namespace fs = std::filesystem;
using qep::desktop_store::CompleteJob;
using qep::desktop_store::DesktopStore;

fs::path g_folder;

void BM_BareOpenClose(benchmark::State& state) {
  const std::string file = (g_folder / "qep.sqlite3").string();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(
        file.c_str(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
        nullptr);
    if (rc != SQLITE_OK) state.SkipWithError("sqlite3_open_v2 failed");
    sqlite3_close(db);
  }
}

void BM_OpenUpToDate(benchmark::State& state) {
  for (auto _ : state) {
    auto store = DesktopStore::open_in(g_folder);
    if (!store) state.SkipWithError(store.error().c_str());
  }
}

void BM_SaveOneJob(benchmark::State& state) {
  auto store = DesktopStore::open_in(g_folder);
  if (!store) {
    state.SkipWithError(store.error().c_str());
    return;
  }
  CompleteJob job;
  job.source = "seek";
  job.title = "Platform Engineer";
  job.company = "Acme";
  job.description = std::string(4000, 'd');
  // Kept across invocations: the estimation passes and repetitions reuse this database, and
  // an id saved before would time a refused duplicate instead of a save.
  static long next = 0;
  for (auto _ : state) {
    const std::string id = std::to_string(++next);
    job.external_id = id;
    job.canonical_url = "https://www.seek.com.au/job/" + id;
    auto outcome = store->insert_complete_job_classified(job);
    if (!outcome) state.SkipWithError(outcome.error().c_str());
  }
}

// Keeps the console output and remembers the mean real time of each benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }
  const std::map<std::string, double>& times() const { return times_; }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (fs::temp_directory_path() / "qep-store-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  g_folder = pattern;
  // Bring the database up to date once, so every measured open finds it current.
  if (auto store = DesktopStore::open_in(g_folder); !store) {
    std::fprintf(stderr, "%s\n", store.error().c_str());
    return 1;
  }

  benchmark::RegisterBenchmark("BM_BareOpenClose", BM_BareOpenClose)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_OpenUpToDate", BM_OpenUpToDate)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_SaveOneJob", BM_SaveOneJob)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto& times = reporter.times();
  const auto bare = times.find("BM_BareOpenClose");
  if (bare != times.end() && bare->second > 0) {
    std::printf("\nbare sqlite3_open_v2 + close: %.1f us\n", bare->second);
    for (const auto& [name, label] : {std::pair{"BM_OpenUpToDate", "open up-to-date database"},
                                      std::pair{"BM_SaveOneJob", "save one job"}}) {
      if (auto it = times.find(name); it != times.end()) {
        std::printf("%s: %.1f us = %.1f x bare open\n", label, it->second,
                    it->second / bare->second);
      }
    }
  }
  const bool answered = qep::bench::run_answer_measures(g_folder / "answers");
  std::error_code ec;
  fs::remove_all(g_folder, ec);
  return answered ? 0 : 1;
}
