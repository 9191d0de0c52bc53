#pragma once
// The scan concurrency setting, read from QEP_SCAN_CONCURRENCY.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qep::scan_pipeline {

inline constexpr std::string_view kConcurrencyVariable = "QEP_SCAN_CONCURRENCY";
inline constexpr std::string_view kConcurrencyInvalid =
    "QEP_SCAN_CONCURRENCY must be an integer between 1 and 16";
inline constexpr std::size_t kDefaultConcurrency = 3;
inline constexpr std::size_t kMaxConcurrency = 16;

// The value of the setting: nothing (unset or not valid UTF-8) gives 3; otherwise digits only,
// one optional leading "+", from 1 to 16.
std::expected<std::size_t, std::string> parse_concurrency(std::optional<std::string_view> value);

// Reads the setting from the process environment now.
std::expected<std::size_t, std::string> concurrency();

}  // namespace qep::scan_pipeline
