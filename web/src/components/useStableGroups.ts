// Splits a long list, drawn in order, into groups of about `size` items, each drawn inside an
// element of its own that the engine can skip as a whole while it is out of view: a thousand
// separately skipped cards cost every keystroke a layout of its own bookkeeping of each.
//
// An item keeps the group it was first put in for as long as that group still forms one run of
// the list and has room, so that an item removed, added or moved does not move the others to
// another element, which would create them again and lose what they hold. A new item joins the
// group it lands in while that group holds fewer than `size` items; an item that can no longer
// join its group (it moved past another group, or its group is full) gets the group it lands in,
// and only it is created again. A group never holds more than twice `size` items, however many
// items land inside it, so skipping stays worth its while.
import { type Key, useEffect, useMemo, useState } from "react";

export interface Group<T> {
  key: number;
  items: T[];
}

export interface GroupMemory {
  readonly groupOf: ReadonlyMap<Key, number>;
  readonly next: number;
}

export interface Grouping<T> {
  groups: Group<T>[];
  // What the next call needs to keep these groups.
  memory: GroupMemory;
}

export function newGroupMemory(): GroupMemory {
  return { groupOf: new Map(), next: 0 };
}

// The groups of `items` in order, given the memory of the last call (which is left unchanged).
// When every item stays where the memory has it, the memory given is the memory answered.
export function groupInRuns<T>(items: readonly T[], keyOf: (item: T) => Key, size: number, memory: GroupMemory): Grouping<T> {
  const groups: Group<T>[] = [];
  const ended = new Set<number>();
  const groupOf = new Map<Key, number>();
  let next = memory.next;
  let moved = false;
  for (const item of items) {
    const key = keyOf(item);
    const known = memory.groupOf.get(key);
    const current = groups.at(-1);
    let group = current;
    if (current !== undefined && known === current.key && current.items.length >= 2 * size) {
      group = { key: next++, items: [] };
    } else if (current === undefined || known !== current.key) {
      if (known !== undefined && !ended.has(known)) group = { key: known, items: [] };
      else if (current === undefined || current.items.length >= size) group = { key: next++, items: [] };
    }
    if (group !== current) {
      if (current) ended.add(current.key);
      groups.push(group!);
    }
    group!.items.push(item);
    groupOf.set(key, group!.key);
    moved ||= known !== group!.key;
  }
  const same = !moved && groupOf.size === memory.groupOf.size;
  return { groups, memory: same ? memory : { groupOf, next } };
}

// The groups are worked out again for a new list (pass a memoised one) and once more after the
// page has taken a grouping that moved items, to remember it; that second pass moves nothing.
export function useStableGroups<T>(items: readonly T[], keyOf: (item: T) => Key, size: number): Group<T>[] {
  const [memory, setMemory] = useState(newGroupMemory);
  const grouping = useMemo(() => groupInRuns(items, keyOf, size, memory), [items, keyOf, size, memory]);
  useEffect(() => setMemory(grouping.memory), [grouping.memory]);
  return grouping.groups;
}
