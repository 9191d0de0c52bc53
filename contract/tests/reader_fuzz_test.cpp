// Mutated JSON fed to every record reader: nothing may crash, and whatever a reader accepts must
// write and read back to the same record.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "qep/contract/cover_letter.hpp"
#include "qep/contract/scan_api.hpp"

namespace qep::contract {
namespace {

// The seeds cover the accepted shape of each reader plus a bare null, so mutations start close to
// valid input for every record type. The creditCost seed adds a negative number and an unknown
// key.
const std::vector<std::string> kSeeds = {
    R"({"cv":"Rust dev","supplemental":"","jd":"Rust role","language":"en"})",
    R"({"code":"rate_limited","retryable":true})",
    R"({"claim":"c","jdQuote":"j","candidateQuote":"q","candidateSource":"cv"})",
    R"({"schemaVersion":2,"evidence":[{"claim":"c","jdQuote":"j","candidateQuote":"q",)"
    R"("candidateSource":"supplemental"}],"constraintConflicts":[],"score":61,"summary":"s",)"
    R"("keyRequirements":["k"],"matches":["m"],"gaps":[],"unknowns":["u"]})",
    R"({"promptVersion":"p","configuredModel":null,"review":{"score":90,"summary":"s",)"
    R"("keyRequirements":[],"matches":[],"gaps":[],"unknowns":[]},"matchLevel":"strong_match",)"
    R"("model":"m"})",
    R"({"model":"gpt","promptVersion":"v1"})",
    R"({"text":"Dear \u00e9","model":"m","configuredModel":"c","promptVersion":"cover-letter-v1"})",
    R"({"model":"m","creditCost":-3,"extra":[1,{"a":null}]})",
    "null",
};

// Pieces to insert, aimed at JSON edge cases: structure, literals, out-of-range or fractional
// numbers, a huge exponent, escapes, a lone byte, an embedded NUL kept by its explicit length, and
// keys and values the readers expect.
const std::array<std::string_view, 28> kTokens = {
    "{",
    "}",
    "[",
    "]",
    ",",
    ":",
    "\"",
    "null",
    "true",
    "false",
    "0",
    "-1",
    "256",
    "1.0",
    "1e400",
    "\"x\"",
    "\\u0000",
    "\\ud800",
    "\xff",
    std::string_view("\0", 1),
    " ",
    "\"cv\"",
    "\"en\"",
    "\"zh-TW\"",
    "\"score\":100,",
    "\"evidence\":[],",
    "\"schemaVersion\":1,",
    "18446744073709551616",
};

std::string mutate(std::string text, std::mt19937& rng) {
  // pick(n) includes n: pick(3) yields 0 to 3, so steps is 1 to 4, and pick(size) can point one
  // past the last byte, where insert and erase are still allowed.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
  const std::size_t steps = 1 + pick(3);
  for (std::size_t s = 0; s < steps; ++s) {
    const std::size_t at = pick(text.size());
    // pick(4) yields 0 to 4, so the default branch, which splices in another seed, is the fifth
    // choice.
    switch (pick(4)) {
      case 0:  // change a byte
        // The index is clamped to the last byte, because at may equal size.
        if (!text.empty()) text[std::min(at, text.size() - 1)] = static_cast<char>(pick(255));
        break;
      case 1:  // delete a run
        // erase shortens a count that runs past the end, so the run may be cut short.
        text.erase(at, 1 + pick(7));
        break;
      case 2:  // insert a token
        text.insert(at, kTokens[pick(kTokens.size() - 1)]);
        break;
      case 3: {  // copy a run elsewhere
        const std::size_t from = pick(text.size());
        const std::string run = text.substr(from, 1 + pick(15));
        text.insert(pick(text.size()), run);
        break;
      }
      default: {  // splice with another seed
        const std::string& other = kSeeds[pick(kSeeds.size() - 1)];
        // The other seed's tail starts at the same offset, clamped to its length so that substr
        // never throws.
        text = text.substr(0, at) + other.substr(std::min(at, other.size()));
        break;
      }
    }
  }
  return text;
}

struct Counts {
  int accepted = 0;
};

template <class Record>
void round_trip(std::string_view text, Counts& counts) {
  // Text a reader refuses passes. Accepted text must write, read back to an equal record, and
  // write again to the same bytes, so writing is stable.
  auto record = Record::from_json_text(text);
  if (!record) return;
  ++counts.accepted;
  // Records without a validate member skip this call. Where validate exists, its result is
  // ignored: it only has to run without crashing.
  if constexpr (requires { record->validate(); }) (void)record->validate();
  auto written = record->to_json_text();
  ASSERT_TRUE(written) << text;
  auto back = Record::from_json_text(*written);
  ASSERT_TRUE(back) << *written << ": " << back.error();
  EXPECT_EQ(*back, *record) << text;
  auto again = back->to_json_text();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *written);
}

// CoverLetterPolicy is written by the free to_json_text, and its written text is not written a
// second time for comparison.
void policy_round_trip(std::string_view text, Counts& counts) {
  auto policy = CoverLetterPolicy::from_json_text(text);
  if (!policy) return;
  ++counts.accepted;
  auto written = to_json_text(*policy);
  ASSERT_TRUE(written) << text;
  auto back = CoverLetterPolicy::from_json_text(*written);
  ASSERT_TRUE(back) << *written;
  EXPECT_EQ(*back, *policy) << text;
}

TEST(ContractReaderFuzz, MutatedInputNeverCrashesAndAcceptedRecordsRoundTrip) {
  // A fixed seed makes every run see the same inputs, so a failure can be replayed.
  std::mt19937 rng(20240601);
  std::array<Counts, 8> counts{};
  constexpr int kIterations = 6000;
  for (int i = 0; i < kIterations; ++i) {
    const std::string text =
        mutate(kSeeds[std::uniform_int_distribution<std::size_t>(0, kSeeds.size() - 1)(rng)], rng);
    round_trip<ScanInput>(text, counts[0]);
    round_trip<Evidence>(text, counts[1]);
    round_trip<JobReview>(text, counts[2]);
    round_trip<ScanResult>(text, counts[3]);
    round_trip<CoverLetterResult>(text, counts[4]);
    policy_round_trip(text, counts[5]);
    // ScanError and AnalysisMetadata are only read here, so only their acceptance is counted.
    if (ScanError::from_json_text(text)) ++counts[6].accepted;
    if (AnalysisMetadata::from_json_text(text)) ++counts[7].accepted;
    // An ASSERT inside a helper returns only from that helper; this check stops the loop after the
    // first fatal failure.
    if (HasFatalFailure()) return;
  }
  // The mutations must leave enough valid input to exercise the writers.
  for (std::size_t r = 0; r < counts.size(); ++r) EXPECT_GT(counts[r].accepted, 20) << r;
}

// A result in the written form, with text that writers get wrong.
std::string written_seed() {
  // The texts hold what a writer must escape or keep as it is: quotes, a backslash, a slash,
  // control bytes, tabs and multibyte UTF-8 sequences.
  ScanResult result;
  result.prompt_version = "scan-v2";
  result.review.schema_version = 2;
  result.review.evidence = {Evidence{"c", "j \"q\"", "caf\xc3\xa9", "cv"}};
  result.review.constraint_conflicts = {Evidence{"c\n", "\x01j", "\xe2\x80\xa8q", "supplemental"}};
  result.review.score = 80;
  result.review.summary = "s \\ / \xf0\x9f\x98\x80";
  result.review.key_requirements = {"k", "\t\xc2\xa0k\x7f"};
  result.review.matches = {"m"};
  result.match_level = "strong_match";
  result.model = "m";
  return *result.to_json_text();
}

// Small edits, most of them inside texts, so that much of the output stays in the written form:
// escapes in both spellings, blank and non-ASCII text, bad bytes, digits and structure.
std::string edit(std::string text, std::mt19937& rng) {
  // Several characters appear both escaped and raw, so edits often move the text out of the
  // written form while it stays valid JSON.
  static const std::string_view pieces[] = {
      "a", "\\n", "\\u001f", "\\u0041", "\\/", "\\\"", "\"",   "\xc3\xa9", "\xe2\x80\xa8", "\xff",
      " ", "\t",  "0",       "1",       "9",   ",",    "null", "[]",       "\"x\","};
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
  for (std::size_t steps = 1 + pick(1); steps > 0; --steps) {
    const std::size_t at = pick(text.size());
    // About one step in four erases one to three bytes, when a byte exists at the position;
    // otherwise a piece is inserted.
    if (pick(3) == 0 && at < text.size()) {
      text.erase(at, 1 + pick(2));
    } else {
      text.insert(at, pieces[pick(std::size(pieces) - 1)]);
    }
  }
  return text;
}

// inspect_written must either decline a text or agree with a full read plus validate, both on
// validity and on the four fields it reports.
TEST(ContractReaderFuzz, InspectingWrittenResultsAgreesWithReadingThem) {
  std::mt19937 rng(20240612);
  const std::string seed = written_seed();
  ASSERT_TRUE(ScanResult::inspect_written(seed));
  ASSERT_TRUE(ScanResult::inspect_written(seed)->valid);
  int written = 0;
  int valid = 0;
  for (int i = 0; i < 20000; ++i) {
    // The first run uses the seed itself, every fourth uses the coarser mutate, and the rest use
    // small edits.
    const std::string text = i == 0 ? seed : i % 4 == 0 ? mutate(seed, rng) : edit(seed, rng);
    const auto seen = ScanResult::inspect_written(text);
    if (!seen) continue;
    ++written;
    const auto read = ScanResult::from_json_text(text);
    const bool usable = read && read->validate();
    ASSERT_EQ(seen->valid, usable) << text;
    if (!usable) continue;
    ++valid;
    // Passing the text on gives the bytes that reading and writing it again would.
    EXPECT_EQ(base::json::write_compact_lossy(read->to_json()), text);
    EXPECT_EQ(seen->score, read->review.score);
    EXPECT_EQ(seen->prompt_version, read->prompt_version);
    EXPECT_EQ(seen->configured_model, read->configured_model);
    EXPECT_EQ(seen->model, read->model);
  }
  // The thresholds make sure enough texts stay in the written form for the comparisons to count.
  EXPECT_GT(written, 800);
  EXPECT_GT(valid, 400);
}

}  // namespace
}  // namespace qep::contract
