import { type FocusEvent, Fragment, type ReactNode, useCallback, useMemo, useRef, useState } from "react";
import { useVirtualRows } from "../components/useVirtualRows";
import { LetterMemory } from "../review/letterMemory";
import type { ShownReview } from "./reviewOrder";

// A closed card's height before it is measured, between the two usual ones: a summary line of
// title and work type takes 100 px with its margin, 124 with a line of badges above it (WebKitGTK,
// 1280 px wide).
export const CARD_ESTIMATE = 112;
const OVERSCAN = 4;

// What the list keeps for each card, so that a card made again is as it was left.
export interface CardKeeping {
  open: boolean;
  onOpen: (reviewId: number, open: boolean) => void;
  letters: LetterMemory;
}

export interface ReviewListProps {
  items: readonly ShownReview[];
  labelledBy: string;
  card: (item: ShownReview, keeping: CardKeeping) => ReactNode;
}

const reviewIdOf = (target: EventTarget | null) => {
  const row = target instanceof Element ? target.closest<HTMLElement>("[data-review-id]") : null;
  return row ? Number(row.dataset.reviewId) : null;
};

const Gap = ({ height }: { height: number }) =>
  height > 0 ? <div className="review-list-gap" style={{ height }} aria-hidden="true" /> : null;

// The review cards, drawn where the list can be seen in the scroller around it (and a few beyond),
// with empty room standing in for the others. The list remembers which cards are open and the
// letters each job loaded, so a card that leaves the view and comes back, or that the list draws
// again after a reload, opens as it was and asks for nothing. The card holding the focus stays
// drawn with its neighbours, so Tab and Shift+Tab walk every card whatever is scrolled.
export function ReviewList({ items, labelledBy, card }: ReviewListProps) {
  const list = useRef<HTMLDivElement>(null);
  const [focused, setFocused] = useState<number | null>(null);
  const [open, setOpen] = useState<ReadonlySet<number>>(() => new Set());
  const [letters] = useState(() => new LetterMemory());
  const onOpen = useCallback((reviewId: number, opened: boolean) => {
    setOpen((was) => {
      if (was.has(reviewId) === opened) return was;
      const next = new Set(was);
      if (opened) next.add(reviewId);
      else next.delete(reviewId);
      return next;
    });
  }, []);
  const keys = useMemo(() => items.map(({ review }) => review.id), [items]);
  const windowed = useVirtualRows({
    keys,
    active: true,
    list,
    estimate: CARD_ESTIMATE,
    overscan: OVERSCAN,
    pinned: focused === null ? [] : [focused],
  });

  const onFocus = (event: FocusEvent) => setFocused(reviewIdOf(event.target));
  const onBlur = (event: FocusEvent) => {
    if (!list.current?.contains(event.relatedTarget as Node | null)) setFocused(null);
  };

  return (
    <div ref={list} className="review-list" role="list" aria-labelledby={labelledBy} onFocus={onFocus} onBlur={onBlur}>
      {windowed.rows.map(({ key, index, gapBefore }) => (
        <Fragment key={key}>
          <Gap height={gapBefore} />
          <div
            ref={windowed.measure}
            className="review-row"
            role="listitem"
            aria-posinset={index + 1}
            aria-setsize={items.length}
            data-index={index}
            data-review-id={key}
          >
            {card(items[index], { open: open.has(key), onOpen, letters })}
          </div>
        </Fragment>
      ))}
      <Gap height={windowed.gapAfter} />
    </div>
  );
}
