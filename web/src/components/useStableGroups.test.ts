import { renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { type Group, type GroupMemory, groupInRuns, newGroupMemory, useStableGroups } from "./useStableGroups";

const self = (item: number) => item;

// The groups of each list in turn, each call given the memory of the call before.
function groupingsOver(lists: number[][], size: number): Group<number>[][] {
  let memory: GroupMemory = newGroupMemory();
  return lists.map((list) => {
    const grouping = groupInRuns(list, self, size, memory);
    memory = grouping.memory;
    return grouping.groups;
  });
}

const itemsOf = (groups: Group<number>[]) => groups.map((group) => group.items);

// Which group each item is in.
function places(groups: Group<number>[]): Map<number, number> {
  const found = new Map<number, number>();
  for (const group of groups) for (const item of group.items) found.set(item, group.key);
  return found;
}

const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, n) => from + n);

// The list after inserting `count` new items one at a time, each at the place `at` picks.
function insertions(start: number[], count: number, at: (length: number, step: number) => number): number[][] {
  const lists = [start];
  for (let step = 0; step < count; step++) {
    const list = lists.at(-1)!;
    const place = at(list.length, step);
    lists.push([...list.slice(0, place), 1000 + step, ...list.slice(place)]);
  }
  return lists;
}

describe("stable groups", () => {
  it("splits a list into groups of the size, in order, and grows with a list drawn a part at a time", () => {
    const [first, second] = groupingsOver([range(1, 5), range(1, 12)], 4);
    expect(itemsOf(first)).toEqual([[1, 2, 3, 4], [5]]);
    expect(itemsOf(second)).toEqual([[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12]]);
  });

  it.each([
    ["an item removed", range(1, 12).filter((item) => item !== 3), []],
    ["an item added inside a group", [1, 2, 100, 3, 4, ...range(5, 12)], []],
    ["a list filtered down", [2, 4, 6, 8, 10, 12], []],
    ["an item moved past other groups", [1, 2, 4, 5, 6, 7, 8, 3, 9, 10, 11, 12], [3]],
  ])("keeps every other item in its group when %s", (_, changed, regrouped) => {
    const [before, after] = groupingsOver([range(1, 12), changed], 4).map(places);
    for (const [item, group] of after) {
      if (before.has(item) && !regrouped.includes(item)) expect(group, `item ${item}`).toBe(before.get(item));
    }
    for (const item of regrouped) expect(after.get(item)).not.toBe(before.get(item));
    // The list's order is kept.
    expect(itemsOf(groupingsOver([range(1, 12), changed], 4)[1]).flat()).toEqual(changed);
  });

  // Reviews saved during a run land anywhere in the sorted list, one at a time.
  let seed = 7;
  const random = (length: number) => {
    seed = (seed * 1103515245 + 12345) % 2 ** 31;
    return Math.floor((seed / 2 ** 31) * (length + 1));
  };
  it.each([
    ["always at the same place inside a group", () => 10],
    ["at random places", random],
    ["at the end", (length: number) => length],
  ])("holds at most twice the size in a group, with a hundred items inserted %s", (_, at) => {
    const lists = insertions(range(1, 20), 100, at);
    const groupings = groupingsOver(lists, 20);
    for (const groups of groupings) {
      expect(Math.max(...groups.map((group) => group.items.length))).toBeLessThanOrEqual(40);
    }
    // Few items are created again: most keep the group they had in the list before.
    let moved = 0;
    for (let n = 1; n < groupings.length; n++) {
      const before = places(groupings[n - 1]);
      for (const [item, group] of places(groupings[n])) if (before.has(item) && before.get(item) !== group) moved++;
    }
    expect(moved).toBeLessThan(100);
    expect(itemsOf(groupings.at(-1)!).flat()).toEqual(lists.at(-1));
  });

  it("answers the memory it was given when every item stays in its group", () => {
    const first = groupInRuns(range(1, 12), self, 4, newGroupMemory());
    expect(groupInRuns(range(1, 12), self, 4, first.memory).memory).toBe(first.memory);
    expect(groupInRuns(range(1, 11), self, 4, first.memory).memory).not.toBe(first.memory);
  });

  it("remembers the groups the page took, without changing them again", () => {
    const { result, rerender } = renderHook(({ items }) => useStableGroups(items, self, 4), {
      initialProps: { items: range(1, 12) },
    });
    const before = places(result.current);
    rerender({ items: [1, 2, 100, ...range(3, 12)] });
    const after = places(result.current);
    for (const item of range(1, 12)) expect(after.get(item), `item ${item}`).toBe(before.get(item));
    rerender({ items: [1, 2, 100, 101, ...range(3, 12)] });
    expect(places(result.current).get(101)).toBe(after.get(100));
  });
});
