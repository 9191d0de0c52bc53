// @vitest-environment node
import { describe, expect, it } from "vitest";
import { EMPTY_BUFFER, menuPosition, typeAhead } from "./workTypeMenu";

const viewport = { width: 1280, height: 900 };

describe("menuPosition", () => {
  it.each([
    // trigger top, bottom, left, width, options → expected
    [
      "room below",
      { top: 100, bottom: 140, left: 50, width: 300 },
      3,
      { top: 146, left: 50, maxHeight: 748, upwards: false },
    ],
    [
      "near the bottom",
      { top: 820, bottom: 860, left: 50, width: 300 },
      3,
      { top: 682, left: 50, maxHeight: 808, upwards: true },
    ],
    [
      "tight both ways, more below",
      { top: 300, bottom: 340, left: 50, width: 300 },
      30,
      { top: 346, left: 50, maxHeight: 548, upwards: false },
    ],
    [
      "upwards but clamped to 6",
      { top: 500, bottom: 540, left: 50, width: 300 },
      30,
      { top: 6, left: 50, maxHeight: 488, upwards: true },
    ],
    [
      "at the right edge",
      { top: 100, bottom: 140, left: 1100, width: 300 },
      2,
      { top: 146, left: 974, maxHeight: 748, upwards: false },
    ],
    [
      "wider than the window",
      { top: 100, bottom: 140, left: 0, width: 1400 },
      2,
      { top: 146, left: 6, maxHeight: 748, upwards: false },
    ],
    [
      "no room anywhere",
      { top: 5, bottom: 895, left: 0, width: 100 },
      2,
      { top: 901, left: 6, maxHeight: 40, upwards: false },
    ],
  ])("%s", (_name, trigger, count, expected) => {
    expect(menuPosition(trigger, viewport, count)).toEqual({ ...expected, width: trigger.width });
  });
});

describe("typeAhead", () => {
  const labels = ["Any", "Full time", "Part time / Casual"];

  it("extends the buffer within 700 ms and starts again after", () => {
    const p = typeAhead(EMPTY_BUFFER, "p", 1000, labels);
    expect(p.index).toBe(2);
    const pa = typeAhead(p.buffer, "A", 1699, labels);
    expect(pa).toEqual({ buffer: { text: "pa", at: 1699 }, index: 2 });
    const f = typeAhead(pa.buffer, "f", 2399, labels);
    expect(f).toEqual({ buffer: { text: "f", at: 2399 }, index: 1 });
  });

  it("finds nothing without changing the answer's buffer rules", () => {
    const x = typeAhead(EMPTY_BUFFER, "x", 0, labels);
    expect(x).toEqual({ buffer: { text: "x", at: 0 }, index: null });
  });
});
