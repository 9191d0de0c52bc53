// Sorting a search or collection failure into the core's diagnostic categories, each with its
// advice text.

export const DIAGNOSTIC_MESSAGES = {
  navigationTimeout: "Browser navigation exceeded 15 seconds. Retry the collection.",
  helperTimeout: "The browser helper exceeded 30 seconds. Retry the collection.",
  malformedProtocol: "The browser helper returned an invalid response. Check local tool readiness.",
  incompatibleProtocol: "The browser helper version is incompatible. Update QEP and try again.",
  helperProcessFailure: "The browser helper failed. Check local tool readiness and retry.",
  lightpandaStartupFailure: "Lightpanda could not start. Check its installation and readiness.",
  selectorMismatch: "QEP could not recognize the page layout. QEP may need an update.",
  accessChallenge: "SEEK presented an access challenge. Collection stopped.",
  authenticationRequired: "SEEK requires authentication. Anonymous collection stopped.",
  oversizedDescription: "The Job Description exceeds 256 KiB. No Job was saved for this candidate.",
  incomplete: "Required Job information is missing. No Job was saved for this candidate.",
  sqliteFailure: "QEP could not save this candidate locally. Check local storage and retry.",
} as const;

export type DiagnosticCategory = keyof typeof DIAGNOSTIC_MESSAGES;

// First match wins; "incompatible" comes before "protocol response" since the incompatibility
// sentence names the protocol too.
const RULES: readonly [readonly string[], DiagnosticCategory][] = [
  [["navigation timed out"], "navigationTimeout"],
  [["helper timed out"], "helperTimeout"],
  [["incompatible"], "incompatibleProtocol"],
  [["protocol response"], "malformedProtocol"],
  [["Lightpanda could not start"], "lightpandaStartupFailure"],
  [["page layout"], "selectorMismatch"],
  [["SQLite", "database", "local storage", "local data folder"], "sqliteFailure"],
];

export function classifyMessage(message: string): DiagnosticCategory {
  for (const [needles, category] of RULES) {
    if (needles.some((needle) => message.includes(needle))) return category;
  }
  return "helperProcessFailure";
}

// A busy slot or a field error says all there is to say; anything else gets one category.
export function diagnosticCategories(message: string): DiagnosticCategory[] {
  if (message.includes("already collecting") || /^(keyword|url|limit):/.test(message)) return [];
  return [classifyMessage(message)];
}
