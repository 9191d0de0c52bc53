/*
 * Reads each argument by its declared kind through the host reader, stores it as JSON and serves
 * typed accessors over the stored values. Args::read walks the shapes in order and stops at the
 * first error; absent or null optional values are not stored, and that absence is what the
 * optional_ accessors test. Record kinds are checked against field specs built once on first use.
 * A kind or key this code does not cover throws logic_error rather than answering the page.
 */
#include <stdexcept>

#include "commands/command.hpp"
#include "qep/base/result.hpp"

namespace qep::commands {

namespace {

// Built on first call and kept for the program's life; language accepts only the two review
// language words.
const host::RecordSpec& profile_input_spec() {
  using Kind = host::FieldSpec::Kind;
  static const host::RecordSpec shape{
      "ProfileInput",
      {{"name", Kind::text, {}},
       {"cv", Kind::text, {}},
       {"supplemental", Kind::text, {}},
       {"language", Kind::word, {std::begin(kReviewLanguages), std::end(kReviewLanguages)}}}};
  return shape;
}

const host::RecordSpec& expected_context_spec() {
  using Kind = host::FieldSpec::Kind;
  static const host::RecordSpec shape{
      "ExpectedContext",
      {{"evidenceId", Kind::integer, {}},
       {"language", Kind::word, {std::begin(kReviewLanguages), std::end(kReviewLanguages)}}}};
  return shape;
}

// Lifts a successful read into the Json that Args stores; a read error passes through with its
// text.
template <class T>
[[nodiscard]] Result<std::optional<Json>> stored(Result<T> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  return std::optional<Json>(Json(std::move(*read)));
}

template <class T>
[[nodiscard]] Result<std::optional<Json>> stored_optional(Result<std::optional<T>> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  // An absent or null value becomes an empty optional, so read() stores nothing for it.
  if (!*read) return std::optional<Json>{};
  return std::optional<Json>(Json(std::move(**read)));
}

[[nodiscard]] Result<std::optional<Json>> read_one(const host::ArgReader& reader,
                                                   const ArgSpec& shape) {
  // An optional kind is the kind itself behind "absent or null".
  if (shape.optional) {
    // Only these four kinds have an optional form; an optional count, for example, reaches the
    // throw below.
    if (shape.kind == Kind::integer) return stored_optional(reader.optional_integer(shape.key));
    if (shape.kind == Kind::text) return stored_optional(reader.optional_text(shape.key));
    if (shape.kind == Kind::work_type) {
      return stored_optional(reader.optional_word(shape.key, {kWorkTypes[0], kWorkTypes[1]}));
    }
    if (shape.kind == Kind::review_language) {
      return stored_optional(
          reader.optional_word(shape.key, {kReviewLanguages[0], kReviewLanguages[1]}));
    }
    throw std::logic_error("no optional form for this argument kind");
  }
  switch (shape.kind) {
    case Kind::integer:
      return stored(reader.integer(shape.key));
    case Kind::count:
      return stored(reader.count(shape.key));
    case Kind::boolean:
      return stored(reader.boolean(shape.key));
    case Kind::text:
      return stored(reader.text(shape.key));
    case Kind::texts:
      return stored(reader.texts(shape.key));
    case Kind::review_language:
      return stored(reader.word(shape.key, {kReviewLanguages[0], kReviewLanguages[1]}));
    case Kind::work_type:
      return stored(reader.word(shape.key, {kWorkTypes[0], kWorkTypes[1]}));
    case Kind::profile_input:
      return stored(reader.record(shape.key, profile_input_spec()));
    case Kind::expected_context:
      return stored(reader.record(shape.key, expected_context_spec()));
  }
  // Reached only when kind holds a value outside the enumerators, since each enumerator returns in
  // the switch.
  throw std::logic_error("unknown argument kind");
}

}  // namespace

Result<Args> Args::read(const host::Invocation& invocation, const std::vector<ArgSpec>& shapes) {
  host::ArgReader reader(invocation);
  Args args;
  for (const auto& shape : shapes) {
    auto value = read_one(reader, shape);
    if (!value) return std::unexpected(std::move(value.error()));
    if (*value) args.values_.emplace(std::string(shape.key), std::move(**value));
  }
  return args;
}

const Json& Args::value(std::string_view key) const {
  auto found = values_.find(key);
  // Asking for a key that was not declared, or for an optional one that was absent, throws instead
  // of inventing a value.
  if (found == values_.end()) throw std::logic_error("argument not read: " + std::string(key));
  return found->second;
}

std::int64_t Args::integer(std::string_view key) const {
  return value(key).get<std::int64_t>();
}

std::optional<std::int64_t> Args::optional_integer(std::string_view key) const {
  // Presence in the map is the only test; a stored value is then read like a required one.
  if (!values_.contains(key)) return std::nullopt;
  return integer(key);
}

std::uint64_t Args::count(std::string_view key) const {
  return value(key).get<std::uint64_t>();
}

bool Args::boolean(std::string_view key) const {
  return value(key).get<bool>();
}

std::string Args::text(std::string_view key) const {
  return value(key).get<std::string>();
}

std::optional<std::string> Args::optional_text(std::string_view key) const {
  if (!values_.contains(key)) return std::nullopt;
  return text(key);
}

std::vector<std::string> Args::texts(std::string_view key) const {
  return value(key).get<std::vector<std::string>>();
}

std::string Args::word(std::string_view key) const {
  // Words were checked against the allowed list while reading, so here they are plain strings.
  return text(key);
}

std::optional<std::string> Args::optional_word(std::string_view key) const {
  return optional_text(key);
}

const Json& Args::record(std::string_view key) const {
  return value(key);
}

}  // namespace qep::commands
