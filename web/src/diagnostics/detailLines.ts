import type { BrowserDiagnostics } from "../records";

export interface DetailLine {
  kind: "p" | "pre";
  text: string;
}

export const UNAVAILABLE = "Unavailable";
export const NO_PAGE_DETAILS = "No browser page details were captured for this error.";
export const NO_PAGE_CONTENT = "No page content available.";

const present = (value: string | null | undefined): value is string =>
  value !== null && value !== undefined && value !== "";
const orUnavailable = (value: string | number | null | undefined) =>
  value === null || value === undefined ? UNAVAILABLE : String(value);

// The paragraphs and preformatted blocks of the details block, in order; copying joins their texts.
export function detailLines(message: string, diagnostics: BrowserDiagnostics | null | undefined): DetailLine[] {
  const lines: DetailLine[] = [{ kind: "p", text: message }];
  if (!diagnostics) {
    lines.push({ kind: "p", text: NO_PAGE_DETAILS });
    return lines;
  }
  const p = (text: string) => lines.push({ kind: "p", text });
  if (present(diagnostics.engine)) p(`Browser engine: ${diagnostics.engine}`);
  if (present(diagnostics.helperPath)) p(`Helper path: ${diagnostics.helperPath}`);
  if (present(diagnostics.configuredUserAgent)) p(`Configured User-Agent: ${diagnostics.configuredUserAgent}`);
  p(`Requested URL: ${diagnostics.requestedUrl}`);
  p(`Final URL: ${orUnavailable(diagnostics.finalUrl)}`);
  p(`HTTP status: ${orUnavailable(diagnostics.status)}`);
  p(`Page title: ${orUnavailable(diagnostics.title)}`);
  p(`Stage: ${diagnostics.stage}`);
  if (present(diagnostics.errorMessage)) lines.push({ kind: "pre", text: diagnostics.errorMessage });
  p(`Matched signal: ${diagnostics.matchedSignal ?? "None recorded"}`);
  p("Observed request headers");
  const headers = diagnostics.requestHeaders ?? {};
  lines.push({ kind: "pre", text: Object.keys(headers).length === 0 ? UNAVAILABLE : JSON.stringify(headers, null, 2) });
  p("Page text preview (first 5,000 characters)");
  lines.push({ kind: "pre", text: present(diagnostics.bodyExcerpt) ? diagnostics.bodyExcerpt : NO_PAGE_CONTENT });
  return lines;
}

export const copyText = (lines: readonly DetailLine[]) => lines.map((line) => line.text).join("\n\n");
