// qep-bare-cpu: the CPU time the bare-SQLite program spends on one saved_jobs answer (the rows
// read and written as the program's answer, bare_answers.hpp), the baseline of the window bench's
// main-thread time per saved job. Its freed blocks stay for the next answer
// (base::keep_freed_blocks).
//
//   qep-bare-cpu DATABASE ANSWERS
// Makes ANSWERS answers one after another and prints one JSON line: {"bytes":B,"cpuMs":[...]},
// the size of an answer and the CPU time of each, in ms.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bare_answers.hpp"
#include "qep/base/freed_memory.hpp"

namespace {

double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int answers = argc == 3 ? std::atoi(argv[2]) : 0;
  if (answers < 1) {
    std::fprintf(stderr, "usage: qep-bare-cpu DATABASE ANSWERS\n");
    return 2;
  }
  // Freed blocks stay for the next answer, as in the programs: with glibc's defaults every answer
  // would map and fault in a fresh block of tens of megabytes, which is no floor.
  qep::base::keep_freed_blocks();
  const std::filesystem::path database = argv[1];
  std::size_t bytes = 0;
  std::string times;
  for (int n = 0; n < answers; ++n) {
    const double started = cpu_ms();
    const qep::bench::Buffer answer = qep::bench::bare_saved_jobs(database);
    const double spent = cpu_ms() - started;
    if (answer.size == 0) {
      std::fprintf(stderr, "qep-bare-cpu: no answer from %s\n", database.c_str());
      return 1;
    }
    bytes = answer.size;
    times += (n == 0 ? "" : ",") + std::to_string(spent);
  }
  std::printf("{\"bytes\":%zu,\"cpuMs\":[%s]}\n", bytes, times.c_str());
  return 0;
}
