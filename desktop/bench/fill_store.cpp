// qep-fill-store: makes a data folder at the scale users reach, for benchmarks and trying the
// window by hand (XDG_DATA_HOME=<parent> build/bin/qep-desktop).
//
//   qep-fill-store DATA-FOLDER [JOBS [REVIEWS]]    (default 10000 jobs, 1000 reviews)
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

#include "large_store.hpp"

namespace {

// A whole count from 0 to 1,000,000, or nothing.
[[nodiscard]] std::optional<int> count(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > 1000000) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  const auto jobs = argc > 2 ? count(argv[2]) : std::optional<int>(10000);
  const auto reviews = argc > 3 ? count(argv[3]) : std::optional<int>(1000);
  // A folder name that looks like an option is a mistyped flag, not a folder to fill.
  if (argc < 2 || argc > 4 || argv[1][0] == '-' || !jobs || !reviews || *reviews > *jobs) {
    std::fprintf(stderr,
                 "usage: qep-fill-store DATA-FOLDER [JOBS [REVIEWS]]  (REVIEWS at most JOBS)\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  if (std::filesystem::exists(folder / "qep.sqlite3")) {
    std::fprintf(stderr, "qep-fill-store: %s already holds a database\n", argv[1]);
    return 1;
  }
  auto filled = qep::bench::fill_large_store(folder, *jobs, *reviews);
  if (!filled) {
    std::fprintf(stderr, "qep-fill-store: %s\n", filled.error().c_str());
    return 1;
  }
  std::printf("{\"jobs\":%d,\"reviews\":%d,\"evidenceId\":%lld}\n", *jobs, *reviews,
              static_cast<long long>(*filled));
  return 0;
}
