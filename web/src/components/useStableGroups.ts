// Splits a long list, drawn in order, into groups of about `size` items, each drawn inside an
// element of its own that the engine can skip as a whole while it is out of view: a thousand
// separately skipped cards cost every keystroke a layout of its own bookkeeping of each.
//
// An item keeps the group it was first put in for as long as that group still forms one run of
// the list, so that an item removed, added or moved does not move the others to another element,
// which would create them again and lose what they hold. A new item joins the group it lands in
// while that group has room; an item that can no longer join its group (it moved past another
// group) gets the group it lands in, and only it is created again.
import { type Key, useRef } from "react";

export interface Group<T> {
  key: number;
  items: T[];
}

export interface GroupMemory {
  groupOf: Map<Key, number>;
  next: number;
}

export function newGroupMemory(): GroupMemory {
  return { groupOf: new Map(), next: 0 };
}

// The groups of `items` in order; `memory` holds the groups of the last call and is updated.
export function groupInRuns<T>(items: readonly T[], keyOf: (item: T) => Key, size: number, memory: GroupMemory): Group<T>[] {
  const groups: Group<T>[] = [];
  const ended = new Set<number>();
  const groupOf = new Map<Key, number>();
  for (const item of items) {
    const key = keyOf(item);
    const known = memory.groupOf.get(key);
    const current = groups.at(-1);
    let group = current;
    if (current === undefined || known !== current.key) {
      if (known !== undefined && !ended.has(known)) group = { key: known, items: [] };
      else if (current === undefined || current.items.length >= size) group = { key: memory.next++, items: [] };
    }
    if (group !== current) {
      if (current) ended.add(current.key);
      groups.push(group!);
    }
    group!.items.push(item);
    groupOf.set(key, group!.key);
  }
  memory.groupOf = groupOf;
  return groups;
}

export function useStableGroups<T>(items: readonly T[], keyOf: (item: T) => Key, size: number): Group<T>[] {
  const memory = useRef<GroupMemory | null>(null);
  memory.current ??= newGroupMemory();
  return groupInRuns(items, keyOf, size, memory.current);
}
