/*
 * Pins down the scan contract's records: for each one it checks which JSON texts the readers
 * accept, the exact compact text the writers produce, and the byte limits and rules that validate
 * enforces. Helpers build a fixed request and a version 2 review whose quotes all occur in that
 * request, and each validation table changes one thing from that base per case. Reading is strict
 * about keys, types and trailing text, while validation decides the content rules, reporting
 * invalid_input for requests and invalid_output for reviews and results.
 * ScanResult::inspect_written must recognize exactly the writer's own form and decline every other
 * spelling.
 */
#include "qep/contract/scan_api.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qep::contract {
namespace {

// Builds n copies of c, used for lengths at a limit and one past it, such as bytes(262145).
std::string bytes(std::size_t n, char c = 'a') {
  return std::string(n, c);
}

// Concatenates unit the given number of times, so the byte length is unit.size() times that
// number.
std::string repeated(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// The job text has two spaces after "engineer.", which the quote tests rely on.
ScanInput input() {
  return ScanInput{"Built payment APIs in Go. Led a team of five.", "Open to hybrid work.",
                   "We need a Go engineer.  Must hold a licence.", ReviewLanguage::en};
}

// The claim is fixed, and the source defaults to cv.
Evidence item(std::string jd_quote, std::string candidate_quote, std::string source = "cv") {
  return Evidence{"claim", std::move(jd_quote), std::move(candidate_quote), std::move(source)};
}

// Every quote occurs in input(): "Go engineer" and "Must hold a licence" in the job text, "payment
// APIs in Go" in the CV and "hybrid work" in the supplemental text, each marked with its own
// source.
JobReview review_v2() {
  JobReview r;
  r.schema_version = 2;
  r.evidence = {item("Go engineer", "payment APIs in Go")};
  r.constraint_conflicts = {item("Must hold a licence", "hybrid work", "supplemental")};
  r.score = 72;
  r.summary = "Good fit.";
  r.key_requirements = {"Go"};
  r.matches = {"Go APIs"};
  r.gaps = {"Licence"};
  r.unknowns = {};
  return r;
}

bool passes(const Validation& v) {
  return v.has_value();
}

// ---- ReviewLanguage ----

TEST(ContractReviewLanguage, ReadsExactlyTheTwoStrings) {
  // Only the exact strings en and zh-TW are read; near spellings fail with a message that quotes
  // the input.
  EXPECT_EQ(review_language_from_json(Json("en")), ReviewLanguage::en);
  EXPECT_EQ(review_language_from_json(Json("zh-TW")), ReviewLanguage::zh_tw);
  for (const char* bad : {"EN", "zh_TW", "zh-tw", "", " en"}) {
    auto r = review_language_from_json(Json(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "unknown variant `" + std::string(bad) + "`, expected `en` or `zh-TW`");
  }
  // Values that are not strings fail as well.
  EXPECT_FALSE(review_language_from_json(Json(1)));
  EXPECT_FALSE(review_language_from_json(Json(nullptr)));
  EXPECT_FALSE(review_language_from_json(Json::object({{"en", nullptr}})));
  // to_string gives back the same two spellings, so a written language reads back.
  EXPECT_EQ(to_string(ReviewLanguage::en), "en");
  EXPECT_EQ(to_string(ReviewLanguage::zh_tw), "zh-TW");
}

// ---- ScanInput ----

TEST(ContractScanInput, ReadsAcceptedForms) {
  // Blanks around the object and any key order are accepted.
  auto r = ScanInput::from_json_text(
      " \n{\"language\":\"zh-TW\",\"jd\":\"j\",\"supplemental\":\"\",\"cv\":\"c\"}\t\r\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (ScanInput{"c", "", "j", ReviewLanguage::zh_tw}));
}

TEST(ContractScanInput, RefusesMalformedBodies) {
  // Refused in order: an unknown key, a missing key, a wrong-case language, null for a string, a
  // repeated key, a number for a string, trailing text, a second value, an array, a bare string,
  // null, empty text and a trailing NUL.
  const std::vector<std::string> refused = {
      R"({"cv":"c","supplemental":"s","jd":"j","language":"en","extra":1})",
      R"({"cv":"c","jd":"j","language":"en"})",
      R"({"cv":"c","supplemental":"s","jd":"j","language":"EN"})",
      R"({"cv":"c","supplemental":null,"jd":"j","language":"en"})",
      R"({"cv":"c","cv":"d","supplemental":"s","jd":"j","language":"en"})",
      R"({"cv":1,"supplemental":"s","jd":"j","language":"en"})",
      R"({"cv":"c","supplemental":"s","jd":"j","language":"en"} x)",
      R"({"cv":"c","supplemental":"s","jd":"j","language":"en"}{})",
      R"(["c","s","j","en"])",
      R"("c")",
      R"(null)",
      "",
      std::string(R"({"cv":"c","supplemental":"s","jd":"j","language":"en"})") + '\0',
  };
  for (const auto& text : refused) EXPECT_FALSE(ScanInput::from_json_text(text)) << text;
}

TEST(ContractScanInput, WritesCompactInDeclaredOrderAndRoundTrips) {
  // Keys come out in declared order (cv, supplemental, jd, language) with no blanks, and quotes
  // and newlines escaped.
  ScanInput in{"c \"v\"", "s\n", "j", ReviewLanguage::zh_tw};
  auto text = in.to_json_text();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"cv":"c \"v\"","supplemental":"s\n","jd":"j","language":"zh-TW"})");
  auto back = ScanInput::from_json_text(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, in);
}

TEST(ContractScanInput, WritingInvalidUtf8FailsInsteadOfLosingText) {
  // Invalid UTF-8 makes writing fail rather than replace the bytes.
  ScanInput in{"\xff", "", "j", ReviewLanguage::en};
  EXPECT_FALSE(in.to_json_text());
}

TEST(ContractScanInput, ValidationBoundaries) {
  struct Case {
    const char* name;
    ScanInput in;
    bool ok;
  };
  const std::string nbsp = "\xC2\xA0";
  const std::vector<Case> cases = {
      {"plain", {"c", "", "j", ReviewLanguage::en}, true},
      {"cv at limit", {bytes(262144), "", "j", ReviewLanguage::en}, true},
      {"cv over limit", {bytes(262145), "", "j", ReviewLanguage::en}, false},
      {"jd at limit", {"c", "", bytes(262144), ReviewLanguage::en}, true},
      {"jd over limit", {"c", "", bytes(262145), ReviewLanguage::en}, false},
      {"supplemental at limit", {"c", bytes(65536), "j", ReviewLanguage::en}, true},
      {"supplemental over limit", {"c", bytes(65537), "j", ReviewLanguage::en}, false},
      {"blank supplemental over limit", {"c", bytes(65537, ' '), "j", ReviewLanguage::en}, false},
      {"blank supplemental", {"c", " \n ", "j", ReviewLanguage::en}, true},
      {"blank cv", {" \n\t" + nbsp, "", "j", ReviewLanguage::en}, false},
      {"empty cv", {"", "", "j", ReviewLanguage::en}, false},
      {"blank jd", {"c", "", "\r\n\u3000", ReviewLanguage::en}, false},
      {"visible among blanks", {" \n" + nbsp + "x" + nbsp, "", " j ", ReviewLanguage::en}, true},
      {"zero-width space is not blank", {"\u200b", "", "j", ReviewLanguage::en}, true},
      {"bytes not characters", {repeated("\u20ac", 100000), "", "j", ReviewLanguage::en}, false},
  };
  for (const auto& c : cases) {
    auto v = c.in.validate();
    EXPECT_EQ(passes(v), c.ok) << c.name;
    if (!v) {
      // Every request failure is the same non-retryable invalid_input error.
      EXPECT_EQ(v.error(), (ScanError{"invalid_input", false})) << c.name;
    }
  }
}

// ---- ScanError ----

TEST(ContractScanError, ReadsServiceErrorBodies) {
  // Both code and retryable are required, retryable must be a boolean, and no other key is
  // allowed.
  auto r = ScanError::from_json_text(R"({"code":"insufficient_balance","retryable":true})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, ScanError::make("insufficient_balance", true));
  for (const char* bad : {R"({"code":"x"})", R"({"code":"x","retryable":"true"})",
                          R"({"code":"x","retryable":true,"message":"m"})",
                          R"({"code":null,"retryable":false})", R"({"retryable":false})"})
    EXPECT_FALSE(ScanError::from_json_text(bad)) << bad;
}

// ---- Evidence and JobReview ----

constexpr const char* kSixKeys =
    R"({"score":55,"summary":"s","keyRequirements":["k"],"matches":[],"gaps":["g"],"unknowns":[]})";

// The three newer keys may be missing when read: schemaVersion defaults to 1 and both evidence
// lists to empty. Writing still emits all nine keys in declared order.
TEST(ContractJobReview, ReadsDefaultsAndWritesAllNineKeys) {
  auto r = JobReview::from_json_text(kSixKeys);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->schema_version, 1);
  EXPECT_TRUE(r->evidence.empty());
  EXPECT_TRUE(r->constraint_conflicts.empty());
  auto text = r->to_json_text();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"schemaVersion":1,"evidence":[],"constraintConflicts":[],"score":55,)"
            R"("summary":"s","keyRequirements":["k"],"matches":[],"gaps":["g"],"unknowns":[]})");
}

// Evidence items are written with claim, jdQuote, candidateQuote and candidateSource, in that
// order.
TEST(ContractJobReview, WritesEvidenceInDeclaredOrderAndRoundTrips) {
  JobReview r = review_v2();
  auto text = r.to_json_text();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"schemaVersion":2,"evidence":[{"claim":"claim","jdQuote":"Go engineer",)"
            R"("candidateQuote":"payment APIs in Go","candidateSource":"cv"}],)"
            R"("constraintConflicts":[{"claim":"claim","jdQuote":"Must hold a licence",)"
            R"("candidateQuote":"hybrid work","candidateSource":"supplemental"}],"score":72,)"
            R"("summary":"Good fit.","keyRequirements":["Go"],"matches":["Go APIs"],)"
            R"("gaps":["Licence"],"unknowns":[]})");
  // Reading the written text back gives an equal review.
  auto back = JobReview::from_json_text(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
}

TEST(ContractJobReview, RefusesMalformedReviews) {
  const std::string tail =
      R"("summary":"s","keyRequirements":[],"matches":[],"gaps":[],"unknowns":[]})";
  // Optional keys may be missing but not null. schemaVersion and score must be plain integers, so
  // a fraction or a quoted number fails, and 256 and -1 are out of range. List items and evidence
  // entries must have the right type and the exact key set.
  const std::vector<std::string> refused = {
      R"({"evidence":null,"score":1,)" + tail,
      R"({"constraintConflicts":null,"score":1,)" + tail,
      R"({"schemaVersion":null,"score":1,)" + tail,
      R"({"schemaVersion":"2","score":1,)" + tail,
      R"({"schemaVersion":256,"score":1,)" + tail,
      R"({"extra":true,"score":1,)" + tail,
      R"({"score":256,)" + tail,
      R"({"score":-1,)" + tail,
      R"({"score":1.0,)" + tail,
      R"({"score":"1",)" + tail,
      R"({"score":1,"score":2,)" + tail,
      R"({)" + tail,
      R"({"score":1,"summary":"s","keyRequirements":[1],"matches":[],"gaps":[],"unknowns":[]})",
      R"({"score":1,"summary":"s","keyRequirements":[],"matches":[null],"gaps":[],"unknowns":[]})",
      R"({"score":1,"summary":"s","keyRequirements":[],"matches":[],"gaps":{},"unknowns":[]})",
      R"({"score":1,"summary":"s","keyRequirements":[],"matches":[],"gaps":[]})",
      R"({"score":1,"summary":null,"keyRequirements":[],"matches":[],"gaps":[],"unknowns":[]})",
      R"({"evidence":[{"claim":"c","jdQuote":"j","candidateQuote":"q"}],"score":1,)" + tail,
      R"({"evidence":[{"claim":"c","jdQuote":"j","candidateQuote":"q","candidateSource":"cv",)"
      R"("x":1}],"score":1,)" +
          tail,
      R"({"evidence":[{"claim":"c","jdQuote":"j","candidateQuote":"q","candidateSource":null}],)"
      R"("score":1,)" +
          tail,
      R"({"evidence":["c"],"score":1,)" + tail,
  };
  for (const auto& text : refused) EXPECT_FALSE(JobReview::from_json_text(text)) << text;
  // Any string reads as a candidate source; validation decides.
  EXPECT_TRUE(JobReview::from_json_text(
      R"({"evidence":[{"claim":"c","jdQuote":"j","candidateQuote":"q","candidateSource":"CV"}],)"
      R"("score":1,)" +
      tail));
}

TEST(ContractJobReview, ValidationBoundaries) {
  struct Case {
    const char* name;
    void (*change)(JobReview&);
    bool ok;
  };
  // Limits: score 0 to 100, schema version 1 or 2, at most 32 entries in each list and evidence
  // array, 4000 bytes for list texts and claims, 8000 for the summary and 1000 for quotes. Texts
  // must not be blank, and the source must be exactly cv or supplemental, with no change of case
  // and no blanks.
  const std::vector<Case> cases = {
      {"as built", [](JobReview&) {}, true},
      {"score 0", [](JobReview& r) { r.score = 0; }, true},
      {"score 100", [](JobReview& r) { r.score = 100; }, true},
      {"score 101", [](JobReview& r) { r.score = 101; }, false},
      {"version 1", [](JobReview& r) { r.schema_version = 1; }, true},
      {"version 0", [](JobReview& r) { r.schema_version = 0; }, false},
      {"version 3", [](JobReview& r) { r.schema_version = 3; }, false},
      {"empty lists",
       [](JobReview& r) {
         r.evidence.clear();
         r.constraint_conflicts.clear();
         r.key_requirements.clear();
         r.matches.clear();
         r.gaps.clear();
       },
       true},
      {"32 evidence and 32 conflicts",
       [](JobReview& r) {
         r.evidence.assign(32, item("j", "c"));
         r.constraint_conflicts.assign(32, item("j", "c"));
       },
       true},
      {"33 evidence", [](JobReview& r) { r.evidence.assign(33, item("j", "c")); }, false},
      {"33 conflicts", [](JobReview& r) { r.constraint_conflicts.assign(33, item("j", "c")); },
       false},
      {"32 list items", [](JobReview& r) { r.matches.assign(32, "m"); }, true},
      {"33 list items", [](JobReview& r) { r.unknowns.assign(33, "u"); }, false},
      {"list text 4000", [](JobReview& r) { r.gaps = {bytes(4000)}; }, true},
      {"list text 4001", [](JobReview& r) { r.gaps = {bytes(4001)}; }, false},
      {"list text of spaces", [](JobReview& r) { r.key_requirements = {"   "}; }, false},
      {"list text of line breaks", [](JobReview& r) { r.matches = {"\n\r\n"}; }, false},
      {"summary 8000", [](JobReview& r) { r.summary = bytes(8000); }, true},
      {"summary 8001", [](JobReview& r) { r.summary = bytes(8001); }, false},
      {"blank summary", [](JobReview& r) { r.summary = " \t"; }, false},
      {"claim 4000", [](JobReview& r) { r.evidence[0].claim = bytes(4000); }, true},
      {"claim 4001", [](JobReview& r) { r.evidence[0].claim = bytes(4001); }, false},
      {"blank claim", [](JobReview& r) { r.constraint_conflicts[0].claim = "\n"; }, false},
      {"jd quote 1000", [](JobReview& r) { r.evidence[0].jd_quote = bytes(1000); }, true},
      {"jd quote 1001", [](JobReview& r) { r.evidence[0].jd_quote = bytes(1001); }, false},
      {"candidate quote 1001",
       [](JobReview& r) { r.constraint_conflicts[0].candidate_quote = bytes(1001); }, false},
      {"blank candidate quote", [](JobReview& r) { r.evidence[0].candidate_quote = " "; }, false},
      {"source CV", [](JobReview& r) { r.evidence[0].candidate_source = "CV"; }, false},
      {"source Supplemental", [](JobReview& r) { r.evidence[0].candidate_source = "Supplemental"; },
       false},
      {"source other", [](JobReview& r) { r.evidence[0].candidate_source = "linkedin"; }, false},
      {"source in conflicts",
       [](JobReview& r) { r.constraint_conflicts[0].candidate_source = "cv "; }, false},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy of the base review, so changes never carry over between
    // cases.
    JobReview r = review_v2();
    c.change(r);
    auto v = r.validate();
    EXPECT_EQ(passes(v), c.ok) << c.name;
    if (!v) {
      // Review failures report invalid_output, unlike the invalid_input of requests.
      EXPECT_EQ(v.error(), ScanError::invalid_output()) << c.name;
    }
  }
}

TEST(ContractJobReview, QuotesMustOccurByteForByte) {
  struct Case {
    const char* name;
    void (*change)(JobReview&);
    bool ok;
  };
  // validate_against also requires each jdQuote to occur byte for byte in the job text, and each
  // candidateQuote in the text its source names. Case and spacing must match, so "engineer.  Must"
  // passes while "engineer. Must" fails. Both version 1 cases fail here, even the one with no
  // evidence.
  const std::vector<Case> cases = {
      {"quotes found", [](JobReview&) {}, true},
      {"whole texts as quotes",
       [](JobReview& r) {
         r.evidence[0].jd_quote = input().jd;
         r.evidence[0].candidate_quote = input().cv;
       },
       true},
      {"jd quote case differs", [](JobReview& r) { r.evidence[0].jd_quote = "go engineer"; },
       false},
      {"jd quote doubled space", [](JobReview& r) { r.evidence[0].jd_quote = "Go  engineer"; },
       false},
      {"jd quote with the text's doubled space",
       [](JobReview& r) { r.evidence[0].jd_quote = "engineer.  Must"; }, true},
      {"jd quote single space where text has two",
       [](JobReview& r) { r.evidence[0].jd_quote = "engineer. Must"; }, false},
      {"jd quote trailing space",
       [](JobReview& r) { r.constraint_conflicts[0].jd_quote = "Must hold a licence. "; }, false},
      {"supplemental quote marked cv",
       [](JobReview& r) { r.constraint_conflicts[0].candidate_source = "cv"; }, false},
      {"cv quote marked supplemental",
       [](JobReview& r) { r.evidence[0].candidate_source = "supplemental"; }, false},
      {"candidate quote from the jd",
       [](JobReview& r) { r.evidence[0].candidate_quote = "Go engineer"; }, false},
      {"version 1 with found quotes", [](JobReview& r) { r.schema_version = 1; }, false},
      {"version 1 with no evidence",
       [](JobReview& r) {
         r.schema_version = 1;
         r.evidence.clear();
         r.constraint_conflicts.clear();
       },
       false},
      {"version 2 with no evidence",
       [](JobReview& r) {
         r.evidence.clear();
         r.constraint_conflicts.clear();
       },
       true},
      {"invalid by itself", [](JobReview& r) { r.score = 101; }, false},
  };
  for (const auto& c : cases) {
    JobReview r = review_v2();
    c.change(r);
    // validate_against also applies the plain checks, so a score of 101 fails here as well.
    auto v = r.validate_against(input());
    EXPECT_EQ(passes(v), c.ok) << c.name;
    if (!v) {
      EXPECT_EQ(v.error(), ScanError::invalid_output()) << c.name;
    }
  }
  // Version 2 with no evidence passes whatever the request holds.
  JobReview empty = review_v2();
  empty.evidence.clear();
  empty.constraint_conflicts.clear();
  // An empty ScanInput gives nothing to quote from, yet it passes because there are no quotes to
  // look for.
  EXPECT_TRUE(empty.validate_against(ScanInput{}));
  // A version 1 review passes by itself.
  JobReview v1 = review_v2();
  v1.schema_version = 1;
  // Plain validate accepts version 1; only validate_against refuses it.
  EXPECT_TRUE(v1.validate());
}

TEST(ContractJobReview, QuotesCompareBytesOfMultiByteText) {
  // Quotes are compared as bytes: multibyte text matches when its bytes occur in the request, but
  // a spelling of the same word with different bytes does not.
  ScanInput in{"résumé", "", "職缺：軟體工程師", ReviewLanguage::zh_tw};
  JobReview r = review_v2();
  r.evidence = {item("軟體工程師", "résumé")};
  r.constraint_conflicts.clear();
  EXPECT_TRUE(r.validate_against(in));
  r.evidence[0].candidate_quote = "re\xCC\x81sume\xCC\x81";  // decomposed form: other bytes
  EXPECT_FALSE(r.validate_against(in));
}

// ---- ScanResult ----

ScanResult result_with(std::uint8_t score, std::string level, std::string model = "m") {
  // Only the score, level and model vary; the prompt version p1 and the configured model cm stay
  // fixed.
  JobReview r = review_v2();
  r.score = score;
  return ScanResult{"p1", "cm", r, std::move(level), std::move(model)};
}

TEST(ContractScanResult, MatchLevelOfScore) {
  // Scores below 60 are low, 60 to 79 potential, and 80 and above strong; the table checks each
  // edge.
  const std::vector<std::pair<int, std::string_view>> table = {
      {0, kLowMatch},        {59, kLowMatch},    {60, kPotentialMatch},
      {79, kPotentialMatch}, {80, kStrongMatch}, {100, kStrongMatch}};
  for (const auto& [score, level] : table)
    EXPECT_EQ(match_level_of(static_cast<std::uint8_t>(score)), level) << score;
}

TEST(ContractScanResult, ValidationBoundaries) {
  struct Case {
    const char* name;
    ScanResult result;
    bool ok;
  };
  // The level must equal match_level_of(score) exactly, a score of 101 fails whatever the level,
  // and the model must be 1 to 256 bytes and not blank.
  const std::vector<Case> cases = {
      {"80 strong", result_with(80, "strong_match"), true},
      {"79 potential", result_with(79, "potential_match"), true},
      {"60 potential", result_with(60, "potential_match"), true},
      {"59 low", result_with(59, "low_match"), true},
      {"0 low", result_with(0, "low_match"), true},
      {"80 potential", result_with(80, "potential_match"), false},
      {"59 potential", result_with(59, "potential_match"), false},
      {"100 capital S", result_with(100, "Strong_match"), false},
      {"100 trailing space", result_with(100, "strong_match "), false},
      {"101 strong", result_with(101, "strong_match"), false},
      {"101 low", result_with(101, "low_match"), false},
      {"model 256", result_with(90, "strong_match", bytes(256)), true},
      {"model 257", result_with(90, "strong_match", bytes(257)), false},
      {"empty model", result_with(90, "strong_match", ""), false},
      {"model of spaces", result_with(90, "strong_match", "   "), false},
  };
  // Results fail with the same invalid_output as reviews.
  for (const auto& c : cases) {
    auto v = c.result.validate();
    EXPECT_EQ(passes(v), c.ok) << c.name;
    if (!v) {
      EXPECT_EQ(v.error(), ScanError::invalid_output()) << c.name;
    }
  }
  // The recorded settings are not tested.
  ScanResult r = result_with(90, "strong_match");
  r.prompt_version = "";
  r.configured_model = std::nullopt;
  EXPECT_TRUE(r.validate());
}

TEST(ContractScanResult, ReadsWithoutRecordedSettingsAndWritesThemAsNull) {
  // With promptVersion and configuredModel missing, both read as absent. Writing puts them first
  // as null, and that text reads back equal.
  const std::string text =
      std::string(R"({"review":)") + kSixKeys + R"(,"matchLevel":"low_match","model":"gpt"})";
  auto r = ScanResult::from_json_text(text);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->prompt_version);
  EXPECT_FALSE(r->configured_model);
  EXPECT_EQ(r->review.schema_version, 1);
  EXPECT_TRUE(r->validate());
  auto written = r->to_json_text();
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, R"({"promptVersion":null,"configuredModel":null,"review":{"schemaVersion":1,)"
                      R"("evidence":[],"constraintConflicts":[],"score":55,"summary":"s",)"
                      R"("keyRequirements":["k"],"matches":[],"gaps":["g"],"unknowns":[]},)"
                      R"("matchLevel":"low_match","model":"gpt"})");
  auto back = ScanResult::from_json_text(*written);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *r);
}

TEST(ContractScanResult, ReadingTable) {
  const std::string review = kSixKeys;
  auto with = [&](std::string head) {
    return "{" + head + R"("review":)" + review + R"(,"matchLevel":"low_match","model":"m"})";
  };
  // An explicit null reads as absent, like a missing key.
  auto null_version = ScanResult::from_json_text(with(R"("promptVersion":null,)"));
  ASSERT_TRUE(null_version);
  EXPECT_FALSE(null_version->prompt_version);
  // Settings given as strings are kept as given.
  auto both = ScanResult::from_json_text(with(R"("promptVersion":"v3","configuredModel":"cm",)"));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->prompt_version, "v3");
  EXPECT_EQ(both->configured_model, "cm");
  // Refused: settings that are not strings, an unknown key, a repeated key, a missing or null
  // review, level or model, and a review missing required keys.
  const std::vector<std::string> refused = {
      with(R"("promptVersion":2,)"),
      with(R"("configuredModel":false,)"),
      with(R"("extra":"x",)"),
      with(R"("promptVersion":"a","promptVersion":"b",)"),
      R"({"matchLevel":"low_match","model":"m"})",
      R"({"review":null,"matchLevel":"low_match","model":"m"})",
      R"({"review":)" + review + R"(,"model":"m"})",
      R"({"review":)" + review + R"(,"matchLevel":"low_match"})",
      R"({"review":)" + review + R"(,"matchLevel":"low_match","model":null})",
      R"({"review":{"score":1},"matchLevel":"low_match","model":"m"})",
  };
  for (const auto& text : refused) EXPECT_FALSE(ScanResult::from_json_text(text)) << text;
}

TEST(ContractScanResult, InspectsTextInTheWrittenFormWithoutReadingIt) {
  // The configured model holds a quote, a newline, a control byte and a multibyte sequence, so
  // inspect_written must undo the writer's escapes to recover it.
  ScanResult full = result_with(72, "potential_match", "model-a");
  full.prompt_version = "scan-v2";
  full.configured_model = "model \"a\"\n\x01\xe2\x80\xa8";
  const std::string text = *full.to_json_text();
  auto seen = ScanResult::inspect_written(text);
  ASSERT_TRUE(seen);
  // The written form of a result that keeps every rule is recognized as valid, and its score and
  // settings match the record.
  EXPECT_TRUE(seen->valid);
  EXPECT_EQ(seen->score, 72);
  EXPECT_EQ(seen->prompt_version, full.prompt_version);
  EXPECT_EQ(seen->configured_model, full.configured_model);
  EXPECT_EQ(seen->model, full.model);

  // A result with both settings absent is written with nulls, and it is still recognized, with
  // both settings reported absent.
  ScanResult bare = result_with(30, "low_match");
  bare.prompt_version.reset();
  bare.configured_model.reset();
  auto legacy = ScanResult::inspect_written(*bare.to_json_text());
  ASSERT_TRUE(legacy);
  EXPECT_FALSE(legacy->prompt_version);
  EXPECT_FALSE(legacy->configured_model);

  // Written in the form, but breaking a rule: found invalid.
  for (ScanResult broken : {result_with(80, "potential_match"), result_with(101, "strong_match"),
                            result_with(90, "strong_match", bytes(257))}) {
    // A text in the written form that breaks a rule is recognized with valid false, rather than
    // declined.
    auto found = ScanResult::inspect_written(*broken.to_json_text());
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->valid);
  }
  ScanResult version_three = full;
  version_three.review.schema_version = 3;
  EXPECT_FALSE(ScanResult::inspect_written(*version_three.to_json_text())->valid);

  // Other spellings of a result are left to the reader, valid or not.
  auto replace = [&](std::string_view from, std::string_view to) {
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  // Each is a different spelling: blanks outside the object or after a colon, other number forms,
  // an escape where the writer puts the character raw, swapped keys, a missing key, the form
  // without recorded settings, an invalid byte and a repeated key.
  const std::string other_forms[] = {
      " " + text,
      text + "\n",
      replace(R"("score":72)", R"("score":72.0)"),
      replace(R"("score":72)", R"("score":072)"),
      replace(R"("score":72)", R"("score": 72)"),
      replace(R"("model":"model-a")", R"("model":"model\u002da")"),
      replace(R"("matchLevel":"potential_match","model":"model-a")",
              R"("model":"model-a","matchLevel":"potential_match")"),
      replace(R"("schemaVersion":2,)", ""),
      replace(R"({"promptVersion":"scan-v2",)", R"({)"),
      std::string(R"({"review":)") + kSixKeys + R"(,"matchLevel":"low_match","model":"gpt"})",
      replace(R"("scan-v2")", "\"scan\xff\""),
      replace(R"("model":"model-a"})", R"("model":"model-a","model":"model-a"})"),
  };
  for (const auto& other : other_forms) {
    EXPECT_FALSE(ScanResult::inspect_written(other)) << other;
  }
}

// ---- AnalysisMetadata ----

TEST(ContractAnalysisMetadata, ReadsExactlyTwoStrings) {
  // model and promptVersion must both be present as strings. No other key and no repeated key is
  // allowed, and a value that is not an object fails.
  auto r = AnalysisMetadata::from_json_text(R"({"model":"gpt-5","promptVersion":"scan-v4"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (AnalysisMetadata{"gpt-5", "scan-v4"}));
  for (const char* bad :
       {R"({"model":"gpt-5"})", R"({"promptVersion":"p"})",
        R"({"model":"m","promptVersion":"p","extra":1})", R"({"model":"m","promptVersion":null})",
        R"({"model":"m","model":"m","promptVersion":"p"})", "[]"})
    EXPECT_FALSE(AnalysisMetadata::from_json_text(bad)) << bad;
}

}  // namespace
}  // namespace qep::contract
