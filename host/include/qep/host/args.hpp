#pragma once
// Reading command arguments from an invocation's payload.
//
// Every reader looks one key up among the members of the top-level JSON object and returns the
// value or the whole argument error text:
//   "invalid args `{key}` for command `{name}`: {detail}"
// with these details:
//   raw byte body:   "command {name} expected a value for key {key} but the IPC call used a bytes
//                    payload"
//   key absent:      "command {name} missing required key {key}" (optional kinds read none)
//   wrong JSON type: "invalid type: {found}, expected {expectation}"
//   out of range:    "invalid value: {found}, expected {expectation}"
//   unknown word:    "unknown variant `{value}`, expected {the allowed words}"
//   inside records:  "missing field `k`", "unknown field `k`, expected one of `a`, `b`",
//                    "duplicate field `k`"
// No kind converts: "3" is not an integer, 3.0 is not an integer, "true" is not a boolean.
// A payload that is not an object has no members; keys a command does not read are ignored.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qep/base/result.hpp"
#include "qep/host/invocation.hpp"

namespace qep::host {

// A fixed set of words read from a JSON string (a review language, a work type, ...).
using Words = std::initializer_list<std::string_view>;

// One field of a record argument.
struct FieldSpec {
  enum class Kind { integer, text, word };
  std::string_view key;
  Kind kind = Kind::text;
  std::vector<std::string_view> words;  // the allowed words when kind == word
};

// A record argument: an object with exactly these keys (all required; unknown and repeated keys
// refused) or an array of the values in this order.
struct RecordSpec {
  std::string_view name;  // used in messages: "expected struct {name}"
  std::vector<FieldSpec> fields;
};

class ArgReader {
 public:
  // Keeps references: the invocation must outlive the reader.
  explicit ArgReader(const Invocation& invocation)
      : ArgReader(invocation.name, invocation.payload) {}
  ArgReader(std::string_view command, const Payload& payload)
      : command_(command), payload_(payload) {}

  // A JSON integer within the signed 64-bit range.
  [[nodiscard]] Result<std::int64_t> integer(std::string_view key) const;
  [[nodiscard]] Result<std::optional<std::int64_t>> optional_integer(std::string_view key) const;
  // A JSON integer within the unsigned 64-bit range.
  [[nodiscard]] Result<std::uint64_t> count(std::string_view key) const;
  [[nodiscard]] Result<bool> boolean(std::string_view key) const;
  [[nodiscard]] Result<std::string> text(std::string_view key) const;
  [[nodiscard]] Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // A JSON array of strings (possibly empty).
  [[nodiscard]] Result<std::vector<std::string>> texts(std::string_view key) const;
  // One of `words`, returned as read.
  [[nodiscard]] Result<std::string> word(std::string_view key, Words words) const;
  [[nodiscard]] Result<std::optional<std::string>> optional_word(std::string_view key,
                                                                 Words words) const;
  // A record, returned as an object holding exactly the record's keys with checked values.
  [[nodiscard]] Result<Json> record(std::string_view key, const RecordSpec& shape) const;

  std::string_view command() const { return command_; }

 private:
  // The member for `key`: nullptr when absent; an error text for a bytes payload.
  [[nodiscard]] Result<const Json*> find(std::string_view key) const;
  [[nodiscard]] Result<const Json*> require(std::string_view key) const;
  std::string fail(std::string_view key, std::string_view detail) const;

  std::string_view command_;
  const Payload& payload_;
};

// "invalid args `{key}` for command `{name}`: {detail}"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail);

}  // namespace qep::host
