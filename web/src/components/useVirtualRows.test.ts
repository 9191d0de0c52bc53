import { describe, expect, it } from "vitest";
import { boxesAround, laidOut, scrollingAncestor, withPinned } from "./useVirtualRows";

const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, n) => from + n);

describe("rows kept drawn", () => {
  it.each([
    ["nothing pinned", range(10, 15), [], range(10, 15)],
    ["a pinned row inside the range", range(10, 15), [12], range(10, 15)],
    ["a pinned row far above, with both neighbours", range(10, 15), [3], [2, 3, 4, ...range(10, 15)]],
    ["a pinned row just below, joining the range", range(10, 15), [17], range(10, 18)],
    ["the first row, which has no row above", range(10, 15), [0], [0, 1, ...range(10, 15)]],
    ["the last row, which has no row below", range(0, 3), [99], [...range(0, 3), 98, 99]],
    ["two pinned rows sharing a neighbour", range(0, 2), [40, 42], [...range(0, 2), ...range(39, 43)]],
  ])("%s", (_, chosen, pinned, drawn) => {
    expect(withPinned(chosen, pinned, 100)).toEqual(drawn);
  });
});

describe("room for the rows not drawn", () => {
  // Rows of 100 px from index `from` on, after `offset` px of other content in the scroller.
  const items = (indexes: number[], offset: number) =>
    indexes.map((index) => ({ index, start: offset + index * 100, end: offset + (index + 1) * 100 }));
  const keys = range(0, 49).map((index) => `job-${index}`);

  it("stands in for the rows above and below a run, the list keeping its whole height", () => {
    const { rows, gapAfter } = laidOut(items(range(20, 24), 300), keys, 300, 5000);
    expect(rows.map((row) => [row.key, row.gapBefore])).toEqual([
      ["job-20", 2000],
      ["job-21", 0],
      ["job-22", 0],
      ["job-23", 0],
      ["job-24", 0],
    ]);
    expect(gapAfter).toBe(2500);
    expect(rows.reduce((sum, row) => sum + row.gapBefore, 0) + rows.length * 100 + gapAfter).toBe(5000);
  });

  it("stands between a row kept drawn far away and the run in view", () => {
    const { rows, gapAfter } = laidOut(items([2, 3, 4, 30, 31], 0), keys, 0, 5000);
    expect(rows.map((row) => [row.index, row.gapBefore])).toEqual([
      [2, 200],
      [3, 0],
      [4, 0],
      [30, 2500],
      [31, 0],
    ]);
    expect(gapAfter).toBe(1800);
  });

  it("is the whole list when no row is drawn", () => {
    expect(laidOut([], keys, 120, 5000)).toEqual({ rows: [], gapAfter: 5000 });
  });
});

describe("what the list stands in", () => {
  // <main><section style=…><h2/><p/><div id=panel><h3/><div id=list/></div></section></main>
  function page(overflow: string) {
    document.body.innerHTML = `<main><section style="overflow-y: ${overflow}"><h2></h2><p></p><div id="panel"><h3></h3><div id="list"></div></div></section></main>`;
    const byId = (id: string) => document.getElementById(id)!;
    return { list: byId("list"), panel: byId("panel"), section: document.querySelector("section")! };
  }

  it.each([
    ["auto", "section"],
    ["scroll", "section"],
    ["visible", "root"],
    ["hidden", "root"],
  ])("with overflow %s the scroller is the %s", (overflow, expected) => {
    const { list, section } = page(overflow);
    expect(scrollingAncestor(list)).toBe(expected === "root" ? document.documentElement : section);
  });

  it("watches the scroller, the window and every box that can move the list in it", () => {
    const { list, panel, section } = page("auto");
    const boxes = boxesAround(list, section);
    expect(boxes).toEqual([
      section,
      document.documentElement,
      panel.firstElementChild,
      panel,
      section.querySelector("p"),
      section.querySelector("h2"),
    ]);
  });
});
