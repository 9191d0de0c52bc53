import { act, cleanup, render, screen, within } from "@testing-library/react";
import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { CollectedJob } from "../records";
import { collectedJob } from "../test/collectedJob";
import { stubScrollingRoot } from "../test/scrollingRoot";
import { CARD_ESTIMATE, SavedJobsList } from "./SavedJobsList";

// jsdom lays nothing out: every card measures nothing and counts as the estimate, the page is
// the window's height (768 px), and a scroll is the root's scroll offset set by hand.
const root = stubScrollingRoot();

afterEach(() => {
  cleanup();
  root.scrollTop = 0;
});

const job = (id: number): CollectedJob => collectedJob(id);

const jobs = Array.from({ length: 1000 }, (_, index) => job(index + 1));

// The list in its scroll container, with the open job and the focus to give back as the page
// keeps them. As on the page, the list comes once its container is there (after loading).
function Harness() {
  const scroller = useRef<HTMLElement>(null);
  const [loaded, setLoaded] = useState(false);
  useLayoutEffect(() => setLoaded(true), []);
  const [openJobId, setOpenJobId] = useState<number | null>(null);
  const [returnFocusTo, setReturnFocusTo] = useState<number | null>(null);
  const returned = useCallback(() => setReturnFocusTo(null), []);
  return (
    <section ref={scroller}>
      <h2 id="saved-jobs-title">Saved jobs</h2>
      <button type="button" onClick={() => setReturnFocusTo(openJobId)}>
        close
      </button>
      {loaded && (
        <SavedJobsList
          jobs={jobs}
          shown
          scroller={scroller}
          openJobId={openJobId}
          onOpen={(opened) => setOpenJobId(opened.id)}
          returnFocusTo={returnFocusTo}
          onFocusReturned={returned}
        />
      )}
    </section>
  );
}

const list = () => screen.getByRole("list", { name: "Saved jobs" });
const rows = () => within(list()).getAllByRole("listitem");
const positions = () => rows().map((row) => Number(row.getAttribute("aria-posinset")));
const openButton = (position: number) =>
  within(list().querySelector<HTMLElement>(`[aria-posinset="${position}"]`)!).getByRole("button", {
    name: "Open saved job",
  });
const room = () =>
  Array.from(list().querySelectorAll<HTMLElement>(".saved-jobs-gap")).reduce(
    (sum, gap) => sum + parseFloat(gap.style.height),
    0,
  );

function scrollTo(y: number) {
  root.scrollTop = y;
  act(() => {
    window.dispatchEvent(new Event("scroll"));
  });
}

describe("SavedJobsList", () => {
  it("draws the cards in view, each telling its place, and keeps room for the others", () => {
    render(<Harness />);
    const drawn = positions();
    expect(drawn[0]).toBe(1);
    expect(drawn.length).toBeLessThan(10);
    expect(rows().every((row) => row.getAttribute("aria-setsize") === "1000")).toBe(true);
    expect(room()).toBe((1000 - drawn.length) * CARD_ESTIMATE);

    scrollTo(500 * CARD_ESTIMATE);
    expect(positions()).toContain(501);
    expect(positions()).not.toContain(1);
    expect(room()).toBe((1000 - positions().length) * CARD_ESTIMATE);
  });

  it("draws the next card as the focus walks on, far past the cards first drawn", () => {
    render(<Harness />);
    for (let position = 1; position <= 40; position += 1) {
      act(() => openButton(position).focus());
    }
    expect(document.activeElement).toBe(openButton(40));
    expect(positions()).toEqual(expect.arrayContaining([39, 40, 41]));
  });

  it("keeps the focused card drawn when the list scrolls away, and gives the focus back to the opener", () => {
    render(<Harness />);
    act(() => openButton(2).click());
    expect(openButton(2).getAttribute("aria-pressed")).toBe("true");
    act(() => screen.getByRole("button", { name: "close" }).focus());
    scrollTo(800 * CARD_ESTIMATE);
    expect(positions()).not.toContain(2);
    act(() => screen.getByRole("button", { name: "close" }).click());
    expect(document.activeElement).toBe(openButton(2));

    scrollTo(300 * CARD_ESTIMATE);
    expect(positions()).toEqual(expect.arrayContaining([1, 2, 3, 301]));
    expect(room()).toBe((1000 - positions().length) * CARD_ESTIMATE);
  });
});
