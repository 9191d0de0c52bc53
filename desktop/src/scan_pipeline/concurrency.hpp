#pragma once
// The scan concurrency setting, read from QEP_SCAN_CONCURRENCY.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qep/base/result.hpp"

namespace qep::scan_pipeline {

inline constexpr std::string_view kConcurrencyVariable = "QEP_SCAN_CONCURRENCY";
inline constexpr std::string_view kConcurrencyInvalid =
    "QEP_SCAN_CONCURRENCY must be an integer between 1 and 16";
inline constexpr std::size_t kDefaultConcurrency = 3;
inline constexpr std::size_t kMaxConcurrency = 16;

// The value of the setting: nothing (unset or not valid UTF-8) gives 3; otherwise digits only,
// one optional leading "+", from 1 to 16.
[[nodiscard]] Result<std::size_t> parse_concurrency(std::optional<std::string_view> value);

// Reads the setting from the process environment now.
[[nodiscard]] Result<std::size_t> concurrency();

}  // namespace qep::scan_pipeline
