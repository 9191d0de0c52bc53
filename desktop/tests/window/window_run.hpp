#pragma once
// One run of a test build of the window (a probe), as every test of the window runs one: under
// xvfb-run on a 1280 x 900 screen of its own, in the test's temp folder with its home/ as HOME,
// and with nothing of the developer's display, data folder or QEP_ settings; then the report the
// probe wrote, one JSON value in the file its first argument names.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "qep/testing/child_process.hpp"

namespace qep::testing {

// What a test asks of the window's surroundings beyond home/ and data/.
struct WindowSetUp {
  // More settings for the window, each "NAME=VALUE".
  std::vector<std::string> settings;
  // The probe is given data/ among its own arguments; otherwise the window finds it as the
  // program does, through XDG_DATA_HOME (its store is then data/au.qep.desktop).
  bool data_in_arguments = false;
};

class WindowRun {
 public:
  // Makes home/ and data/ in `folder`, the test's temp folder, which outlives the run.
  explicit WindowRun(std::filesystem::path folder, WindowSetUp set_up = {})
      : folder_(std::move(folder)), set_up_(std::move(set_up)) {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(data());
  }

  std::filesystem::path home() const { return folder_ / "home"; }
  std::filesystem::path data() const { return folder_ / "data"; }

  // Makes resources/, whose browser helper is the fake one of the source tree; the helper's node
  // is the "qep-node" beside `probe`.
  std::filesystem::path resources(const std::filesystem::path& probe) const {
    namespace fs = std::filesystem;
    const char* source = std::getenv("QEP_SOURCE_DIR");
    const fs::path helper = fs::path(source ? source : ".") / "testing/fake-helper/browser-helper";
    const fs::path root = folder_ / "resources";
    fs::create_directories(root / "runtime");
    fs::create_directory_symlink(helper, root / "runtime/browser-helper");
    const fs::path sidecar = probe.parent_path() / "qep-node";
    std::error_code ignored;  // another test may have made it first
    if (!fs::exists(sidecar, ignored)) fs::create_symlink("/usr/bin/node", sidecar, ignored);
    return root;
  }

  // This process's environment without the display (X or Wayland), the data folder, HOME and
  // every QEP_ setting; then home/ as HOME, data/ as XDG_DATA_HOME unless the probe is given it,
  // and the test's own settings. A tool that fills data/ for the window runs with it too.
  std::vector<std::string> environment() const {
    std::vector<std::string> add{"HOME=" + home().string()};
    if (!set_up_.data_in_arguments) add.push_back("XDG_DATA_HOME=" + data().string());
    add.insert(add.end(), set_up_.settings.begin(), set_up_.settings.end());
    return environment_with(
        {"XDG_DATA_HOME=", "HOME=", "QEP_", "DISPLAY=", "WAYLAND_DISPLAY=", "GDK_BACKEND="}, add);
  }

  // Runs `probe` REPORT-FILE `args`... under xvfb-run in the folder, stopped after `limit`; a
  // probe that ends other than with 0 fails the test. Gives its report, or why there is none.
  std::expected<nlohmann::json, std::string> report(const std::string& probe,
                                                    const std::vector<std::string>& args,
                                                    std::chrono::seconds limit) const {
    const std::string name = std::filesystem::path(probe).filename().string();
    const std::filesystem::path report_file = folder_ / "report.json";
    std::error_code ignored;
    std::filesystem::remove(report_file, ignored);
    std::vector<std::string> command{
        QEP_XVFB_RUN, "-a", "-s", "-screen 0 1280x900x24", probe, report_file.string()};
    command.insert(command.end(), args.begin(), args.end());
    const int status = run_with_limit(command, environment(), folder_, limit);
    const std::string ended = how_it_ended(status, limit);
    EXPECT_EQ(status, 0) << name << ' ' << ended;

    std::ifstream in(report_file);
    if (!in.good()) return std::unexpected(name + " wrote no report; it " + ended);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto report = nlohmann::json::parse(text, nullptr, false);
    if (report.is_discarded()) {
      return std::unexpected(name + " wrote a report that is not JSON: " + text.substr(0, 2000));
    }
    return report;
  }

 private:
  // run_with_limit's answer in words.
  static std::string how_it_ended(int status, std::chrono::seconds limit) {
    if (status == -1) return "was stopped after " + std::to_string(limit.count()) + " s";
    if (status == -2) return "could not start (" + std::string(QEP_XVFB_RUN) + ")";
    return "ended with status " + std::to_string(status);
  }

  std::filesystem::path folder_;
  WindowSetUp set_up_;
};

}  // namespace qep::testing
