#pragma once
// Error texts with page reports, messages for helper error codes, and failure categories.
#include <optional>
#include <string>
#include <string_view>

#include "browser_diagnostics.hpp"

namespace qep::diagnostics {

using browser_diagnostics::BrowserDiagnostics;

inline constexpr std::string_view kNavigationTimeout =
    "Browser navigation timed out after 15 seconds. Retry the collection.";
inline constexpr std::string_view kSelectorMismatch =
    "QEP could not recognize the page layout. Update QEP and try again.";
inline constexpr std::string_view kChromiumStartupFailed =
    "Chromium could not start. Check View details. If its executable is missing, run bun run "
    "browser:install.";
inline constexpr std::string_view kLightpandaStartupFailed =
    "Lightpanda could not start. Check browser readiness and try again.";
inline constexpr std::string_view kHelperFailed =
    "The local browser helper failed. Check browser readiness and try again.";

enum class DiagnosticCategory {
  navigationTimeout,
  helperTimeout,
  malformedProtocol,
  incompatibleProtocol,
  helperProcessFailure,
  lightpandaStartupFailure,
  selectorMismatch,
  accessChallenge,
  authenticationRequired,
  oversizedDescription,
  incomplete,
  sqliteFailure,
};

// The JSON name of a category ("navigationTimeout", ...).
std::string_view category_name(DiagnosticCategory category);

// Without a report: the message unchanged. With one: the compact JSON text
// {"diagnostics":{...},"message":"..."} with every object's keys in ascending byte order.
std::string with_details(std::string message, std::optional<BrowserDiagnostics> report);

// The user message for an error code of the helper.
std::string helper_error(std::string_view code);

// Sorts a failure text into its category by the fixed fragments it contains.
DiagnosticCategory classify(std::string_view message);

}  // namespace qep::diagnostics
