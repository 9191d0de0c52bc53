/*
 * Reads the named arguments of a host command from a call's payload and turns each failure into
 * one error text. ArgReader's getters look up a key through find, which also rejects a bytes
 * payload, or through require, which adds the missing-key error. They then pass the value to
 * read_text, read_word or read_record and wrap any error with fail, so the text names both command
 * and key. Optional getters treat an absent key and a JSON null alike as no value. Records may
 * come either as an array in field order or as an object keyed by field name.
 */
#include "qep/host/args.hpp"

#include <algorithm>
#include <set>

#include "qep/base/json.hpp"

namespace qep::host {

namespace {

namespace json = base::json;

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" (the usual record-reader wording).
template <class Range>
std::string one_of(const Range& words) {
  // Copying into a vector lets any range, including a plain initializer list, be counted and
  // indexed. With no words the result is just "one of ", so callers test for emptiness before
  // asking for this wording.
  std::vector<std::string_view> list(std::begin(words), std::end(words));
  std::string out;
  if (list.size() == 1) return "`" + std::string(list[0]) + "`";
  if (list.size() == 2) {
    return "`" + std::string(list[0]) + "` or `" + std::string(list[1]) + "`";
  }
  out = "one of ";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`" + std::string(list[i]) + "`";
  }
  return out;
}

// Only an exact, case-sensitive match with one of the allowed words is accepted, and a non-string
// fails with the shared wrong-type text. For words {"asc","desc"} and the value "up" the error
// reads: unknown variant `up`, expected `asc` or `desc`.
template <class Range>
[[nodiscard]] Result<std::string> read_word(const Json& value, const Range& words) {
  if (!value.is_string()) return std::unexpected(json::invalid_type(value, "a string"));
  const auto& text = value.get_ref<const std::string&>();
  for (std::string_view word : words) {
    if (word == text) return text;
  }
  if (std::empty(words))
    return std::unexpected("unknown variant `" + text + "`, there are no variants");
  return std::unexpected("unknown variant `" + text + "`, expected " + one_of(words));
}

[[nodiscard]] Result<std::string> read_text(const Json& value) {
  if (!value.is_string()) return std::unexpected(json::invalid_type(value, "a string"));
  return value.get<std::string>();
}

// Converts one record member by its declared kind into a fresh Json value, so integers become
// signed 64-bit numbers and text and words become strings.
[[nodiscard]] Result<Json> read_field(const Json& value, const FieldSpec& field) {
  switch (field.kind) {
    case FieldSpec::Kind::integer: {
      auto number = json::integer<std::int64_t>(value);
      if (!number) return std::unexpected(number.error());
      return Json(*number);
    }
    case FieldSpec::Kind::text: {
      auto text = read_text(value);
      if (!text) return std::unexpected(text.error());
      return Json(std::move(*text));
    }
    case FieldSpec::Kind::word: {
      auto word = read_word(value, field.words);
      if (!word) return std::unexpected(word.error());
      return Json(std::move(*word));
    }
  }
  // Reached only if the kind holds a value outside the three cases above.
  return std::unexpected(std::string("unsupported field kind"));
}

[[nodiscard]] Result<Json> read_record(const Json& value, const RecordSpec& shape) {
  Json out = Json::object();
  // The array form is positional: the i-th element is read with the i-th field spec and stored
  // under that field's key, so both forms give the same keyed object. A length mismatch fails
  // before any element is read; two elements for a three-field struct P give: invalid length 2,
  // expected struct P with 3 elements.
  if (value.is_array()) {
    if (value.size() != shape.fields.size()) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct " + std::string(shape.name) + " with " +
                             std::to_string(shape.fields.size()) + " elements");
    }
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
      auto field = read_field(value[i], shape.fields[i]);
      if (!field) return std::unexpected(field.error());
      out[std::string(shape.fields[i].key)] = std::move(*field);
    }
    return out;
  }
  if (!value.is_object()) {
    return std::unexpected(json::invalid_type(value, "struct " + std::string(shape.name)));
  }
  // The keys are gathered once so that the unknown-field message lists every allowed key in spec
  // order.
  std::vector<std::string_view> keys;
  for (const auto& field : shape.fields) keys.push_back(field.key);
  for (const auto& [key, member] : value.items()) {
    auto field = std::find_if(shape.fields.begin(), shape.fields.end(),
                              [&](const FieldSpec& f) { return f.key == key; });
    if (field == shape.fields.end()) {
      if (keys.empty()) return std::unexpected("unknown field `" + key + "`, there are no fields");
      return std::unexpected("unknown field `" + key + "`, expected " + one_of(keys));
    }
    if (out.contains(key)) return std::unexpected("duplicate field `" + key + "`");
    auto read = read_field(member, *field);
    if (!read) return std::unexpected(read.error());
    out[key] = std::move(*read);
  }
  // Presence is checked only after all given members are read, so a bad member is reported before
  // a missing one. Every field is required.
  for (const auto& field : shape.fields) {
    if (!out.contains(std::string(field.key))) {
      return std::unexpected("missing field `" + std::string(field.key) + "`");
    }
  }
  return out;
}

}  // namespace

// Command "open", key "path" and detail "x" give: invalid args `path` for command `open`: x.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += detail;
  return text;
}

std::string ArgReader::fail(std::string_view key, std::string_view detail) const {
  return invalid_args(command_, key, detail);
}

// A JSON payload that is not an object has no keys, so every lookup on it returns null just like
// an absent key, and require then reports the key as missing. The pointer refers into payload_.
Result<const Json*> ArgReader::find(std::string_view key) const {
  if (std::holds_alternative<RawBytes>(payload_)) {
    return std::unexpected(fail(key, "command " + std::string(command_) +
                                         " expected a value for key " + std::string(key) +
                                         " but the IPC call used a bytes payload"));
  }
  const auto& value = std::get<Json>(payload_);
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  if (found == value.end()) return nullptr;
  return &*found;
}

Result<const Json*> ArgReader::require(std::string_view key) const {
  auto found = find(key);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) {
    return std::unexpected(fail(
        key, "command " + std::string(command_) + " missing required key " + std::string(key)));
  }
  return *found;
}

// Type and range checks are left to json::integer, and its error becomes the detail of the
// invalid-args text.
Result<std::int64_t> ArgReader::integer(std::string_view key) const {
  auto value = require(key);
  if (!value) return std::unexpected(value.error());
  auto number = json::integer<std::int64_t>(**value);
  if (!number) return std::unexpected(fail(key, number.error()));
  return *number;
}

// An absent key and an explicit null both give an empty optional, but a present value of the wrong
// type is still an error.
Result<std::optional<std::int64_t>> ArgReader::optional_integer(std::string_view key) const {
  auto value = find(key);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr || (*value)->is_null()) return std::optional<std::int64_t>{};
  auto number = json::integer<std::int64_t>(**value);
  if (!number) return std::unexpected(fail(key, number.error()));
  return std::optional<std::int64_t>(*number);
}

// Like integer, but the value is read as std::uint64_t instead of a signed number.
Result<std::uint64_t> ArgReader::count(std::string_view key) const {
  auto value = require(key);
  if (!value) return std::unexpected(value.error());
  auto number = json::integer<std::uint64_t>(**value);
  if (!number) return std::unexpected(fail(key, number.error()));
  return *number;
}

// Only a JSON boolean is accepted; no number or string is converted.
Result<bool> ArgReader::boolean(std::string_view key) const {
  auto value = require(key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_boolean())
    return std::unexpected(fail(key, json::invalid_type(**value, "a boolean")));
  return (*value)->get<bool>();
}

Result<std::string> ArgReader::text(std::string_view key) const {
  auto value = require(key);
  if (!value) return std::unexpected(value.error());
  auto text = read_text(**value);
  if (!text) return std::unexpected(fail(key, text.error()));
  return std::move(*text);
}

Result<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
  auto value = find(key);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr || (*value)->is_null()) return std::optional<std::string>{};
  auto text = read_text(**value);
  if (!text) return std::unexpected(fail(key, text.error()));
  return std::optional<std::string>(std::move(*text));
}

// Every element must be a string. The first one that is not fails the whole key, and no partial
// list is returned.
Result<std::vector<std::string>> ArgReader::texts(std::string_view key) const {
  auto value = require(key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_array())
    return std::unexpected(fail(key, json::invalid_type(**value, "a sequence")));
  std::vector<std::string> out;
  out.reserve((*value)->size());
  for (const auto& element : **value) {
    auto text = read_text(element);
    if (!text) return std::unexpected(fail(key, text.error()));
    out.push_back(std::move(*text));
  }
  return out;
}

// The error from read_word already lists the allowed words; fail only adds the command and key.
Result<std::string> ArgReader::word(std::string_view key, Words words) const {
  auto value = require(key);
  if (!value) return std::unexpected(value.error());
  auto word = read_word(**value, words);
  if (!word) return std::unexpected(fail(key, word.error()));
  return std::move(*word);
}

Result<std::optional<std::string>> ArgReader::optional_word(std::string_view key,
                                                            Words words) const {
  auto value = find(key);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr || (*value)->is_null()) return std::optional<std::string>{};
  auto word = read_word(**value, words);
  if (!word) return std::unexpected(fail(key, word.error()));
  return std::optional<std::string>(std::move(*word));
}

Result<Json> ArgReader::record(std::string_view key, const RecordSpec& shape) const {
  auto value = require(key);
  if (!value) return std::unexpected(value.error());
  auto record = read_record(**value, shape);
  if (!record) return std::unexpected(fail(key, record.error()));
  return std::move(*record);
}

}  // namespace qep::host
