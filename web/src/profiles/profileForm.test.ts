// @vitest-environment node
import { describe, expect, it } from "vitest";
import { CV_INVALID, NAME_INVALID, SUPPLEMENTAL_INVALID, browserLanguage, profileDraftError } from "./profileForm";

const draft = (over: Partial<{ name: string; cv: string; supplemental: string }>) => ({
  name: "Main",
  cv: "CV",
  supplemental: "",
  language: "en" as const,
  ...over,
});

describe("profileDraftError", () => {
  it.each([
    ["blank name", { name: "   " }, NAME_INVALID],
    ["129 characters after trimming", { name: `  ${"a".repeat(129)}  ` }, NAME_INVALID],
    ["128 characters with blanks around", { name: `  ${"a".repeat(128)}  ` }, null],
    ["128 UTF-16 units of astral characters is 64 emoji", { name: "😀".repeat(64) }, null],
    ["65 emoji are 130 units", { name: "😀".repeat(65) }, NAME_INVALID],
    ["CV of line breaks only", { cv: "\n\n\r\n" }, CV_INVALID],
    ["CV of exactly 256 KiB in UTF-8", { cv: "é".repeat(131_072) }, null],
    ["CV one byte over", { cv: `${"é".repeat(131_072)}x` }, CV_INVALID],
    ["supplemental of exactly 64 KiB", { supplemental: "a".repeat(65_536) }, null],
    ["supplemental one byte over", { supplemental: "a".repeat(65_537) }, SUPPLEMENTAL_INVALID],
    ["name is checked before the CV", { name: "", cv: "" }, NAME_INVALID],
    ["CV is checked before supplemental", { cv: " ", supplemental: "a".repeat(70_000) }, CV_INVALID],
  ])("%s", (_name, over, expected) => {
    expect(profileDraftError(draft(over))).toBe(expected);
  });
});

describe("browserLanguage", () => {
  it.each([
    ["zh-HK", "zh-TW"],
    ["ZH", "zh-TW"],
    ["zh-tw", "zh-TW"],
    ["en-AU", "en"],
    ["fr", "en"],
    ["", "en"],
  ])("%s gives %s", (preferred, language) => {
    expect(browserLanguage(preferred)).toBe(language);
  });
});
