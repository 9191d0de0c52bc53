// @vitest-environment node
import { describe, expect, it } from "vitest";
import { classifyMessage, diagnosticCategories } from "./categories";
import { toolVersions } from "./CollectionDiagnostics";
import { parseErrorPayload } from "./errorPayload";

const BUSY = "QEP is already collecting jobs. Wait for the current run to finish.";
const facts = { requestedUrl: "https://www.seek.com.au/jobs", stage: "navigate" };

describe("parseErrorPayload", () => {
  it.each([
    ["a plain sentence", BUSY, { message: BUSY }],
    [
      "the JSON form",
      JSON.stringify({ message: "Timed out.", diagnostics: facts }),
      { message: "Timed out.", diagnostics: facts },
    ],
    ["a record without diagnostics", '{"message":"Only words."}', { message: "Only words.", diagnostics: undefined }],
    ["a JSON list", '["a","b"]', { message: '["a","b"]' }],
    ["a message that is a number", '{"message":3}', { message: '{"message":3}' }],
    ["broken JSON", '{"message":', { message: '{"message":' }],
    ["a JSON text", '"quoted"', { message: '"quoted"' }],
    ["an empty text", "", { message: "" }],
  ])("reads %s", (_, text, expected) => {
    expect(parseErrorPayload(text)).toEqual(expected);
  });

  it("keeps an absent text absent", () => {
    expect(parseErrorPayload(null)).toEqual({ message: null });
    expect(parseErrorPayload(undefined)).toEqual({ message: undefined });
  });
});

describe("classifyMessage", () => {
  it.each([
    ["Browser navigation timed out after 15 seconds. Retry the collection.", "navigationTimeout"],
    ["The local browser helper timed out after 30 seconds.", "helperTimeout"],
    ["The local browser helper protocol is incompatible. Update QEP and try again.", "incompatibleProtocol"],
    ["The local browser helper returned an invalid protocol response.", "malformedProtocol"],
    ["Lightpanda could not start: missing binary.", "lightpandaStartupFailure"],
    ["QEP could not recognize the page layout.", "selectorMismatch"],
    ["QEP could not open the local database.", "sqliteFailure"],
    ["SQLite is busy.", "sqliteFailure"],
    ["Check local storage.", "sqliteFailure"],
    ["QEP could not find its local data folder.", "sqliteFailure"],
    ["Navigation Timed Out", "helperProcessFailure"],
    ["The browser helper exited with status 1.", "helperProcessFailure"],
  ])("%s → %s", (message, category) => {
    expect(classifyMessage(message)).toBe(category);
  });
});

describe("diagnosticCategories", () => {
  it.each([
    [BUSY, []],
    ["limit: Enter a whole number from 1 to 50.", []],
    ["keyword: Enter a keyword.", []],
    ["url: Enter a SEEK search URL.", []],
    ["The search URL: is odd", ["helperProcessFailure"]],
    ["Browser navigation timed out after 15 seconds.", ["navigationTimeout"]],
  ])("%s → %j", (message, categories) => {
    expect(diagnosticCategories(message)).toEqual(categories);
  });
});

describe("toolVersions", () => {
  const tool = (version: string | null, status = "ready") => ({ status, version, message: "" }) as const;
  it.each([
    [null, "Node.js: Unavailable. Chromium: Unavailable. Browser dependency: Unavailable."],
    [
      { node: tool("24.0.0"), helper: tool("1.2.0"), chromium: tool("140.0") },
      "Node.js: 24.0.0. Chromium: 140.0. Browser dependency: 1.2.0.",
    ],
    [
      { node: tool(null, "missing"), helper: tool(null, "failedToCheck"), chromium: tool(null, "missing") },
      "Node.js: Unavailable. Chromium: missing. Browser dependency: Unavailable.",
    ],
  ])("%j", (readiness, text) => {
    expect(toolVersions(readiness as never)).toBe(text);
  });
});
