#pragma once
// Readiness of the helper's toolchain: Node.js 24, the browser automation package, and a browser.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packaged_runtime.hpp"
#include "qep/base/json.hpp"

namespace qep::browser_readiness {

using OrderedJson = base::json::OrderedJson;

inline constexpr std::string_view kNodeMissing =
    "Node.js 24 LTS is missing. Install Node 24 and restart QEP.";
inline constexpr std::string_view kNodeCheckFailed =
    "QEP could not check Node.js. Restart QEP and try again.";
inline constexpr std::string_view kNodeRunFailed =
    "QEP could not run Node.js. Restart your terminal session and try again.";
inline constexpr std::string_view kNodeInvalidVersion =
    "QEP received an invalid Node.js version response. Reinstall Node.js 24 LTS and try again.";
inline constexpr std::string_view kNodeReady = "Node.js 24 LTS is ready.";
inline constexpr std::string_view kNodeIncompatible =
    "QEP requires Node.js 24 LTS. Switch to Node 24 and restart QEP.";

inline constexpr std::string_view kHelperMissing =
    "Browser helper dependency is missing. Run bun install.";
inline constexpr std::string_view kHelperCheckFailed =
    "QEP could not check the browser helper dependency. Run bun install and try again.";
inline constexpr std::string_view kHelperVersionUnreadable =
    "QEP could not read the browser helper version. Run bun install and try again.";
inline constexpr std::string_view kHelperReady = "Browser helper dependency is ready.";

inline constexpr std::string_view kChromiumReady =
    "Chromium executable is installed. Startup is checked when collecting.";
inline constexpr std::string_view kChromiumMissing =
    "Chromium is missing. Run bun run browser:install.";
inline constexpr std::string_view kChromiumCheckFailed =
    "QEP could not check Chromium. Check Node.js and run bun install.";

inline constexpr std::uint32_t kRequiredNodeMajor = 24;
inline constexpr std::size_t kProbeOutputCap = 4096;
// The probes run on the thread that handles commands: a hung one is killed after this long.
inline constexpr std::chrono::seconds kProbeTimeLimit{10};

enum class ReadinessStatus { ready, missing, incompatible, failedToCheck };

struct ComponentReadiness {
  ReadinessStatus status = ReadinessStatus::failedToCheck;
  std::optional<std::string> version;
  std::string message;

  friend bool operator==(const ComponentReadiness&, const ComponentReadiness&) = default;
};

struct BrowserReadiness {
  ComponentReadiness node;
  ComponentReadiness helper;
  ComponentReadiness chromium;
};

std::string_view status_name(ReadinessStatus status);
OrderedJson to_json(const ComponentReadiness& component);
OrderedJson to_json(const BrowserReadiness& readiness);

// What a probe printed: the first 4,096 bytes of standard output, invalid UTF-8 replaced,
// trimmed; and whether it exited with status 0.
struct ProcessOutput {
  std::string output;
  bool success = false;
};
struct StartFailure {
  bool not_found = false;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  [[nodiscard]] virtual std::expected<ProcessOutput, StartFailure> run(
      const std::vector<std::string>& arguments) = 0;
};

// Runs the helper's Node.js command. The development build's helper script path among the
// arguments is replaced by the current helper path.
class SystemProcessRunner final : public ProcessRunner {
 public:
  SystemProcessRunner();
  SystemProcessRunner(std::optional<packaged_runtime::NodeCommand> node,
                      std::filesystem::path helper_script,
                      std::chrono::steady_clock::duration time_limit = kProbeTimeLimit);
  [[nodiscard]] std::expected<ProcessOutput, StartFailure> run(
      const std::vector<std::string>& arguments) override;

 private:
  std::optional<packaged_runtime::NodeCommand> node_;
  std::filesystem::path helper_script_;
  std::chrono::steady_clock::duration time_limit_;
};

class HelperDependencyChecker {
 public:
  virtual ~HelperDependencyChecker() = default;
  virtual ComponentReadiness check(const std::filesystem::path& root) = 0;
};

// Reads node_modules/playwright-core/package.json under the helper root.
class ProjectHelperDependencyChecker final : public HelperDependencyChecker {
 public:
  ComponentReadiness check(const std::filesystem::path& root) override;
};

ComponentReadiness check_node(ProcessRunner& runner);
ComponentReadiness check_browser(ProcessRunner& runner);
BrowserReadiness check_browser_readiness(ProcessRunner& runner, HelperDependencyChecker& checker,
                                         const std::filesystem::path& root);

// The three checks against the packaged runtime (or the development tree).
BrowserReadiness check_system_browser_readiness();

// Lossy UTF-8 decoding (each invalid sequence becomes U+FFFD), as probes' output is read.
std::string decode_lossy(std::string_view bytes);

}  // namespace qep::browser_readiness
