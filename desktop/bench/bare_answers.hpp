#pragma once
// The bare-SQLite side of the list-answer benchmarks: the saved-jobs and saved-reviews answers
// written straight from the rows with sqlite3 and a buffer of its own, the bytes that the
// program answers. Shared by qep-store-bench and qep-bare-lines.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

namespace qep::bench {

// A growing output buffer; realloc lets large blocks grow in place.
struct Buffer {
  char* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;

  Buffer() = default;
  Buffer(Buffer&& other) noexcept
      : data(std::exchange(other.data, nullptr)), size(other.size), capacity(other.capacity) {}
  Buffer& operator=(Buffer&&) = delete;
  ~Buffer() { std::free(data); }
  void reserve_more(std::size_t more) {
    if (size + more <= capacity) return;
    capacity = std::max(capacity * 2, size + more);
    data = static_cast<char*>(std::realloc(data, capacity));
  }
  void put(const char* text, std::size_t n) {
    reserve_more(n);
    std::memcpy(data + size, text, n);
    size += n;
  }
  void put(std::string_view text) { put(text.data(), text.size()); }
  void put_integer(std::int64_t value) {
    reserve_more(24);
    size += static_cast<std::size_t>(
        std::snprintf(data + size, 24, "%lld", static_cast<long long>(value)));
  }
  // A JSON string: escapes, and U+FFFD for each ill-formed UTF-8 sequence.
  void put_string(const unsigned char* s, std::size_t n);
  void put_string(std::string_view text) {
    put_string(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  // A text column as a JSON string, NULL as null.
  void put_column(sqlite3_stmt* row, int i);
  std::string_view text() const { return {data, size}; }
};

// {"jobs":[...]}: every saved job of the database file, newest first.
Buffer bare_saved_jobs(const std::filesystem::path& database);

// The saved reviews judged for `evidence_id`, as the program answers them without a credential
// for a selected profile of language "en".
Buffer bare_saved_reviews(const std::filesystem::path& database, std::int64_t evidence_id);

}  // namespace qep::bench
