// A long list drawn only where it can be seen: the rows inside the visible part of the scroll
// container and a few beyond each edge, with empty room standing in for the rest, so the list
// keeps its full height and scroll bar. Row heights are measured as rows are drawn (and again
// when they change size); rows not drawn yet count as the first rows measured did.
import { type RefObject, useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";

export interface WindowedRow<K> {
  key: K;
  index: number;
  // Room for the rows not drawn between the previous drawn row (or the list's top) and this one.
  gapBefore: number;
}

export interface WindowedRowsOptions<K> {
  // One key per row, in the list's order.
  keys: readonly K[];
  // Rows are drawn only while the list is shown.
  active: boolean;
  // The element that scrolls the list, and the element that holds the rows.
  scroller: RefObject<HTMLElement | null>;
  list: RefObject<HTMLElement | null>;
  // Height of a row before any row was measured, in pixels.
  estimate: number;
  // Rows drawn beyond each edge of the visible part.
  overscan: number;
  // Rows drawn wherever the list stands, each with its neighbours, so that the focus can rest in
  // one and Tab and Shift+Tab find the next.
  pinned: readonly K[];
}

export interface WindowedRows<K> {
  rows: WindowedRow<K>[];
  gapAfter: number;
  // For each drawn row's element, once it is in the page; the returned function ends the watch.
  measure: (key: K, element: HTMLElement) => () => void;
}

interface Heights<K> {
  byKey: ReadonlyMap<K, number>;
  // The mean of the first rows measured: the height of every row not measured yet. It is kept
  // from then on, so that the room above the visible rows does not change while they are read.
  typical: number | null;
}

interface View {
  from: number;
  to: number;
}

const rowHeight = (element: HTMLElement) => element.getBoundingClientRect().height;

function merged<K>(heights: Heights<K>, batch: readonly (readonly [K, number])[]): Heights<K> {
  let byKey: Map<K, number> | null = null;
  for (const [key, height] of batch) {
    // A row out of the layout (hidden, or in a test page without one) measures nothing.
    if (!(height > 0) || Math.abs((heights.byKey.get(key) ?? 0) - height) < 0.5) continue;
    byKey ??= new Map(heights.byKey);
    byKey.set(key, height);
  }
  if (byKey === null) return heights;
  let typical = heights.typical;
  if (typical === null) {
    const first = batch.filter(([, height]) => height > 0).map(([, height]) => height);
    typical = first.reduce((sum, height) => sum + height, 0) / first.length;
  }
  return { byKey, typical };
}

// The part of the list that can be seen: inside the scroll container and inside the window (a
// container that grows with its content, as in a narrow window, leaves that to the window).
function viewOf(list: HTMLElement, scroller: HTMLElement): View {
  const rows = list.getBoundingClientRect();
  const area = scroller.getBoundingClientRect();
  const laidOut = area.height > 0;
  const top = laidOut ? Math.max(area.top, 0) : 0;
  const bottom = laidOut ? Math.min(area.bottom, window.innerHeight) : window.innerHeight;
  return { from: Math.floor(top - rows.top), to: Math.ceil(bottom - rows.top) };
}

// The last row that starts at or above `y`.
function rowAt(tops: Float64Array, y: number): number {
  let low = 0;
  let high = tops.length - 2;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (tops[middle] <= y) low = middle;
    else high = middle - 1;
  }
  return low;
}

export function useWindowedRows<K>(options: WindowedRowsOptions<K>): WindowedRows<K> {
  const { keys, active, scroller, list, estimate, overscan, pinned } = options;
  const [heights, setHeights] = useState<Heights<K>>(() => ({ byKey: new Map(), typical: null }));
  const [view, setView] = useState<View>(() => ({ from: 0, to: window.innerHeight }));
  // Measured by rows as they mount, taken in one update after the rows' own layout effects.
  const pending = useRef<(readonly [K, number])[]>([]);
  const observed = useRef<{ observer: ResizeObserver; keys: WeakMap<Element, K> } | null>(null);
  const scrolled = useRef(0);

  const measure = useCallback((key: K, element: HTMLElement) => {
    pending.current.push([key, rowHeight(element)]);
    if (typeof ResizeObserver === "undefined") return () => {};
    if (observed.current === null) {
      const keysOf = new WeakMap<Element, K>();
      const observer = new ResizeObserver((entries) => {
        const batch: [K, number][] = [];
        for (const entry of entries) {
          const changed = keysOf.get(entry.target);
          if (changed !== undefined) batch.push([changed, rowHeight(entry.target as HTMLElement)]);
        }
        flushSync(() => setHeights((current) => merged(current, batch)));
      });
      observed.current = { observer, keys: keysOf };
    }
    const { observer, keys: keysOf } = observed.current;
    keysOf.set(element, key);
    observer.observe(element);
    return () => observer.unobserve(element);
  }, []);

  // After every render on purpose: it takes what the rows measured in their own layout effects,
  // and does nothing once none are pending.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    if (pending.current.length === 0) return;
    const batch = pending.current;
    pending.current = [];
    setHeights((current) => merged(current, batch));
  });

  useLayoutEffect(
    () => () => {
      observed.current?.observer.disconnect();
      observed.current = null;
    },
    [],
  );

  // While shown: follow scrolling anywhere above the list and size changes of the window and
  // the scroll container. Coming back, the list stands where it was left.
  useLayoutEffect(() => {
    const rowsElement = list.current;
    const area = scroller.current;
    if (!active || !rowsElement || !area) return;
    if (scrolled.current > 0) area.scrollTop = scrolled.current;
    const read = () => {
      const next = viewOf(rowsElement, area);
      return (current: View) => (current.from === next.from && current.to === next.to ? current : next);
    };
    setView(read());
    // Drawn before the frame is painted, so scrolling never shows empty room.
    const follow = () => {
      scrolled.current = area.scrollTop;
      flushSync(() => setView(read()));
    };
    document.addEventListener("scroll", follow, { capture: true, passive: true });
    window.addEventListener("resize", follow);
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(follow);
    resized?.observe(area);
    return () => {
      document.removeEventListener("scroll", follow, { capture: true });
      window.removeEventListener("resize", follow);
      resized?.disconnect();
    };
  }, [active, list, scroller]);

  const typical = heights.typical ?? estimate;
  const tops = useMemo(() => {
    const result = new Float64Array(keys.length + 1);
    for (let index = 0; index < keys.length; index += 1) {
      result[index + 1] = result[index] + (heights.byKey.get(keys[index]) ?? typical);
    }
    return result;
  }, [keys, heights, typical]);
  const indexOf = useMemo(() => new Map(keys.map((key, index) => [key, index])), [keys]);

  const count = keys.length;
  if (!active || count === 0) return { rows: [], gapAfter: 0, measure };
  const drawn = new Set<number>();
  const first = Math.max(0, rowAt(tops, view.from) - overscan);
  const last = Math.min(count - 1, rowAt(tops, view.to) + overscan);
  for (let index = first; index <= last; index += 1) drawn.add(index);
  for (const key of pinned) {
    const index = indexOf.get(key);
    if (index === undefined) continue;
    for (const near of [index - 1, index, index + 1]) if (near >= 0 && near < count) drawn.add(near);
  }
  const rows: WindowedRow<K>[] = [];
  let end = 0;
  for (const index of [...drawn].sort((a, b) => a - b)) {
    rows.push({ key: keys[index], index, gapBefore: tops[index] - end });
    end = tops[index + 1];
  }
  return { rows, gapAfter: tops[count] - end, measure };
}
