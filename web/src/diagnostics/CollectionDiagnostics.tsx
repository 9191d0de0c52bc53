import type { BrowserReadiness } from "../records";
import { type DiagnosticCategory, DIAGNOSTIC_MESSAGES } from "./categories";
import { UNAVAILABLE } from "./detailLines";

export const HELPER_PROTOCOL = "Helper protocol: 1. Navigation timeout: 15 seconds. Helper timeout: 30 seconds.";

export function toolVersions(readiness: BrowserReadiness | null | undefined): string {
  const node = readiness?.node?.version ?? UNAVAILABLE;
  const chromium = readiness?.chromium?.version ?? readiness?.chromium?.status ?? UNAVAILABLE;
  const helper = readiness?.helper?.version ?? UNAVAILABLE;
  return `Node.js: ${node}. Chromium: ${chromium}. Browser dependency: ${helper}.`;
}

export interface CollectionDiagnosticsProps {
  categories: readonly DiagnosticCategory[];
  readiness?: BrowserReadiness | null;
}

// Advice for a failed search or collection with the local tool versions, for a report.
export function CollectionDiagnostics({ categories, readiness }: CollectionDiagnosticsProps) {
  if (categories.length === 0) return null;
  return (
    <details className="collection-diagnostics">
      <summary>Collection diagnostics</summary>
      <ul>
        {categories.map((category, index) => (
          <li key={index}>{DIAGNOSTIC_MESSAGES[category]}</li>
        ))}
      </ul>
      <p>{HELPER_PROTOCOL}</p>
      <p>{toolVersions(readiness)}</p>
    </details>
  );
}
