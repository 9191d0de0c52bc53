#pragma once
// The scan service's answer to a scan in the window's probes: a review that quotes nothing (so a
// cover letter may be asked for whatever the job says), under the analysis settings the probes'
// services report (model-a, scan-v2).
#include <string>

#include "qep/contract/scan_api.hpp"

namespace qep::testing {

inline std::string scan_result() {
  contract::ScanResult result;
  result.prompt_version = "scan-v2";
  result.configured_model = "model-a";
  result.model = "model-a";
  result.review.schema_version = 2;
  result.review.score = 80;
  result.review.summary = "Fits.";
  result.match_level = std::string(contract::match_level_of(80));
  return *result.to_json_text();
}

}  // namespace qep::testing
