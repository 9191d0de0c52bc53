#pragma once
// Shared reading helpers of the contract's record readers (internal).
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qep/base/json.hpp"
#include "qep/base/result.hpp"

// Binds `var` to the value of an expected, or returns its error from the enclosing reader.
#define QEP_CONTRACT_TRY(var, expr)                                             \
  auto var##_result_ = (expr);                                                  \
  if (!var##_result_) return std::unexpected(std::move(var##_result_.error())); \
  auto var = std::move(*var##_result_)

namespace qep::contract::detail {

using base::json::Json;
using base::json::OrderedJson;

// A JSON array of strings.
[[nodiscard]] inline Result<std::vector<std::string>> text_list(const Json& array) {
  std::vector<std::string> out;
  out.reserve(array.size());
  for (const Json& item : array) {
    QEP_CONTRACT_TRY(text, base::json::text(item));
    out.push_back(std::move(text));
  }
  return out;
}

// A JSON array of records read by `read`.
template <class Read>
[[nodiscard]] auto record_list(const Json& array, Read read)
    -> Result<std::vector<typename decltype(read(array))::value_type>> {
  std::vector<typename decltype(read(array))::value_type> out;
  out.reserve(array.size());
  for (const Json& item : array) {
    QEP_CONTRACT_TRY(record, read(item));
    out.push_back(std::move(record));
  }
  return out;
}

inline OrderedJson text_array(const std::vector<std::string>& texts) {
  OrderedJson out = OrderedJson::array();
  for (const auto& text : texts) out.push_back(text);
  return out;
}

// Parses text strictly and hands the value to a record reader.
template <class Read>
auto read_text(std::string_view text, Read read) -> decltype(read(std::declval<const Json&>())) {
  auto parsed = base::json::parse_strict(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return read(*parsed);
}

}  // namespace qep::contract::detail
