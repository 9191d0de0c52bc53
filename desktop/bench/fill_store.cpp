// qep-fill-store: makes a data folder at the scale users reach, for benchmarks and trying the
// window by hand (XDG_DATA_HOME=<parent> build/bin/qep-desktop).
//
//   qep-fill-store DATA-FOLDER [JOBS [REVIEWS]]    (default 10000 jobs, 1000 reviews)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "large_store.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: qep-fill-store DATA-FOLDER [JOBS [REVIEWS]]\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  if (std::filesystem::exists(folder / "qep.sqlite3")) {
    std::fprintf(stderr, "qep-fill-store: %s already holds a database\n", argv[1]);
    return 1;
  }
  const int jobs = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int reviews = argc > 3 ? std::atoi(argv[3]) : 1000;
  auto filled = qep::bench::fill_large_store(folder, jobs, reviews);
  if (!filled) {
    std::fprintf(stderr, "qep-fill-store: %s\n", filled.error().c_str());
    return 1;
  }
  std::printf("{\"jobs\":%d,\"reviews\":%d,\"evidenceId\":%lld}\n", jobs, reviews,
              static_cast<long long>(*filled));
  return 0;
}
