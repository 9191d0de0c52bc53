#pragma once
// The application configuration: identity, the one window, the web view's security settings,
// the embedded assets and the resolved permission grants. Every value is a constant; nothing is
// read from outside.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qep/base/result.hpp"
#include "qep/host/config.hpp"
#include "qep/host/plugins.hpp"
#include "qep/host/plugins/plugins.hpp"

namespace qep::app_config {

inline constexpr std::string_view kProductName = "QEP Desktop";
inline constexpr std::string_view kVersion = "0.1.3";
inline constexpr std::string_view kIdentifier = "au.qep.desktop";
inline constexpr std::string_view kPackageName = "qep-desktop";
inline constexpr std::string_view kAuthors = "QEP";
inline constexpr std::string_view kDescription = "QEP Desktop";

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kStartPage = "index.html";
inline constexpr std::string_view kWindowTitle = "QEP Desktop";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 900;

// The commands whose equal calls the page may let share one answer: the two long lists, which
// the page reloads again and again during a run. Both only read.
inline constexpr std::string_view kReadOnlyCommands[] = {"saved_jobs", "saved_job_reviews"};

// Web build output, relative to this configuration's folder (desktop/).
inline constexpr std::string_view kFrontendDist = "../dist";
// The Node.js runtime of the browser helper, installed beside the executable as "qep-node".
inline constexpr std::string_view kExternalProgram = "binaries/qep-node";
// No content security policy: the asset table's script hash is carried but never applied.
inline constexpr std::optional<std::string_view> kContentSecurityPolicy = std::nullopt;

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};
// "MAJOR.MINOR.PATCH" with an optional "-pre" and "+build" part; numbers without leading zeros.
[[nodiscard]] Result<SemanticVersion> parse_version(std::string_view text);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// One entry of the resolved grant table.
struct Grant {
  std::string command_key;   // "plugin:<group>|<command>"
  bool local_only = true;    // only content served from the embedded assets
  std::string window;        // window pattern
  std::optional<int> scope;  // only "plugin:opener|open_url" has one (scope 1)
};

// The 93 granted commands, every one for window "main" and local content only.
const std::vector<Grant>& grant_table();

// Scope 1: "https://" + host + "/*" for the job board's country-prefixed alternative domain, its
// "www." domain and the bare domain, in this order.
const host::plugins::UrlScope& open_url_scope();

// Refusal of a plugin call that is not granted to its caller: the command key and this text.
inline constexpr std::string_view kNotAllowed = " not allowed";
// Allows a plugin call only when its key is granted, the caller is the window "main" and it shows
// local content.
[[nodiscard]] Result<void> check_grant(std::string_view command_key, const host::Origin& origin);

// The program's own commands carry no grant, but only the window "main" showing local content
// may call them: a remote page never reaches the core.
inline constexpr std::string_view kCommandRefused =
    "QEP commands are only available to the QEP Desktop window.";
[[nodiscard]] Result<void> check_own_command(const host::Origin& origin);

// The whole context: configuration, grants and the embedded asset lookup. Fails only when a
// constant does not parse.
[[nodiscard]] Result<host::Context> build_context();
PackageInfo package_info();

// The plugins the page may reach, under the grants above.
std::vector<host::Plugin> plugins(
    host::plugins::Launcher launcher = host::plugins::system_launcher());

}  // namespace qep::app_config
