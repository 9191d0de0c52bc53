// A long list drawn only where it can be seen, by TanStack Virtual: the rows inside the visible
// part and a few beyond each edge, with empty room standing in for the rest, so the list keeps its
// full height and scroll bar. Rows are measured as they are drawn and whenever they change size;
// rows not drawn yet count as the estimate.
import {
  type Range,
  type Rect,
  type VirtualItem,
  type Virtualizer,
  defaultRangeExtractor,
  elementScroll,
  measureElement,
  observeElementOffset,
  observeElementRect,
  useVirtualizer,
} from "@tanstack/react-virtual";
import { type RefObject, useLayoutEffect, useMemo, useRef, useState } from "react";

export interface VirtualRow<K> {
  key: K;
  index: number;
  // Room for the rows not drawn between the previous drawn row (or the list's top) and this one.
  gapBefore: number;
}

export interface VirtualRowsOptions<K> {
  // One key per row, in the list's order; a row keeps its measured height by its key.
  keys: readonly K[];
  // Rows are drawn only while the list is shown.
  active: boolean;
  // The element that scrolls the list (in a narrow window it grows with the list and the window
  // scrolls instead), and the element that holds the rows.
  scroller: RefObject<HTMLElement | null>;
  list: RefObject<HTMLElement | null>;
  // Height of a row not measured yet, in pixels.
  estimate: number;
  // Rows drawn beyond each edge of the visible part.
  overscan: number;
  // Rows drawn wherever the list stands, each with its neighbours, so that the focus can rest in
  // one and Tab and Shift+Tab find the next.
  pinned: readonly K[];
}

export interface VirtualRows<K> {
  rows: VirtualRow<K>[];
  gapAfter: number;
  // The ref of each drawn row's element, which carries the row's index as `data-index`.
  measure: (element: HTMLElement | null) => void;
}

// What scrolls the list, and where the list starts in that scroller's content.
export interface Placement {
  scroller: "own" | "window";
  offset: number;
}

// The indexes the virtualizer chose, with each pinned row and its neighbours, in order.
export function withPinned(chosen: readonly number[], pinned: readonly number[], count: number): number[] {
  if (pinned.length === 0) return chosen as number[];
  const drawn = new Set(chosen);
  for (const index of pinned) {
    for (const near of [index - 1, index, index + 1]) if (near >= 0 && near < count) drawn.add(near);
  }
  return [...drawn].sort((a, b) => a - b);
}

// The drawn rows in order, each with the room before it, and the room after the last, from the
// virtualizer's items (their starts include `offset`) and the list's total height.
export function laidOut<K>(
  items: readonly Pick<VirtualItem, "index" | "start" | "end">[],
  keys: readonly K[],
  offset: number,
  total: number,
): { rows: VirtualRow<K>[]; gapAfter: number } {
  const rows: VirtualRow<K>[] = [];
  let end = 0;
  for (const item of items) {
    const start = item.start - offset;
    rows.push({ key: keys[item.index], index: item.index, gapBefore: Math.max(start - end, 0) });
    end = item.end - offset;
  }
  return { rows, gapAfter: Math.max(total - end, 0) };
}

// The list's own container scrolls it while it is shorter than its content; otherwise the
// container grows with the list (a narrow window) and the page itself scrolls.
export function placementOf(list: HTMLElement, scroller: HTMLElement): Placement {
  const top = list.getBoundingClientRect().top;
  if (scroller.scrollHeight > scroller.clientHeight + 1) {
    const area = scroller.getBoundingClientRect().top + scroller.clientTop;
    return { scroller: "own", offset: top - area + scroller.scrollTop };
  }
  return { scroller: "window", offset: top + (document.scrollingElement?.scrollTop ?? 0) };
}

// The page's scroller is the root element: it shows the window's height, and its scrolling is
// reported on the window.
function observeRootRect(instance: Virtualizer<Element, HTMLElement>, report: (rect: Rect) => void) {
  const win = instance.targetWindow;
  if (!win) return;
  const read = () => report({ width: win.innerWidth, height: win.innerHeight });
  read();
  win.addEventListener("resize", read, { passive: true });
  return () => win.removeEventListener("resize", read);
}

function observeRootOffset(instance: Virtualizer<Element, HTMLElement>, report: (offset: number, scrolling: boolean) => void) {
  const root = instance.scrollElement;
  const win = instance.targetWindow;
  if (!root || !win) return;
  let rest: number | undefined;
  const scrolled = () => {
    win.clearTimeout(rest);
    rest = win.setTimeout(() => report(root.scrollTop, false), instance.options.isScrollingResetDelay);
    report(root.scrollTop, true);
  };
  win.addEventListener("scroll", scrolled, { passive: true });
  return () => {
    win.removeEventListener("scroll", scrolled);
    win.clearTimeout(rest);
  };
}

const samePlacement = (a: Placement, b: Placement) => a.scroller === b.scroller && Math.abs(a.offset - b.offset) < 0.5;

export function useVirtualRows<K extends number | string>(options: VirtualRowsOptions<K>): VirtualRows<K> {
  const { keys, active, scroller, list, estimate, overscan, pinned } = options;
  const [placement, setPlacement] = useState<Placement>({ scroller: "own", offset: 0 });
  const indexOf = useMemo(() => new Map(keys.map((key, index) => [key, index])), [keys]);
  const pinnedIndexes = pinned.map((key) => indexOf.get(key)).filter((index) => index !== undefined);
  const count = keys.length;
  const root = placement.scroller === "window";
  // The row at the top of the view, noted as the view moves while its scroller can scroll (one that
  // no longer can reports the scroll its new size clamps it to, which is not the reader's); and
  // that row when the list changed scroller (the window crossed the width below which the page
  // scrolls instead of the list's box), until the new scroller is brought to it.
  const atTop = useRef<K | null>(null);
  const anchor = useRef<K | null>(null);

  const virtualizer = useVirtualizer<Element, HTMLElement>({
    count,
    getItemKey: (index) => keys[index],
    estimateSize: () => estimate,
    overscan,
    scrollMargin: placement.offset,
    getScrollElement: () => (!active ? null : root ? document.documentElement : scroller.current),
    observeElementRect: root ? observeRootRect : observeElementRect,
    observeElementOffset: root ? observeRootOffset : observeElementOffset,
    scrollToFn: elementScroll,
    onChange: (instance) => {
      const element = instance.scrollElement;
      if (element && instance.range && element.scrollHeight > element.clientHeight + 1) {
        atTop.current = instance.options.getItemKey(instance.range.startIndex) as K;
      }
    },
    rangeExtractor: (range: Range) => withPinned(defaultRangeExtractor(range), pinnedIndexes, count),
    // A row out of the layout (a hidden page, or a test page without one) keeps what it measured.
    measureElement: (element, entry, instance) => {
      const size = measureElement(element, entry, instance);
      return size > 0 ? size : (instance.itemSizeCache.get(keys[instance.indexFromElement(element)]) ?? estimate);
    },
  });

  // Where the list stands is read after each drawing and whenever the window or the page changes
  // size, since what lies above the list can change height.
  useLayoutEffect(() => {
    const rowsElement = list.current;
    const area = scroller.current;
    if (!active || !rowsElement || !area) return;
    const read = () => {
      const next = placementOf(rowsElement, area);
      const was = virtualizer.scrollElement === document.documentElement ? "window" : "own";
      if (virtualizer.scrollElement && next.scroller !== was) anchor.current = atTop.current;
      setPlacement((current) => (samePlacement(current, next) ? current : next));
    };
    read();
    window.addEventListener("resize", read);
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(read);
    resized?.observe(area);
    resized?.observe(document.documentElement);
    return () => {
      window.removeEventListener("resize", read);
      resized?.disconnect();
    };
  }, [active, list, scroller, count, virtualizer]);

  useLayoutEffect(() => {
    const key = anchor.current;
    anchor.current = null;
    const index = key === null ? undefined : indexOf.get(key);
    if (index !== undefined) virtualizer.scrollToIndex(index, { align: "start" });
  }, [placement.scroller, indexOf, virtualizer]);

  if (!active || count === 0) return { rows: [], gapAfter: 0, measure: virtualizer.measureElement };
  const laid = laidOut(virtualizer.getVirtualItems(), keys, placement.offset, virtualizer.getTotalSize());
  return { ...laid, measure: virtualizer.measureElement };
}
