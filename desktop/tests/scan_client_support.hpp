/*
 * Builds the values the scan client tests share: sample records the client accepts, scripted
 * answers of the fake service, and a fixture that points a new client at its own fake service.
 * Each helper returns a fresh value, so a test can change it freely.
 */
#pragma once
// Shared fixtures of the scan client tests: a fake service and records that pass their checks.
#include <gtest/gtest.h>

#include <string>

#include "job_reviews/scan_client.hpp"
#include "qep/testing/fake_scan_service.hpp"

namespace qep::job_reviews::test {

using testing::FakeScanService;
using testing::ScriptedAnswer;

// The endpoint test expects this to arrive as "Bearer secret-token".
inline constexpr std::string_view kCredential = "secret-token";
inline constexpr std::string_view kKey = "0b6c3f4e-2a1d-4c5e-9f70-1a2b3c4d5e6f";

inline ScanInput sample_input() {
  return ScanInput{"Ten years of C++.", "", "We need C++.", contract::ReviewLanguage::en};
}

inline contract::JobReview sample_review(std::uint8_t score = 85) {
  contract::JobReview review;
  review.schema_version = 2;
  review.score = score;
  review.summary = "Strong fit.";
  return review;
}

inline ScanResult sample_result() {
  ScanResult result;
  result.prompt_version = "scan-v2";
  result.configured_model = "model-a";
  result.review = sample_review();
  result.match_level = "strong_match";
  result.model = "model-a";
  return result;
}

inline std::string text_of(const ScanResult& result) {
  // Dereferences the serialized text, so the sample result must serialize.
  return *result.to_json_text();
}

inline ScriptedAnswer html(int status) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.body = "<html><body>Service page</body></html>";
  answer.content_type = "text/html";
  return answer;
}

inline ScriptedAnswer error_record(int status, std::string_view code, bool retryable) {
  // Builds a body with exactly the keys code and retryable, the form the client reads as an error
  // record.
  return ScriptedAnswer::json(status, std::string(R"({"code":")") + std::string(code) +
                                          R"(","retryable":)" + (retryable ? "true" : "false") +
                                          "}");
}

// A client whose base address has a path, so that every endpoint shows it is appended.
class ScanClientTest : public ::testing::Test {
 protected:
  ScanApiClient make_client(std::string_view base_path = "/api") {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void.
    auto client = ScanApiClient::create(service.url(base_path));
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
  }

  FakeScanService service;
};

inline void expect_error(const ScanError& error, std::string_view code, bool retryable) {
  EXPECT_EQ(error.code, code);
  // Streams the code so that a failed flag check names the code it was checking.
  EXPECT_EQ(error.retryable, retryable) << "code " << error.code;
}

}  // namespace qep::job_reviews::test
