// A saved job for the tests that work over the local database: a SEEK job ad saved as collecting
// its page saves it. Apart from test_support.hpp, whose users need not link the store.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>

#include "desktop_store.hpp"

namespace qep::testing {

// What a saved job's text may be besides the usual.
struct JobText {
  std::string title = "Developer";
  std::string description = "We need C++.";
};

// The SEEK job ad numbered `n`: its external id, and the end of its address.
inline desktop_store::CompleteJob seek_job(const std::string& n, JobText text = {}) {
  return {.source = "seek",
          .external_id = n,
          .canonical_url = "https://www.seek.com.au/job/" + n,
          .title = std::move(text.title),
          .description = std::move(text.description)};
}

// Saves `job` in `store` as a new saved job and gives it back as saved. A job that is not saved
// fails the test and gives an empty record.
inline desktop_store::CollectedJob save_job(desktop_store::DesktopStore& store,
                                            const desktop_store::CompleteJob& job) {
  auto outcome = store.insert_complete_job_classified(job);
  EXPECT_TRUE(outcome.has_value()) << outcome.error();
  if (!outcome) return {};
  const auto* inserted = std::get_if<desktop_store::Inserted>(&*outcome);
  EXPECT_NE(inserted, nullptr) << job.canonical_url << " was saved before";
  return inserted != nullptr ? inserted->job : desktop_store::CollectedJob{};
}

}  // namespace qep::testing
