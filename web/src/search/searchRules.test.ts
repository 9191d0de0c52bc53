// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { DetailProgress } from "../records";
import {
  COLLECTION_STOPPED,
  ENTER_KEYWORD,
  ENTER_LIMIT,
  ENTER_URL,
  JD_UNREADABLE,
  SCANNING_STOPPED,
  SEARCH_FAILED,
  distinctAddresses,
  endText,
  panelListingLimit,
  pipelineProgressText,
  readListingLimit,
  readRecordFailure,
  readRunFailure,
  validateSearch,
} from "./searchRules";

const facts = { requestedUrl: "https://www.seek.com.au/job/1", stage: "detail" } as never;

describe("listing limit", () => {
  it.each([
    ["1", 1],
    ["50", 50],
    ["20", 20],
    ["0", null],
    ["51", null],
    ["2.5", null],
    ["-1", null],
    ["", null],
    ["abc", null],
  ])("%j reads as %j", (text, value) => {
    expect(readListingLimit(text)).toBe(value);
  });

  it.each([
    ["", 20],
    ["0", 20],
    ["abc", 20],
    ["35", 35],
    ["2.5", 2.5],
  ])("the panel's summary reads %j as %j", (text, value) => {
    expect(panelListingLimit(text)).toBe(value);
  });
});

describe("validateSearch", () => {
  it.each([
    ["query", "   ", "20", "", { keyword: ENTER_KEYWORD }],
    ["url", "   ", "20", "https://www.seek.com.au/jobs", {}],
    ["url", "x", "0", "  ", { limit: ENTER_LIMIT, url: ENTER_URL }],
    ["query", "Nurse", "51", "", { limit: ENTER_LIMIT }],
    ["query", "", "", "", { keyword: ENTER_KEYWORD, limit: ENTER_LIMIT }],
    ["query", " Nurse ", "50", "", {}],
  ] as const)("%s mode, keyword %j, limit %j, url %j", (mode, keyword, limit, url, errors) => {
    expect(validateSearch(mode, keyword, limit, url)).toEqual(errors);
  });
});

describe("distinctAddresses", () => {
  it("keeps the first occurrence of each address and cuts to the limit", () => {
    const cards = Array.from({ length: 30 }, (_, i) => ({
      url: `https://www.seek.com.au/job/${i % 5 === 4 ? i - 4 : i}`,
    }));
    const urls = distinctAddresses(cards, 20);
    expect(urls).toHaveLength(20);
    expect(new Set(urls).size).toBe(20);
    expect(urls.slice(0, 5)).toEqual([0, 1, 2, 3, 5].map((i) => `https://www.seek.com.au/job/${i}`));
  });
});

describe("readRunFailure", () => {
  it.each([
    [
      "keyword: Enter a keyword.",
      {
        message: ENTER_KEYWORD,
        reported: "keyword: Enter a keyword.",
        diagnostics: null,
        field: { key: "keyword", text: ENTER_KEYWORD },
      },
    ],
    [
      "limit: a: b",
      { message: "a: b", reported: "limit: a: b", diagnostics: null, field: { key: "limit", text: "a: b" } },
    ],
    ["limit: ", { message: "limit: ", reported: "limit: ", diagnostics: null, field: null }],
    ["title: Odd", { message: "title: Odd", reported: "title: Odd", diagnostics: null, field: null }],
    [
      JSON.stringify({ message: "Helper failed.", diagnostics: facts }),
      { message: "Helper failed.", reported: "Helper failed.", diagnostics: facts, field: null },
    ],
    [new Error("Broken pipe"), { message: "Broken pipe", reported: "Broken pipe", diagnostics: null, field: null }],
    [42, { message: SEARCH_FAILED, reported: SEARCH_FAILED, diagnostics: null, field: null }],
    ["", { message: SEARCH_FAILED, reported: SEARCH_FAILED, diagnostics: null, field: null }],
  ])("%j", (failure, read) => {
    expect(readRunFailure(failure)).toEqual(read);
  });
});

describe("readRecordFailure", () => {
  const record = (
    outcome: DetailProgress["outcome"],
    error: string | null = null,
    diagnostics = null,
  ): DetailProgress => ({
    url: "https://www.seek.com.au/job/1",
    outcome,
    error,
    diagnostics,
  });
  const notSaved = (outcome: object) => ({ kind: "notSaved", outcome }) as DetailProgress["outcome"];

  it.each([
    [
      record(notSaved({ kind: "incomplete", reason: "missingTitle" })),
      "The JD is missing a job title. No job was saved.",
      false,
    ],
    [
      record(notSaved({ kind: "incomplete", reason: "missingCanonicalUrl" })),
      "The JD is missing a valid job URL. No job was saved.",
      false,
    ],
    [
      record(notSaved({ kind: "incomplete", reason: "missingDescription" })),
      "The job page has no readable JD text. No job was saved.",
      false,
    ],
    [
      record(notSaved({ kind: "incomplete", reason: "descriptionTooLarge" })),
      "The JD exceeds 256 KiB. No job was saved.",
      false,
    ],
    [record(notSaved({ kind: "accessChallenge" })), "SEEK presented an access challenge. Collection stopped.", true],
    [record(notSaved({ kind: "authenticationRequired" })), "SEEK requires authentication. Collection stopped.", true],
    [record(notSaved({ kind: "accessChallenge" }), "The core's own words."), "The core's own words.", true],
    [record(notSaved({ kind: "complete", job: {} })), JD_UNREADABLE, false],
    [
      record(null, "Browser navigation timed out after 15 seconds."),
      "Browser navigation timed out after 15 seconds.",
      false,
    ],
    [record(null), JD_UNREADABLE, false],
  ])("%j", (input, message, accessStop) => {
    expect(readRecordFailure(input)).toMatchObject({ message, accessStop });
  });

  it("takes the record's diagnostics, else those inside its error", () => {
    const json = JSON.stringify({ message: "Timed out.", diagnostics: { ...(facts as object), stage: "inner" } });
    expect(readRecordFailure(record(null, json)).diagnostics).toEqual({ ...(facts as object), stage: "inner" });
    expect(readRecordFailure({ ...record(null, json), diagnostics: facts }).diagnostics).toBe(facts);
  });
});

describe("progress lines", () => {
  it("joins the pipeline's counts", () => {
    expect(pipelineProgressText(3, { queued: 1, running: 2, reserved: 1, completed: 4, reused: 5, failed: 0 })).toBe(
      "JDs available: 3 · Queued: 1 · Comparing: 2 · Reserved locally: 1 · Saved: 4 · Reused: 5 · Failed: 0",
    );
  });

  it.each([
    [true, true, SCANNING_STOPPED],
    [false, true, COLLECTION_STOPPED],
    [false, false, "Processed 4 listings. 3 JDs available locally."],
  ])("scanning stopped %s, stopped %s", (scanning, stopped, text) => {
    expect(endText(scanning, stopped, 4, 3)).toBe(text);
  });
});
