/*
 * Converts between diagnostic categories, helper error codes and user-facing messages.
 * helper_error turns a helper's code into its message, classify reads a category back out of a
 * message by searching for text fragments, and category_name gives each category its name as text.
 * with_details packs a message and an optional browser report into one compact JSON text.
 */
#include "diagnostics.hpp"

#include <array>
#include <utility>

#include "helper_runtime.hpp"

namespace qep::diagnostics {

std::string_view category_name(DiagnosticCategory category) {
  switch (category) {
    case DiagnosticCategory::navigationTimeout:
      return "navigationTimeout";
    case DiagnosticCategory::helperTimeout:
      return "helperTimeout";
    case DiagnosticCategory::malformedProtocol:
      return "malformedProtocol";
    case DiagnosticCategory::incompatibleProtocol:
      return "incompatibleProtocol";
    case DiagnosticCategory::helperProcessFailure:
      return "helperProcessFailure";
    case DiagnosticCategory::lightpandaStartupFailure:
      return "lightpandaStartupFailure";
    case DiagnosticCategory::selectorMismatch:
      return "selectorMismatch";
    case DiagnosticCategory::accessChallenge:
      return "accessChallenge";
    case DiagnosticCategory::authenticationRequired:
      return "authenticationRequired";
    case DiagnosticCategory::oversizedDescription:
      return "oversizedDescription";
    case DiagnosticCategory::incomplete:
      return "incomplete";
    case DiagnosticCategory::sqliteFailure:
      return "sqliteFailure";
  }
  // Reached only for a value outside the listed enumerators; it falls back to the same category
  // that classify gives by default.
  return "helperProcessFailure";
}

std::string with_details(std::string message, std::optional<BrowserDiagnostics> report) {
  // Without a report the message is returned as plain text, not as JSON.
  if (!report) return message;
  browser_diagnostics::Json text = browser_diagnostics::Json::object();
  text["message"] = std::move(message);
  text["diagnostics"] = browser_diagnostics::to_sorted_json(*report);
  // Helper texts were checked as UTF-8 on arrival; replacing keeps this from ever failing.
  return text.dump(-1, ' ', false, browser_diagnostics::Json::error_handler_t::replace);
}

std::string helper_error(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kMessages{{
      {"helper_timeout", helper_runtime::kTimedOut},
      {"navigation_timeout", kNavigationTimeout},
      {"selector_mismatch", kSelectorMismatch},
      {"chromium_startup_failed", kChromiumStartupFailed},
      {"lightpanda_startup_failed", kLightpandaStartupFailed},
  }};
  for (const auto& [known, message] : kMessages) {
    // Matching is exact and case-sensitive; an unknown or empty code gives kHelperFailed.
    if (code == known) return std::string(message);
  }
  return std::string(kHelperFailed);
}

DiagnosticCategory classify(std::string_view message) {
  // First fragment found decides; a report inside a with_details text is part of the message.
  static constexpr std::array<std::pair<std::string_view, DiagnosticCategory>, 6> kFragments{{
      {"navigation timed out", DiagnosticCategory::navigationTimeout},
      {"helper timed out", DiagnosticCategory::helperTimeout},
      {"incompatible", DiagnosticCategory::incompatibleProtocol},
      {"protocol response", DiagnosticCategory::malformedProtocol},
      {"Lightpanda could not start", DiagnosticCategory::lightpandaStartupFailure},
      {"page layout", DiagnosticCategory::selectorMismatch},
  }};
  for (const auto& [fragment, category] : kFragments) {
    // Order matters: a message containing "incompatible protocol response" matches "incompatible"
    // first, so it is incompatibleProtocol, not malformedProtocol.
    if (message.find(fragment) != std::string_view::npos) return category;
  }
  // A message with none of the fragments, including an empty one, counts as a helper process
  // failure.
  return DiagnosticCategory::helperProcessFailure;
}

}  // namespace qep::diagnostics
