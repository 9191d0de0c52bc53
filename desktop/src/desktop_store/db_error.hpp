#pragma once
// How a database failure travels: thrown by SQLiteCpp (or by a raw statement), caught by guarded()
// as a DbError, and turned by reported() into the operation's fixed text for the user while its
// cause goes to standard error.
#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

namespace qep::desktop_store {

// A low-level database failure. Never shown to the user: each operation maps it to its own
// fixed sentence through reported(), which writes the failure to standard error.
struct DbError {
  int code = 0;  // SQLite's extended result code, 0 when the failure did not come from SQLite
  std::string detail;

  // The primary result code: SQLITE_CONSTRAINT for every kind of constraint failure, and so on.
  int primary() const { return code & 0xFF; }
};

template <class T>
using DbResult = std::expected<T, DbError>;

// Turns whatever a database call threw into a DbError.
DbError to_db_error(const std::exception& error);

// Runs `body` and turns a thrown exception into a DbError.
template <class F>
[[nodiscard]] auto guarded(F&& body) -> DbResult<std::invoke_result_t<F>> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      body();
      return {};
    } else {
      return body();
    }
  } catch (const std::exception& error) {
    return std::unexpected(to_db_error(error));
  }
}

// Writes `error` (its text and SQLite's extended code) to standard error as the cause of
// `fixed_text`, and gives `fixed_text` for the user.
std::string reported(std::string_view fixed_text, const DbError& error);
// The same, with the cause told as "<where>: <cause>" (which row failed, say).
std::string reported(std::string_view fixed_text, std::string_view where, const DbError& error);

// The text of every failed schema step of opening; the failure goes to standard error.
std::string migration_error(const DbError& error);

}  // namespace qep::desktop_store
