/*
 * Reads, writes and checks the scan contract's records: the scan request, the model's review with
 * its evidence items, the wrapped scan result, errors and analysis metadata. Each from_json opens
 * the value with Fields::of, naming the record and its allowed keys, then reads each field by type
 * and returns the first failure. Each from_json_text parses strictly before delegating. Each
 * to_json builds an OrderedJson in a fixed key order that write_compact emits. validate() checks
 * blankness, byte limits and allowed values, while inspect_written checks a stored result's text
 * token by token against that written form without building a JSON tree.
 */
#include "qep/contract/scan_api.hpp"

#include <string>
#include <utility>

#include "json_support.hpp"
#include "qep/base/json_string.hpp"
#include "qep/base/text.hpp"

namespace qep::contract {

namespace json = base::json;

namespace {

// Blank text fails whatever its length; otherwise the UTF-8 byte length must not exceed max_bytes.
bool present_within(std::string_view text, std::size_t max_bytes) {
  return !base::is_blank(text) && base::utf8_byte_length(text) <= max_bytes;
}

// Rule shared by the review's four string lists: at most kMaxListItems entries, each present and
// within kMaxListTextBytes. An empty list passes.
bool text_list_valid(const std::vector<std::string>& texts) {
  if (texts.size() > kMaxListItems) return false;
  for (const auto& text : texts)
    if (!present_within(text, kMaxListTextBytes)) return false;
  return true;
}

// The source must equal one of the two named constants exactly; any other spelling, including a
// different case, fails.
bool evidence_valid(const Evidence& item) {
  return present_within(item.claim, kMaxClaimBytes) &&
         present_within(item.jd_quote, kMaxQuoteBytes) &&
         present_within(item.candidate_quote, kMaxQuoteBytes) &&
         (item.candidate_source == kCandidateSourceSupplemental ||
          item.candidate_source == kCandidateSourceCv);
}

// Same count limit as the string lists; an empty list passes.
bool evidence_list_valid(const std::vector<Evidence>& items) {
  if (items.size() > kMaxListItems) return false;
  for (const auto& item : items)
    if (!evidence_valid(item)) return false;
  return true;
}

// Byte-exact containment: no trimming, case folding or normalisation on either side.
bool occurs_in(std::string_view quote, std::string_view text) {
  // find reports an empty quote as found at position 0, but validate_against runs validate first,
  // and that rejects blank quotes before they get here.
  return text.find(quote) != std::string_view::npos;
}

// The candidate quote is searched in cv only when the source is the cv constant and in
// supplemental otherwise; validate has already limited the source to those two values.
bool quotes_found(const Evidence& item, const ScanInput& input) {
  if (!occurs_in(item.jd_quote, input.jd)) return false;
  const std::string& source =
      item.candidate_source == kCandidateSourceCv ? input.cv : input.supplemental;
  return occurs_in(item.candidate_quote, source);
}

// Each item goes through Evidence::to_json, and list order is kept.
OrderedJson evidence_array(const std::vector<Evidence>& items) {
  OrderedJson out = OrderedJson::array();
  for (const auto& item : items) out.push_back(item.to_json());
  return out;
}

// Reads a text exactly as to_json_text() writes a result: every key in its place, every value
// in the writer's spelling. Any departure makes a step fail. Values that read but break a rule
// of validate() only clear `valid`, so the rest of the form is still checked.
class WrittenReader {
 public:
  // rest_ only views the caller's text, so that text must outlive the reader.
  explicit WrittenReader(std::string_view text) : rest_(text) {}

  // Starts true and is only ever cleared. Form failures show only in return values, so a caller
  // must check both.
  bool valid = true;

  bool literal(std::string_view expected) {
    // A failed match consumes nothing. This lets optional_text try "null" before a string, and
    // lets list try "]" before reading items.
    if (!rest_.starts_with(expected)) return false;
    rest_.remove_prefix(expected.size());
    return true;
  }
  // Used last, so that any trailing byte (even a newline) refuses the text.
  bool at_end() const { return rest_.empty(); }

  // A string; its text stays readable until the next string.
  bool string(std::string_view& text) {
    // The token's size covers both quotes. For example, "ab" with its quotes has size 4, and the
    // plain case returns the two bytes between them.
    const auto token = base::json::written_string(rest_);
    if (!token) return false;
    const std::string_view written = rest_.substr(0, token->size);
    rest_.remove_prefix(token->size);
    // Unescaped text is viewed in place. Escaped text is decoded into scratch_, which the next
    // escaped string overwrites.
    if (!token->escaped) {
      text = written.substr(1, written.size() - 2);
    } else {
      scratch_ = base::json::unescape_written(written);
      text = scratch_;
    }
    return true;
  }
  bool text_within(std::size_t max_bytes) {
    std::string_view text;
    if (!string(text)) return false;
    // A blank or overlong value only clears valid, and the step still succeeds, so later keys are
    // still checked.
    valid = valid && present_within(text, max_bytes);
    return true;
  }
  bool text(std::string& out) {
    std::string_view text;
    if (!string(text)) return false;
    // Copied out, because the view may point into scratch_.
    out = text;
    return true;
  }
  bool optional_text(std::optional<std::string>& out) {
    // On "null" the caller's optional is left as it was. Otherwise it is emplaced and filled from
    // a string.
    if (literal("null")) return true;
    return text(out.emplace());
  }
  // An unsigned integer as written: no sign, no leading zero, no fraction or exponent. Only
  // three digits are taken: every larger number fails the u8 read as well.
  bool small_number(unsigned& value) {
    std::size_t digits = 0;
    value = 0;
    while (digits < rest_.size() && rest_[digits] >= '0' && rest_[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(rest_[digits] - '0');
      // Fails before consuming anything. For example, "1000" fails at its fourth digit, while
      // "256" reads but clears valid at the u8 check.
      if (++digits > 3) return false;
    }
    // A lone "0" passes, but "07" fails, because a leading zero is only allowed when the number
    // has one digit.
    if (digits == 0 || (digits > 1 && rest_.front() == '0')) return false;
    rest_.remove_prefix(digits);
    // 0xFF is the largest std::uint8_t, the type from_json reads these fields as.
    valid = valid && value <= 0xFF;
    return true;
  }
  // "[" items "]", each read by `item`; more than kMaxListItems breaks the rules.
  template <class Item>
  bool list(Item&& item) {
    if (!literal("[")) return false;
    // "[]" reads as an empty list, which is within every limit.
    if (literal("]")) return true;
    std::size_t count = 0;
    do {
      // A trailing comma, as in "[x,]", makes this item read fail.
      if (!item()) return false;
      ++count;
    } while (literal(","));
    // Too many items only clears valid, and the closing bracket is still required.
    valid = valid && count <= kMaxListItems;
    return literal("]");
  }
  bool evidence_item() {
    std::string_view source;
    // Keys must follow Evidence::to_json order with no whitespace.
    const bool read = literal("{\"claim\":") && text_within(kMaxClaimBytes) &&
                      literal(",\"jdQuote\":") && text_within(kMaxQuoteBytes) &&
                      literal(",\"candidateQuote\":") && text_within(kMaxQuoteBytes) &&
                      literal(",\"candidateSource\":") && string(source) && literal("}");
    // Runs even after a failed read, but the returned read result alone decides whether the form
    // was accepted.
    valid = valid && (source == kCandidateSourceCv || source == kCandidateSourceSupplemental);
    return read;
  }

 private:
  // Each successful step removes its own prefix, so this is always the unread remainder.
  std::string_view rest_;
  // Holds only the most recent escaped string.
  std::string scratch_;
};

}  // namespace

// ---- ReviewLanguage ----

std::string_view to_string(ReviewLanguage language) {
  // Any value other than zh_tw is written as "en".
  return language == ReviewLanguage::zh_tw ? "zh-TW" : "en";
}

// Matching is exact and case-sensitive, so "EN" and "zh-tw" give nullopt.
std::optional<ReviewLanguage> review_language_from_string(std::string_view text) {
  if (text == "en") return ReviewLanguage::en;
  if (text == "zh-TW") return ReviewLanguage::zh_tw;
  return std::nullopt;
}

Result<ReviewLanguage> review_language_from_json(const Json& value) {
  // Non-strings fail with a type error, and unknown strings fail with a message that lists both
  // accepted spellings.
  if (!value.is_string()) return std::unexpected(json::invalid_type(value, "enum ReviewLanguage"));
  const auto& text = value.get_ref<const std::string&>();
  if (auto language = review_language_from_string(text)) return *language;
  return std::unexpected("unknown variant `" + text + "`, expected `en` or `zh-TW`");
}

// ---- ScanError ----

ScanError ScanError::make(std::string_view code, bool retryable) {
  return ScanError{std::string(code), retryable};
}

Result<ScanError> ScanError::from_json(const Json& value) {
  // Fields::of receives the record name and its allowed keys, and each field read after it returns
  // early on failure.
  QEP_CONTRACT_TRY(fields, json::Fields::of(value, "ScanError", {"code", "retryable"}));
  QEP_CONTRACT_TRY(code, fields.text("code"));
  QEP_CONTRACT_TRY(retryable, fields.boolean("retryable"));
  return ScanError{std::move(code), retryable};
}

Result<ScanError> ScanError::from_json_text(std::string_view text) {
  // read_text parses strictly and passes the parsed value to from_json.
  return detail::read_text(text, [](const Json& v) { return ScanError::from_json(v); });
}

// ---- ScanInput ----

Validation ScanInput::validate() const {
  // cv and jd must be present, but supplemental may be empty or blank, since only its size is
  // limited.
  const bool ok = !base::is_blank(cv) && !base::is_blank(jd) &&
                  base::utf8_byte_length(cv) <= kMaxCvBytes &&
                  base::utf8_byte_length(jd) <= kMaxJdBytes &&
                  base::utf8_byte_length(supplemental) <= kMaxSupplementalBytes;
  // Every broken rule gives the same invalid_input error, without naming the field.
  if (!ok) return std::unexpected(ScanError::invalid_input());
  return {};
}

Result<ScanInput> ScanInput::from_json(const Json& value) {
  QEP_CONTRACT_TRY(fields,
                   json::Fields::of(value, "ScanInput", {"cv", "supplemental", "jd", "language"}));
  QEP_CONTRACT_TRY(cv, fields.text("cv"));
  QEP_CONTRACT_TRY(supplemental, fields.text("supplemental"));
  QEP_CONTRACT_TRY(jd, fields.text("jd"));
  QEP_CONTRACT_TRY(language_value, fields.require("language"));
  // The raw value is fetched first, so a bad variant reports review_language_from_json's message.
  QEP_CONTRACT_TRY(language, review_language_from_json(*language_value));
  return ScanInput{std::move(cv), std::move(supplemental), std::move(jd), language};
}

Result<ScanInput> ScanInput::from_json_text(std::string_view text) {
  return detail::read_text(text, [](const Json& v) { return ScanInput::from_json(v); });
}

OrderedJson ScanInput::to_json() const {
  // OrderedJson keeps insertion order, so the text lists cv, supplemental, jd, then language.
  OrderedJson out = OrderedJson::object();
  out["cv"] = cv;
  out["supplemental"] = supplemental;
  out["jd"] = jd;
  out["language"] = std::string(to_string(language));
  return out;
}

Result<std::string> ScanInput::to_json_text() const {
  // Writing returns a Result and may fail.
  return json::write_compact(to_json());
}

// ---- Evidence ----

Result<Evidence> Evidence::from_json(const Json& value) {
  QEP_CONTRACT_TRY(fields,
                   json::Fields::of(value, "Evidence",
                                    {"claim", "jdQuote", "candidateQuote", "candidateSource"}));
  QEP_CONTRACT_TRY(claim, fields.text("claim"));
  QEP_CONTRACT_TRY(jd_quote, fields.text("jdQuote"));
  QEP_CONTRACT_TRY(candidate_quote, fields.text("candidateQuote"));
  // Any string is read here, and the allowed source values are enforced only by validate.
  QEP_CONTRACT_TRY(candidate_source, fields.text("candidateSource"));
  return Evidence{std::move(claim), std::move(jd_quote), std::move(candidate_quote),
                  std::move(candidate_source)};
}

Result<Evidence> Evidence::from_json_text(std::string_view text) {
  return detail::read_text(text, [](const Json& v) { return Evidence::from_json(v); });
}

OrderedJson Evidence::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["claim"] = claim;
  out["jdQuote"] = jd_quote;
  out["candidateQuote"] = candidate_quote;
  out["candidateSource"] = candidate_source;
  return out;
}

Result<std::string> Evidence::to_json_text() const {
  return json::write_compact(to_json());
}

// ---- JobReview ----

Validation JobReview::validate() const {
  // The score is compared with kMaxScore, versions 1 and 2 both pass, and every list and the
  // summary must meet its own limits.
  const bool ok = (schema_version == 1 || schema_version == 2) && evidence_list_valid(evidence) &&
                  evidence_list_valid(constraint_conflicts) && score <= kMaxScore &&
                  present_within(summary, kMaxSummaryBytes) && text_list_valid(key_requirements) &&
                  text_list_valid(matches) && text_list_valid(gaps) && text_list_valid(unknowns);
  // Any failure gives invalid_output, the error for model-produced data.
  if (!ok) return std::unexpected(ScanError::invalid_output());
  return {};
}

Validation JobReview::validate_against(const ScanInput& input) const {
  // validate runs first, so its error takes priority over the quote checks.
  if (auto valid = validate(); !valid) return valid;
  // Only version 2 reviews promise quotes taken word for word from the request.
  if (schema_version != 2) return std::unexpected(ScanError::invalid_output());
  // Both lists are checked in order, and the first quote that is not found fails the review. For
  // example, a jd_quote of "Junior Rust developer" against the jd "Senior Rust developer, Sydney."
  // fails.
  for (const auto* list : {&evidence, &constraint_conflicts})
    for (const auto& item : *list)
      if (!quotes_found(item, input)) return std::unexpected(ScanError::invalid_output());
  return {};
}

Result<JobReview> JobReview::from_json(const Json& value) {
  QEP_CONTRACT_TRY(fields,
                   json::Fields::of(value, "JobReview",
                                    {"schemaVersion", "evidence", "constraintConflicts", "score",
                                     "summary", "keyRequirements", "matches", "gaps", "unknowns"}));
  // An absent optional key leaves this default-constructed member as it is.
  JobReview review;
  // Reviews written before versioning carry none of the three optional keys. A present key must
  // hold its type: null is neither a version nor an empty list.
  if (fields.find("schemaVersion") != nullptr) {
    // Read as an unsigned 8-bit integer, the same type the score uses.
    QEP_CONTRACT_TRY(version, fields.integer<std::uint8_t>("schemaVersion"));
    review.schema_version = version;
  }
  // One reader serves both evidence lists.
  auto evidence_reader = [](const Json& item) { return Evidence::from_json(item); };
  if (fields.find("evidence") != nullptr) {
    QEP_CONTRACT_TRY(array, fields.array("evidence"));
    QEP_CONTRACT_TRY(items, detail::record_list(*array, evidence_reader));
    review.evidence = std::move(items);
  }
  if (fields.find("constraintConflicts") != nullptr) {
    QEP_CONTRACT_TRY(array, fields.array("constraintConflicts"));
    QEP_CONTRACT_TRY(items, detail::record_list(*array, evidence_reader));
    review.constraint_conflicts = std::move(items);
  }
  // Unlike the three keys above, score and summary are required.
  QEP_CONTRACT_TRY(score, fields.integer<std::uint8_t>("score"));
  review.score = score;
  QEP_CONTRACT_TRY(summary, fields.text("summary"));
  review.summary = std::move(summary);
  // The four string lists are required and read in this table's order, so the first missing or
  // malformed one in this order is the error reported.
  const std::pair<std::string_view, std::vector<std::string>*> lists[] = {
      {"keyRequirements", &review.key_requirements},
      {"matches", &review.matches},
      {"gaps", &review.gaps},
      {"unknowns", &review.unknowns},
  };
  for (const auto& [key, target] : lists) {
    QEP_CONTRACT_TRY(array, fields.array(key));
    QEP_CONTRACT_TRY(texts, detail::text_list(*array));
    *target = std::move(texts);
  }
  // The review is returned without validation; callers run validate or validate_against
  // separately.
  return review;
}

Result<JobReview> JobReview::from_json_text(std::string_view text) {
  return detail::read_text(text, [](const Json& v) { return JobReview::from_json(v); });
}

OrderedJson JobReview::to_json() const {
  OrderedJson out = OrderedJson::object();
  // All nine keys are always written, so a written review always carries schemaVersion and both
  // evidence lists.
  out["schemaVersion"] = schema_version;
  out["evidence"] = evidence_array(evidence);
  out["constraintConflicts"] = evidence_array(constraint_conflicts);
  out["score"] = score;
  out["summary"] = summary;
  out["keyRequirements"] = detail::text_array(key_requirements);
  out["matches"] = detail::text_array(matches);
  out["gaps"] = detail::text_array(gaps);
  out["unknowns"] = detail::text_array(unknowns);
  return out;
}

Result<std::string> JobReview::to_json_text() const {
  return json::write_compact(to_json());
}

// ---- ScanResult ----

std::string_view match_level_of(std::uint8_t score) {
  // Scores of 80 and up are strong, 60 to 79 potential, and below 60 low; for example, 85 is
  // strong, 60 potential and 59 low.
  if (score >= 80) return kStrongMatch;
  if (score >= 60) return kPotentialMatch;
  return kLowMatch;
}

Validation ScanResult::validate() const {
  // The review's rules are checked first, so its error wins.
  if (auto valid = review.validate(); !valid) return valid;
  // Compared, never corrected: a level that disagrees with the score makes the result unusable.
  const bool ok =
      match_level == match_level_of(review.score) && present_within(model, kMaxModelBytes);
  if (!ok) return std::unexpected(ScanError::invalid_output());
  return {};
}

Result<ScanResult> ScanResult::from_json(const Json& value) {
  QEP_CONTRACT_TRY(fields, json::Fields::of(value, "ScanResult",
                                            {"promptVersion", "configuredModel", "review",
                                             "matchLevel", "model"}));
  // These two keys may hold null, which gives an empty optional, while the other three keys must
  // be strings or an object.
  QEP_CONTRACT_TRY(prompt_version, fields.optional_text("promptVersion"));
  QEP_CONTRACT_TRY(configured_model, fields.optional_text("configuredModel"));
  QEP_CONTRACT_TRY(review_value, fields.require("review"));
  // The nested review is read under the standalone JobReview rules but is not validated here.
  QEP_CONTRACT_TRY(review, JobReview::from_json(*review_value));
  QEP_CONTRACT_TRY(match_level, fields.text("matchLevel"));
  QEP_CONTRACT_TRY(model, fields.text("model"));
  return ScanResult{std::move(prompt_version), std::move(configured_model), std::move(review),
                    std::move(match_level), std::move(model)};
}

Result<ScanResult> ScanResult::from_json_text(std::string_view text) {
  return detail::read_text(text, [](const Json& v) { return ScanResult::from_json(v); });
}

std::optional<WrittenResult> ScanResult::inspect_written(std::string_view text) {
  // The result is nullopt when the form departs from the written text, and a default WrittenResult
  // when the form holds but a rule breaks; otherwise the fields read are returned.
  WrittenReader in(text);
  WrittenResult out;
  // Held as unsigned so that values up to 999 can be read before the range checks.
  unsigned version = 0;
  unsigned score = 0;
  std::string level;
  // Both evidence lists share one item reader, and the four string lists share text_item.
  auto evidence = [&] { return in.evidence_item(); };
  auto text_item = [&] { return in.text_within(kMaxListTextBytes); };
  // Keys must appear exactly in ScanResult::to_json order, with the review's keys in
  // JobReview::to_json order, with no whitespace anywhere and nothing after the closing brace.
  const bool read =
      in.literal("{\"promptVersion\":") && in.optional_text(out.prompt_version) &&
      in.literal(",\"configuredModel\":") && in.optional_text(out.configured_model) &&
      in.literal(",\"review\":{\"schemaVersion\":") && in.small_number(version) &&
      in.literal(",\"evidence\":") && in.list(evidence) &&
      in.literal(",\"constraintConflicts\":") && in.list(evidence) && in.literal(",\"score\":") &&
      in.small_number(score) && in.literal(",\"summary\":") && in.text_within(kMaxSummaryBytes) &&
      in.literal(",\"keyRequirements\":") && in.list(text_item) && in.literal(",\"matches\":") &&
      in.list(text_item) && in.literal(",\"gaps\":") && in.list(text_item) &&
      in.literal(",\"unknowns\":") && in.list(text_item) && in.literal("},\"matchLevel\":") &&
      in.text(level) && in.literal(",\"model\":") && in.text(out.model) && in.literal("}") &&
      in.at_end();
  if (!read) return std::nullopt;
  // Repeats the checks of ScanResult::validate that the reader could not make alone: version,
  // score limit, match level recomputed from the score, and model size.
  out.valid = in.valid && (version == 1 || version == 2) && score <= kMaxScore &&
              level == match_level_of(static_cast<std::uint8_t>(score)) &&
              present_within(out.model, kMaxModelBytes);
  // The partly filled out is dropped, so prompt versions and model are not returned with a broken
  // result.
  if (!out.valid) return WrittenResult{};
  // The score is set only on the valid path, after the kMaxScore check.
  out.score = static_cast<std::uint8_t>(score);
  return out;
}

OrderedJson ScanResult::to_json() const {
  OrderedJson out = OrderedJson::object();
  // The two optional fields are written through nullable, the counterpart of optional_text in
  // from_json.
  out["promptVersion"] = base::json::nullable(prompt_version);
  out["configuredModel"] = base::json::nullable(configured_model);
  out["review"] = review.to_json();
  out["matchLevel"] = match_level;
  out["model"] = model;
  return out;
}

Result<std::string> ScanResult::to_json_text() const {
  return json::write_compact(to_json());
}

// ---- AnalysisMetadata ----

Result<AnalysisMetadata> AnalysisMetadata::from_json(const Json& value) {
  QEP_CONTRACT_TRY(fields, json::Fields::of(value, "AnalysisMetadata", {"model", "promptVersion"}));
  // Both keys are required strings, and no validation exists for this record here.
  QEP_CONTRACT_TRY(model, fields.text("model"));
  QEP_CONTRACT_TRY(prompt_version, fields.text("promptVersion"));
  return AnalysisMetadata{std::move(model), std::move(prompt_version)};
}

Result<AnalysisMetadata> AnalysisMetadata::from_json_text(std::string_view text) {
  return detail::read_text(text, [](const Json& v) { return AnalysisMetadata::from_json(v); });
}

}  // namespace qep::contract
