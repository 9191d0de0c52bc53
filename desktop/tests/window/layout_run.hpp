#pragma once
// What the two files of the layout test program share: the prelude every page script runs after
// (inPage.js and a few helpers), the window's offline settings, a probe run over a data folder
// filled to scale, and a script step written to a file. QEP_IN_PAGE_CHECKS, QEP_FILL_STORE_PATH
// and QEP_LAYOUT_PROBE_PATH come from the program's build.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "qep/testing/child_process.hpp"
#include "qep/testing/temp_dir.hpp"
#include "window_run.hpp"

namespace qep::testing::layout {

// Every script here runs after inPage.js (the checks the browser tests run in chromium, among them
// qepChecks.widerThanTheirBox) and these helpers, once the page is there.
inline constexpr const char* kCommon = R"JS(
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const until = async (test, what) => {
  const started = Date.now();
  while (!test()) {
    if (Date.now() - started > 60000) throw new Error("waited too long for " + what);
    await sleep(50);
  }
};
const button = (name, within = document) =>
  [...within.querySelectorAll("button")].find((b) => b.textContent.trim() === name && b.checkVisibility());
await until(() => document.querySelector("nav"), "the page");
const nav = document.querySelector("nav");
)JS";

// inPage.js and the helpers above, or nothing when inPage.js cannot be read.
inline std::string prelude() {
  std::ifstream checks_file(QEP_IN_PAGE_CHECKS);
  if (!checks_file.good()) return {};
  return std::string(std::istreambuf_iterator<char>(checks_file), {}) + kCommon;
}

// The window's settings: nothing answers at its scan service's address, which is offline at once.
inline const std::vector<std::string> kOfflineService{"QEP_API_URL=http://127.0.0.1:9/"};

// Fills a data folder in `temp` with `jobs` saved jobs and `reviews` reviews, takes the probe's
// `steps` in a window over it under Xvfb with `settings`, and gives back the probe's report
// (nothing when the store could not be filled or the window wrote none).
inline nlohmann::json probe_report(const TempDir& temp, int jobs, int reviews,
                                   const std::vector<std::string>& steps,
                                   const std::vector<std::string>& settings = kOfflineService) {
  const WindowRun run(temp.path(), {.settings = settings});
  if (run_with_limit({QEP_FILL_STORE_PATH, (run.data() / "au.qep.desktop").string(),
                      std::to_string(jobs), std::to_string(reviews)},
                     run.environment(), temp.path(), std::chrono::seconds(120)) != 0) {
    ADD_FAILURE() << "qep-fill-store failed";
    return {};
  }
  auto report = run.report(QEP_LAYOUT_PROBE_PATH, steps, std::chrono::seconds(240));
  if (!report) {
    ADD_FAILURE() << report.error();
    return {};
  }
  return std::move(*report);
}

// The probe's step that runs `body` after `prefix` (the prelude, and helpers), from a file in
// `temp`.
inline std::string script_step(const TempDir& temp, const std::string& name,
                               const std::string& prefix, const std::string& body) {
  const std::filesystem::path file = temp.path() / (name + ".js");
  std::ofstream(file) << prefix << body;
  return "script:" + file.string();
}

}  // namespace qep::testing::layout
