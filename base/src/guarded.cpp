/*
 * Writes one failure line to standard error, made of fixed text followed by "(cause: where:
 * cause)", and turns the exception now being handled into text for such a cause. Both functions
 * are noexcept and catch any exception of their own, so a failure while reporting goes no further.
 */
#include "qep/base/guarded.hpp"

#include <cstdio>
#include <exception>

namespace qep::base {

// Passes an empty `where`, so the line carries no "where: " part.
void report_failure(std::string_view fixed_text, std::string_view cause) noexcept {
  report_failure(fixed_text, {}, cause);
}

void report_failure(std::string_view fixed_text, std::string_view where,
                    std::string_view cause) noexcept {
  try {
    std::string line;
    line.reserve(fixed_text.size() + where.size() + cause.size() + 12);
    line.append(fixed_text).append(" (cause: ");
    if (!where.empty()) line.append(where).append(": ");
    line.append(cause).append(")\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  } catch (...) {
    // Without memory for the line there is nothing more to tell.
  }
}

std::string current_exception_text() noexcept {
  try {
    const std::exception_ptr current = std::current_exception();
    // Called outside any handler, there is no current exception to describe.
    if (!current) return "no exception";
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      return error.what();
    } catch (...) {
      return "an exception of unknown type";
    }
  } catch (...) {
    return {};
  }
}

}  // namespace qep::base
