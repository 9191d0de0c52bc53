// Failures from the core arrive as plain sentences, as "field: sentence", or as the compact JSON
// of a record with the sentence and the browser helper's page facts.
import type { BrowserDiagnostics } from "../records";

export interface ErrorPayload<M extends string | null | undefined = string | null | undefined> {
  message: M;
  diagnostics?: BrowserDiagnostics | null;
}

// Never fails: a text that is not the JSON form is the message itself.
export function parseErrorPayload(text: string): ErrorPayload<string>;
export function parseErrorPayload(text: string | null | undefined): ErrorPayload;
export function parseErrorPayload(text: string | null | undefined): ErrorPayload {
  if (text === undefined || text === null || text === "") return { message: text };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { message: text };
  }
  if (typeof value === "object" && value !== null && !Array.isArray(value)) {
    const record = value as { message?: unknown; diagnostics?: unknown };
    if (typeof record.message === "string") {
      return { message: record.message, diagnostics: record.diagnostics as BrowserDiagnostics | null | undefined };
    }
  }
  return { message: text };
}
