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
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
  const std::size_t steps = 1 + pick(3);
  for (std::size_t s = 0; s < steps; ++s) {
    const std::size_t at = pick(text.size());
    switch (pick(4)) {
      case 0:  // change a byte
        if (!text.empty()) text[std::min(at, text.size() - 1)] = static_cast<char>(pick(255));
        break;
      case 1:  // delete a run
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
  auto record = Record::from_json_text(text);
  if (!record) return;
  ++counts.accepted;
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
    if (ScanError::from_json_text(text)) ++counts[6].accepted;
    if (AnalysisMetadata::from_json_text(text)) ++counts[7].accepted;
    if (HasFatalFailure()) return;
  }
  // The mutations must leave enough valid input to exercise the writers.
  for (std::size_t r = 0; r < counts.size(); ++r) EXPECT_GT(counts[r].accepted, 20) << r;
}

}  // namespace
}  // namespace qep::contract
