import { describe, expect, it } from "vitest";
import { groupInRuns, newGroupMemory } from "./useStableGroups";

// The groups as lists of items, drawn for each list in turn with one memory.
function groupsOver(lists: number[][], size: number): number[][][] {
  const memory = newGroupMemory();
  return lists.map((list) => groupInRuns(list, (item) => item, size, memory).map((group) => group.items));
}

// Which group each item is in, for each list in turn.
function placesOver(lists: number[][], size: number): Map<number, number>[] {
  const memory = newGroupMemory();
  return lists.map((list) => {
    const places = new Map<number, number>();
    for (const group of groupInRuns(list, (item) => item, size, memory)) for (const item of group.items) places.set(item, group.key);
    return places;
  });
}

const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, n) => from + n);

describe("stable groups", () => {
  it("splits a list into groups of the size, in order, and grows with a list drawn a part at a time", () => {
    const [first, second] = groupsOver([range(1, 5), range(1, 12)], 4);
    expect(first).toEqual([[1, 2, 3, 4], [5]]);
    expect(second).toEqual([[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12]]);
  });

  it.each([
    ["an item removed", range(1, 12).filter((item) => item !== 3), []],
    ["an item added inside a group", [1, 2, 100, 3, 4, ...range(5, 12)], []],
    ["a list filtered down", [2, 4, 6, 8, 10, 12], []],
    ["an item moved past other groups", [1, 2, 4, 5, 6, 7, 8, 3, 9, 10, 11, 12], [3]],
  ])("keeps every other item in its group when %s", (_, changed, regrouped) => {
    const [before, after] = placesOver([range(1, 12), changed], 4);
    for (const [item, group] of after) {
      if (before.has(item) && !regrouped.includes(item)) expect(group, `item ${item}`).toBe(before.get(item));
    }
    for (const item of regrouped) expect(after.get(item)).not.toBe(before.get(item));
    // The list's order is kept.
    expect(groupsOver([range(1, 12), changed], 4)[1].flat()).toEqual(changed);
  });
});
