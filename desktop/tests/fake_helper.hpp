// The fake browser helper of the tests: a Node.js script in the source tree that replays
// fixtures, run directly by the node on the search path.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "helper_runtime.hpp"

namespace qep::testing {

// The folder of the fake browser helper in the source tree.
inline std::filesystem::path fake_helper_folder() {
  const char* source = std::getenv("QEP_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / "testing/fake-helper/browser-helper";
}

// A helper run of the fake helper, without the packaged runtime.
inline helper_runtime::Launch fake_launch(
    std::chrono::steady_clock::duration time_limit = helper_runtime::kTimeLimit) {
  return helper_runtime::Launch{.node = {.program = "node", .search_path = true, .environment = {}},
                                .script = fake_helper_folder() / "index.mjs",
                                .time_limit = time_limit};
}

}  // namespace qep::testing
