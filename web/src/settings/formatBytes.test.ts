// @vitest-environment node
import { describe, expect, it } from "vitest";
import { formatBytes } from "./formatBytes";

describe("formatBytes", () => {
  it.each([
    [0, "0 bytes"],
    [999, "999 bytes"],
    [1_000, "1.00 KB"],
    [999_999, "1000.00 KB"],
    [1_234_567, "1.23 MB"],
    [1_000_000_000, "1.00 GB"],
    [12_345_678_901, "12.35 GB"],
  ])("%i gives %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});
