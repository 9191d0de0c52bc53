// A long list drawn only where it can be seen, by TanStack Virtual: the rows inside the visible
// part and a few beyond each edge, with empty room standing in for the rest, so the list keeps its
// full height and scroll bar. Rows are measured as they are drawn and whenever they change size;
// rows not drawn yet count as the estimate.
import {
  type Range,
  type VirtualItem,
  type Virtualizer,
  defaultRangeExtractor,
  elementScroll,
  measureElement,
  observeElementOffset,
  observeElementRect,
  observeWindowOffset,
  observeWindowRect,
  useVirtualizer,
  windowScroll,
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
  // Rows are drawn only while the list is shown. A list inside a hidden part of the page (a page
  // parked while another is shown) keeps the rows it drew and follows nothing until it is shown
  // again, where it takes up its scroller where it left it.
  active: boolean;
  // The element that scrolls the list (in a narrow window it grows with the list and the window
  // scrolls instead; the root element stands for the window); without one, the nearest element
  // around the list that scrolls it, found whenever the list is shown. And the element that holds
  // the rows.
  scroller?: RefObject<HTMLElement | null>;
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
  // Scrolls a row into view, where it is not, and keeps it there while the rows around it settle
  // (a focus's own scrolling can be undone by the rows above it being laid out again).
  bringIntoView: (key: K) => void;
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
  if (scroller !== document.documentElement && scroller.scrollHeight > scroller.clientHeight + 1) {
    const area = scroller.getBoundingClientRect().top + scroller.clientTop;
    return { scroller: "own", offset: top - area + scroller.scrollTop };
  }
  return { scroller: "window", offset: top + (document.scrollingElement?.scrollTop ?? 0) };
}

// The nearest element around `element` that scrolls its content (overflow auto or scroll), or the
// root element, which stands for the window, when none does.
export function scrollingAncestor(element: HTMLElement): HTMLElement {
  for (let at = element.parentElement; at !== null && at !== document.documentElement; at = at.parentElement) {
    if (/^(auto|scroll|overlay)$/.test(getComputedStyle(at).overflowY)) return at;
  }
  return document.documentElement;
}

// What can move the list in its scroller, besides a scroll: the size of the scroller and of the
// window, of every box between the list and the scroller (something above the list appeared or
// grew inside it) and of every box before those (a card above the list opened or grew).
export function boxesAround(list: HTMLElement, scroller: HTMLElement): Element[] {
  const boxes: Element[] = [scroller, document.documentElement];
  for (let at: Element | null = list; at !== null && at !== scroller; at = at.parentElement) {
    if (at !== list) boxes.push(at);
    for (let before = at.previousElementSibling; before !== null; before = before.previousElementSibling)
      boxes.push(before);
  }
  return boxes;
}

const inHiddenPart = (element: Element | null) => element?.closest("[hidden]") != null;

// The list scrolls in its own box or with the window, and moves between the two as the window
// crosses the width where the page takes over the scrolling. The virtualizer takes either scroller
// and has observers and scrolling for each (useWindowVirtualizer hands it the window's); React's
// useVirtualizer only types its scroller as an element, so the window is handed to it as one and
// the window's observers get the virtualizer as the window's.
type ListVirtualizer = Virtualizer<Element, HTMLElement>;
const windowScroller = () => window as unknown as Element;
const withWindow = (instance: ListVirtualizer) => instance as unknown as Virtualizer<Window, HTMLElement>;
const scrollsWindow = (instance: ListVirtualizer) => (instance.scrollElement as Element | Window | null) === window;

const samePlacement = (a: Placement, b: Placement) => a.scroller === b.scroller && Math.abs(a.offset - b.offset) < 0.5;

export function useVirtualRows<K extends number | string>(options: VirtualRowsOptions<K>): VirtualRows<K> {
  const { keys, active, scroller, list, estimate, overscan, pinned } = options;
  const [placement, setPlacement] = useState<Placement>({ scroller: "own", offset: 0 });
  // The list lies in a hidden part of the page: its scroller has no size and may lose its
  // position, so what it reports meanwhile is not followed.
  const [away, setAway] = useState(false);
  const [area, setArea] = useState<HTMLElement | null>(null);
  const indexOf = useMemo(() => new Map(keys.map((key, index) => [key, index])), [keys]);
  const pinnedIndexes = pinned.map((key) => indexOf.get(key)).filter((index) => index !== undefined);
  const count = keys.length;
  const root = placement.scroller === "window";
  const unlessAway =
    <A extends unknown[]>(report: (...args: A) => void) =>
    (...args: A) => {
      if (!inHiddenPart(list.current)) report(...args);
    };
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
    getScrollElement: () => (!active || away ? null : root ? windowScroller() : area),
    // What a scroller in a hidden part of the page reports is dropped: the library has no notion
    // of a list parked out of sight, whose scroller has no size and may lose its position.
    observeElementRect: (instance, report) =>
      scrollsWindow(instance)
        ? observeWindowRect(withWindow(instance), unlessAway(report))
        : observeElementRect(instance, unlessAway(report)),
    observeElementOffset: (instance, report) =>
      scrollsWindow(instance)
        ? observeWindowOffset(withWindow(instance), unlessAway(report))
        : observeElementOffset(instance, unlessAway(report)),
    scrollToFn: (offset, how, instance) =>
      scrollsWindow(instance) ? windowScroll(offset, how, withWindow(instance)) : elementScroll(offset, how, instance),
    onChange: (instance) => {
      const element = scrollsWindow(instance) ? document.documentElement : instance.scrollElement;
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

  // Where the list stands, and in what, is read after each drawing, whenever the window, the
  // scroller or what lies above the list changes size, and whenever a part of the page is hidden
  // or shown (a list made while its page is parked finds its scroller once the page is shown).
  // The library's observers do not serve here: they watch only the scroller the virtualizer has,
  // only while it has one (none while the list is parked, or before it found one), and the
  // virtualizer takes the list's place in it (its scroll margin) as given.
  useLayoutEffect(() => {
    const rowsElement = list.current;
    if (!active || !rowsElement) return;
    let watched: HTMLElement | null = null;
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => read());
    const read = () => {
      const hidden = inHiddenPart(rowsElement);
      setAway(hidden);
      if (hidden) return;
      const now = scroller?.current ?? scrollingAncestor(rowsElement);
      if (now !== watched) {
        watched = now;
        setArea(now);
        resized?.disconnect();
        for (const box of boxesAround(rowsElement, now)) resized?.observe(box);
      }
      const next = placementOf(rowsElement, now);
      const was = scrollsWindow(virtualizer) ? "window" : "own";
      if (virtualizer.scrollElement && next.scroller !== was) anchor.current = atTop.current;
      setPlacement((current) => (samePlacement(current, next) ? current : next));
    };
    read();
    window.addEventListener("resize", read);
    const parked = new MutationObserver(read);
    parked.observe(document.documentElement, { attributes: true, attributeFilter: ["hidden"], subtree: true });
    return () => {
      window.removeEventListener("resize", read);
      resized?.disconnect();
      parked.disconnect();
    };
  }, [active, list, scroller, count, virtualizer]);

  useLayoutEffect(() => {
    const key = anchor.current;
    anchor.current = null;
    const index = key === null ? undefined : indexOf.get(key);
    if (index !== undefined) virtualizer.scrollToIndex(index, { align: "start" });
  }, [placement.scroller, indexOf, virtualizer]);

  const bringIntoView = (key: K) => {
    const index = indexOf.get(key);
    if (index !== undefined) virtualizer.scrollToIndex(index, { align: "auto" });
  };
  if (!active || count === 0) return { rows: [], gapAfter: 0, measure: virtualizer.measureElement, bringIntoView };
  const laid = laidOut(virtualizer.getVirtualItems(), keys, placement.offset, virtualizer.getTotalSize());
  return { ...laid, measure: virtualizer.measureElement, bringIntoView };
}
