// qep-bare-lines: the bare-SQLite side of the line measures of qep-store-bench. It speaks
// qep-harness's line protocol for the two list commands over one database file, with nothing
// between the line and SQLite but what the answer needs.
//
//   qep-bare-lines DATABASE
// Standard input, one request per line: {"id":N,"cmd":"saved_jobs"} or
// {"id":N,"cmd":"saved_job_reviews","args":{"evidenceId":E}}. Standard output, one answer per
// line: {"id":N,"ok":true,"value":...}, the bytes qep-harness writes. It exits when the input
// ends. Requests are trusted to be well formed: only the bench writes them. Its freed blocks stay
// for the next answer (base::keep_freed_blocks).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "bare_answers.hpp"
#include "qep/base/freed_memory.hpp"

namespace {

// The integer after `"key":` in the line; 0 when there is none.
std::int64_t integer_after(std::string_view line, std::string_view key) {
  const auto at = line.find(key);
  if (at == std::string_view::npos) return 0;
  return std::strtoll(line.data() + at + key.size(), nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qep-bare-lines DATABASE\n");
    return 2;
  }
  // Freed blocks stay for the next answer, as in the programs: with glibc's defaults every answer
  // would map and fault in a fresh block of tens of megabytes, which is no floor.
  qep::base::keep_freed_blocks();
  const std::filesystem::path database = argv[1];
  std::string line;
  while (std::getline(std::cin, line)) {
    const bool reviews = line.find(R"("cmd":"saved_job_reviews")") != std::string::npos;
    if (!reviews && line.find(R"("cmd":"saved_jobs")") == std::string::npos) {
      std::fprintf(stderr, "qep-bare-lines: unknown request %s\n", line.c_str());
      return 1;
    }
    const qep::bench::Buffer value =
        reviews ? qep::bench::bare_saved_reviews(database, integer_after(line, R"("evidenceId":)"))
                : qep::bench::bare_saved_jobs(database);
    // As qep-harness writes: the head, the answer and the tail, each straight to the stream.
    std::printf(R"({"id":%lld,"ok":true,"value":)",
                static_cast<long long>(integer_after(line, R"("id":)")));
    std::fwrite(value.data, 1, value.size, stdout);
    std::fputs("}\n", stdout);
    if (std::fflush(stdout) != 0) return 1;
  }
  return 0;
}
