/*
 * Tests the cover-letter contract. CoverLetterInput must validate its candidate before the review,
 * and the review must be version 2 with every quote found in the candidate's texts. Inputs and
 * results must be written in an exact compact key order. CoverLetterResult must keep byte limits
 * and a single prompt version, and must refuse loose text when read. CoverLetterPolicy must be
 * read leniently except for repeated keys. Helpers build a valid candidate, review and letter,
 * which each check then changes one field at a time.
 */
#include "qep/contract/cover_letter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qep::contract {
namespace {

// n copies of c, used to land exactly on or one past a byte limit.
std::string bytes(std::size_t n, char c = 'a') {
  return std::string(n, c);
}

// Every quote in review() occurs here: "Senior Rust developer" and "Sydney." in the jd, "Ten years
// of Rust" in the cv, and "Sydney" in the supplemental text.
ScanInput candidate() {
  return ScanInput{"Ten years of Rust.", "Lives in Sydney.", "Senior Rust developer, Sydney.",
                   ReviewLanguage::en};
}

JobReview review() {
  JobReview r;
  // Version 2, so the review can pass the quote check; its string lists stay empty, which
  // validation allows.
  r.schema_version = 2;
  r.evidence = {Evidence{"Rust", "Senior Rust developer", "Ten years of Rust", "cv"}};
  r.constraint_conflicts = {Evidence{"Location", "Sydney.", "Sydney", "supplemental"}};
  r.score = 85;
  r.summary = "Strong.";
  return r;
}

CoverLetterResult letter() {
  return CoverLetterResult{"Dear hiring manager,", "gpt-5", "gpt-5-mini", "cover-letter-v1"};
}

TEST(ContractCoverLetterInput, ValidatesCandidateFirstThenReviewAgainstIt) {
  CoverLetterInput ok{candidate(), review()};
  EXPECT_TRUE(ok.validate());

  CoverLetterInput blank_cv{candidate(), review()};
  blank_cv.candidate.cv = " \n";
  blank_cv.review.score = 101;  // would also fail; the candidate is tested first
  ASSERT_FALSE(blank_cv.validate());
  EXPECT_EQ(blank_cv.validate().error(), (ScanError{"invalid_input", false}));

  CoverLetterInput long_supplemental{candidate(), review()};
  // One byte more than 65536 fails as invalid_input.
  long_supplemental.candidate.supplemental = bytes(65537);
  EXPECT_EQ(long_supplemental.validate().error(), ScanError::invalid_input());

  CoverLetterInput missing_quote{candidate(), review()};
  // The replaced quote is absent from the jd, so only the cross-check fails, with invalid_output.
  missing_quote.review.evidence[0].jd_quote = "Junior Rust developer";
  EXPECT_EQ(missing_quote.validate().error(), (ScanError{"invalid_output", false}));

  CoverLetterInput version_1{candidate(), review()};
  // Version 1 passes the review's own validate but not the version-2 requirement of the
  // cross-check.
  version_1.review.schema_version = 1;
  ASSERT_TRUE(version_1.review.validate());
  EXPECT_EQ(version_1.validate().error(), ScanError::invalid_output());
}

TEST(ContractCoverLetterInput, WritesCandidateThenReview) {
  // A default review written with only its summary set shows the defaults: schemaVersion 1, score
  // 0 and empty lists.
  CoverLetterInput in{ScanInput{"c", "s", "j", ReviewLanguage::zh_tw}, JobReview{}};
  in.review.summary = "x";
  auto text = in.to_json_text();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"candidate":{"cv":"c","supplemental":"s","jd":"j","language":"zh-TW"},)"
            R"("review":{"schemaVersion":1,"evidence":[],"constraintConflicts":[],"score":0,)"
            R"("summary":"x","keyRequirements":[],"matches":[],"gaps":[],"unknowns":[]}})");
}

TEST(ContractCoverLetterResult, ValidationBoundaries) {
  // name is printed on failure, change alters a fresh letter, and ok is the expected validation
  // outcome.
  struct Case {
    const char* name;
    void (*change)(CoverLetterResult&);
    bool ok;
  };
  // Boundaries shown: text up to 65536 bytes and both model fields up to 256 bytes, all non-blank,
  // and the prompt version must be exactly "cover-letter-v1".
  const std::vector<Case> cases = {
      {"as built", [](CoverLetterResult&) {}, true},
      {"text 65536", [](CoverLetterResult& r) { r.text = bytes(65536); }, true},
      {"text 65537", [](CoverLetterResult& r) { r.text = bytes(65537); }, false},
      {"text of line breaks", [](CoverLetterResult& r) { r.text = "\n\n\r\n"; }, false},
      {"empty text", [](CoverLetterResult& r) { r.text.clear(); }, false},
      {"model 256", [](CoverLetterResult& r) { r.model = bytes(256); }, true},
      {"model 257", [](CoverLetterResult& r) { r.model = bytes(257); }, false},
      {"blank model", [](CoverLetterResult& r) { r.model = "  "; }, false},
      {"configured model 256", [](CoverLetterResult& r) { r.configured_model = bytes(256); }, true},
      {"configured model 257", [](CoverLetterResult& r) { r.configured_model = bytes(257); },
       false},
      {"blank configured model", [](CoverLetterResult& r) { r.configured_model = "\t"; }, false},
      {"same models", [](CoverLetterResult& r) { r.configured_model = r.model; }, true},
      {"version 2", [](CoverLetterResult& r) { r.prompt_version = "cover-letter-v2"; }, false},
      {"capital C", [](CoverLetterResult& r) { r.prompt_version = "Cover-letter-v1"; }, false},
      {"trailing space", [](CoverLetterResult& r) { r.prompt_version = "cover-letter-v1 "; },
       false},
      {"empty version", [](CoverLetterResult& r) { r.prompt_version.clear(); }, false},
  };
  for (const auto& c : cases) {
    // A fresh letter per case keeps changes from adding up, and every failure must be
    // invalid_output.
    CoverLetterResult r = letter();
    c.change(r);
    auto v = r.validate();
    EXPECT_EQ(v.has_value(), c.ok) << c.name;
    if (!v) {
      EXPECT_EQ(v.error(), ScanError::invalid_output()) << c.name;
    }
  }
  EXPECT_EQ(kCoverLetterPromptVersion, "cover-letter-v1");
}

TEST(ContractCoverLetterResult, ReadsStrictlyAndWritesInOrder) {
  auto text = letter().to_json_text();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"text":"Dear hiring manager,","model":"gpt-5","configuredModel":"gpt-5-mini",)"
            R"("promptVersion":"cover-letter-v1"})");
  // Reading the written text back must give an equal letter.
  auto back = CoverLetterResult::from_json_text(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, letter());

  // Refused: an unknown key, a missing key, null for a required string, a repeated key, an array
  // for text, and a top-level null.
  const std::vector<std::string> refused = {
      R"({"id":1,"text":"t","model":"m","configuredModel":"c","promptVersion":"p"})",
      R"({"text":"t","model":"m","configuredModel":"c"})",
      R"({"text":"t","model":"m","configuredModel":null,"promptVersion":"p"})",
      R"({"text":"t","text":"t","model":"m","configuredModel":"c","promptVersion":"p"})",
      R"({"text":["t"],"model":"m","configuredModel":"c","promptVersion":"p"})",
      R"(null)",
  };
  for (const auto& t : refused) EXPECT_FALSE(CoverLetterResult::from_json_text(t)) << t;
  auto not_object = CoverLetterResult::from_json_text(R"("letter")");
  ASSERT_FALSE(not_object);
  // The error must name the record type being read.
  EXPECT_NE(not_object.error().find("struct CoverLetterResult"), std::string::npos)
      << not_object.error();
}

TEST(ContractCoverLetterPolicy, ReadsLenientlyButRefusesRepeatedKeys) {
  // Unknown keys are ignored, including nested ones, and writing back keeps only model and
  // creditCost.
  auto extra = CoverLetterPolicy::from_json_text(
      R"({"model":"gpt-5","creditCost":3,"currency":"credits","tiers":[{"a":1}]})");
  ASSERT_TRUE(extra) << extra.error();
  ASSERT_TRUE(*extra);
  EXPECT_EQ(**extra, (CoverLetterPolicy{"gpt-5", 3}));
  auto extra_text = to_json_text(*extra);
  ASSERT_TRUE(extra_text);
  EXPECT_EQ(*extra_text, R"({"model":"gpt-5","creditCost":3})");

  // A top-level null with surrounding spaces reads as no policy, which writes back as "null".
  auto none = CoverLetterPolicy::from_json_text(" null ");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto none_text = to_json_text(*none);
  ASSERT_TRUE(none_text);
  EXPECT_EQ(*none_text, "null");

  // creditCost accepts both ends of the signed 32-bit range.
  for (const char* edge :
       {R"({"model":"m","creditCost":2147483647})", R"({"model":"m","creditCost":-2147483648})"})
    EXPECT_TRUE(CoverLetterPolicy::from_json_text(edge)) << edge;

  // Refused: missing keys, out-of-range, fractional, quoted or null costs, a non-string model,
  // keys repeated at any depth (even inside ignored values), a non-object, and a second top-level
  // value.
  const std::vector<std::string> refused = {
      R"({"model":"m"})",
      R"({"creditCost":1})",
      R"({"model":"m","creditCost":3000000000})",
      R"({"model":"m","creditCost":2147483648})",
      R"({"model":"m","creditCost":-2147483649})",
      R"({"model":"m","creditCost":1.0})",
      R"({"model":"m","creditCost":"1"})",
      R"({"model":"m","creditCost":null})",
      R"({"model":1,"creditCost":1})",
      R"({"model":"m","creditCost":1,"creditCost":2})",
      R"({"model":"m","creditCost":1,"x":1,"x":2})",
      R"({"model":"m","creditCost":1,"x":{"y":1,"y":2}})",
      R"([])",
      R"(null null)",
  };
  for (const auto& t : refused) EXPECT_FALSE(CoverLetterPolicy::from_json_text(t)) << t;
  auto not_object = CoverLetterPolicy::from_json_text("7");
  ASSERT_FALSE(not_object);
  EXPECT_NE(not_object.error().find("struct CoverLetterPolicy"), std::string::npos)
      << not_object.error();
}

}  // namespace
}  // namespace qep::contract
