#pragma once
// Version-4 UUIDs: generation as lower-case hyphenated text, and parsing of the usual text forms.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qep::base {

using UuidBytes = std::array<std::uint8_t, 16>;

// A fresh random version-4 UUID, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lower case.
std::string new_uuid_v4();

// Accepts the hyphenated form (36 chars), the simple form (32 hex digits), the braced form
// "{...}" and "urn:uuid:..." ; hex digits in either case. Any version or variant.
[[nodiscard]] std::optional<UuidBytes> parse_uuid(std::string_view text);

// Lower-case hyphenated text.
std::string format_uuid(const UuidBytes& bytes);

}  // namespace qep::base
