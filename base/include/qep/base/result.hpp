#pragma once
// The result of anything that can fail: the value, or the user-facing text of why it failed.
#include <expected>
#include <string>

namespace qep {

template <class T>
using Result = std::expected<T, std::string>;

}  // namespace qep
