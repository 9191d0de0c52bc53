#pragma once
// Column readers that check the stored type. SQLite converts a value of another type without a
// word; here a column that holds the wrong type is a database failure (thrown, like SQLiteCpp's
// own failures, for guarded() to catch).
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

namespace qep::desktop_store {

// Reads one column as text; a column that is not text is a database failure.
std::string text_column(const SQLite::Statement& row, int index);
// Reads one column as text or NULL; any other type is a database failure.
[[nodiscard]] std::optional<std::string> optional_text_column(const SQLite::Statement& row,
                                                              int index);
// Reads one column as an integer; any other type is a database failure.
std::int64_t integer_column(const SQLite::Statement& row, int index);

// Reads one column as `Value`, with the reader above for its type.
template <class Value>
Value column_as(const SQLite::Statement& row, int index) {
  if constexpr (std::is_same_v<Value, std::int64_t>) {
    return integer_column(row, index);
  } else if constexpr (std::is_same_v<Value, std::string>) {
    return text_column(row, index);
  } else {
    static_assert(std::is_same_v<Value, std::optional<std::string>>);
    return optional_text_column(row, index);
  }
}

// The failure of every reader above, for rows read without SQLiteCpp.
[[noreturn]] void throw_column_mismatch(int index);

}  // namespace qep::desktop_store
