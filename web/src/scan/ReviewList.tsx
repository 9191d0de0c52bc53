import {
  type FocusEvent,
  Fragment,
  type ReactNode,
  createContext,
  useCallback,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from "react";
import { focusFell } from "../components/focusReturn";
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

// What a card tells the list so that the focus stays in the list.
export interface ReviewListFocus {
  // A card hands its delete to the list: the focus stays on the card while the delete runs, then
  // goes to the card that takes its place once the list without it is drawn (the list's heading
  // when no card is left). `done` tells whether the review is gone from the reloaded list.
  deleting: (reviewId: number, done: Promise<boolean>) => void;
  // A card that goes away otherwise while it holds the focus (a scan again replaced its review, a
  // filter or a clean-up took it): the focus goes to the card of the same job when the list has
  // one, else as after a delete.
  left: (reviewId: number, jobId: number) => void;
}
export const ReviewFocus = createContext<ReviewListFocus>({ deleting: (_, done) => void done, left: () => {} });

interface Deleting {
  reviewId: number;
  // Its place in the list when it was deleted.
  index: number;
  // The review is gone from the reloaded list; until then the focus waits for it.
  gone: boolean;
  // The job whose card, when listed, takes the focus.
  jobId?: number;
}

const reviewIdOf = (target: EventTarget | null) => {
  const row = target instanceof Element ? target.closest<HTMLElement>("[data-review-id]") : null;
  return row ? Number(row.dataset.reviewId) : null;
};

const summaryOf = (list: HTMLElement | null, reviewId: number) =>
  list?.querySelector<HTMLElement>(`[data-review-id="${reviewId}"] summary`) ?? null;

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
  const latestKeys = useRef(keys);
  useLayoutEffect(() => {
    latestKeys.current = keys;
  }, [keys]);

  const [deleting, setDeleting] = useState<Deleting | null>(null);
  const handOff = useCallback<ReviewListFocus["deleting"]>((reviewId, done) => {
    // The confirming button goes away at once: the card's summary holds the focus meanwhile, and
    // keeps it when the review stays.
    summaryOf(list.current, reviewId)?.focus();
    setDeleting({ reviewId, index: latestKeys.current.indexOf(reviewId), gone: false });
    void done.then((gone) => setDeleting((was) => (was?.reviewId !== reviewId ? was : gone ? { ...was, gone } : null)));
  }, []);
  const cardLeft = useCallback<ReviewListFocus["left"]>((reviewId, jobId) => {
    setDeleting((was) =>
      was?.reviewId === reviewId ? was : { reviewId, index: latestKeys.current.indexOf(reviewId), gone: true, jobId },
    );
  }, []);
  const focus = useMemo(() => ({ deleting: handOff, left: cardLeft }), [handOff, cardLeft]);
  // Once the list without the deleted review is drawn: the card of the same job, the card now in
  // its place, or the last card when it was the last; null for the heading.
  const successor =
    deleting?.gone && !keys.includes(deleting.reviewId)
      ? keys.length === 0
        ? null
        : (items.find(({ review }) => review.jobId === deleting.jobId)?.review.id ??
          keys[Math.min(Math.max(deleting.index, 0), keys.length - 1)])
      : undefined;

  const windowed = useVirtualRows({
    keys,
    active: true,
    list,
    estimate: CARD_ESTIMATE,
    overscan: OVERSCAN,
    pinned: [focused, successor].filter((key): key is number => key !== null && key !== undefined),
  });

  // The successor is drawn (pinned) by now. The list brings it into view: the deleted card may
  // have reached far above the view (an open card scrolled down to its delete button).
  const { bringIntoView } = windowed;
  useLayoutEffect(() => {
    if (successor === undefined) return;
    setDeleting(null);
    if (!focusFell() || list.current?.closest("[hidden]")) return;
    if (successor === null) {
      document.getElementById(labelledBy)?.focus();
      return;
    }
    summaryOf(list.current, successor)?.focus({ preventScroll: true });
    bringIntoView(successor);
  }, [successor, labelledBy, bringIntoView]);

  const onFocus = (event: FocusEvent) => setFocused(reviewIdOf(event.target));
  const onBlur = (event: FocusEvent) => {
    if (!list.current?.contains(event.relatedTarget as Node | null)) setFocused(null);
  };

  return (
    <ReviewFocus value={focus}>
      <div
        ref={list}
        className="review-list"
        role="list"
        aria-labelledby={labelledBy}
        onFocus={onFocus}
        onBlur={onBlur}
      >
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
    </ReviewFocus>
  );
}
