/*
 * Parses the scan concurrency setting. concurrency reads the environment variable and hands either
 * its text or its absence to parse_concurrency.
 */
#include "scan_pipeline/concurrency.hpp"

#include <cstdlib>

#include "qep/base/text.hpp"

namespace qep::scan_pipeline {

Result<std::size_t> parse_concurrency(std::optional<std::string_view> value) {
  // Text that is not valid UTF-8 is treated like an unset variable and gives the default of 3, not
  // an error.
  if (!value || !base::is_valid_utf8(*value)) return kDefaultConcurrency;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(std::string(kConcurrencyInvalid));
  std::size_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(std::string(kConcurrencyInvalid));
    number = number * 10 + static_cast<std::size_t>(c - '0');
    // Leading zeros are fine ("016"); anything past the limit can stop growing here.
    if (number > kMaxConcurrency) return std::unexpected(std::string(kConcurrencyInvalid));
  }
  // Only all-zero input such as "0", "+0" or "000" reaches here below 1.
  if (number < 1) return std::unexpected(std::string(kConcurrencyInvalid));
  return number;
}

Result<std::size_t> concurrency() {
  const char* value = std::getenv(kConcurrencyVariable.data());
  if (value == nullptr) return parse_concurrency(std::nullopt);
  return parse_concurrency(std::string_view(value));
}

}  // namespace qep::scan_pipeline
