#pragma once
// One boundary for unexpected failures. Code that should not throw (a library call, an allocation,
// a thread that could not start) runs inside guarded(): whatever escapes ends as the caller's fixed
// user text, and its cause goes to standard error instead of being lost. The page only ever sees
// the fixed text.
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "qep/base/result.hpp"

namespace qep::base {

// Writes "<fixed text> (cause: <cause>)" and a line break to standard error, in one write.
void report_failure(std::string_view fixed_text, std::string_view cause) noexcept;

// The same line with the cause told as "<where>: <cause>" (which command failed, say).
void report_failure(std::string_view fixed_text, std::string_view where,
                    std::string_view cause) noexcept;

// What the exception being handled says about itself. Only meaningful inside a catch block.
std::string current_exception_text() noexcept;

namespace detail {
template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};
// A body that returns a Result keeps it; any other return value is wrapped in one.
template <class R>
using Guarded = std::conditional_t<IsResult<R>::value, R, Result<R>>;
}  // namespace detail

// Runs `body`. An exception is reported with `fixed_text` and becomes that text as the error;
// a non-empty `where` leads its cause in the report.
template <class F>
[[nodiscard]] auto guarded(std::string_view fixed_text, std::string_view where, F&& body)
    -> detail::Guarded<std::invoke_result_t<F>> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      std::forward<F>(body)();
      return {};
    } else {
      return std::forward<F>(body)();
    }
  } catch (...) {
    report_failure(fixed_text, where, current_exception_text());
    return std::unexpected(std::string(fixed_text));
  }
}

template <class F>
[[nodiscard]] auto guarded(std::string_view fixed_text, F&& body)
    -> detail::Guarded<std::invoke_result_t<F>> {
  return guarded(fixed_text, {}, std::forward<F>(body));
}

}  // namespace qep::base
