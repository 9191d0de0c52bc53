import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Letter } from "../records";
import { deferred } from "../test/deferred";
import { type FakeBridge, installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { panelProps, savedReview, scanJob } from "../test/scanRecords";
import { stubScrollingRoot } from "../test/scrollingRoot";
import { JobScanPanel, type JobScanPanelProps } from "./JobScanPanel";
import { CARD_ESTIMATE } from "./ReviewList";

// jsdom lays nothing out: every card measures nothing and counts as the estimate, the page is the
// window's height (768 px) and scrolls itself, and a scroll is the root's offset set by hand.
const root = stubScrollingRoot();

const COUNT = 300;
// Review n is for job n, listed n-th (scores fall as ids rise).
const reviews = Array.from({ length: COUNT }, (_, n) => savedReview(n + 1, n + 1, 100 - n / 10));
const jobs = Array.from({ length: COUNT }, (_, n) => scanJob(n + 1, "Full time"));
const letter = (id: number, jobId: number, text: string): Letter => ({
  id,
  jobId,
  candidateHash: "hash",
  result: { text, model: "model-a", configuredModel: "model-a", promptVersion: "p" },
});

let answers: Record<string, unknown>;
let bridge: FakeBridge;

beforeEach(() => {
  answers = {
    pending_job_scans: [],
    ai_transfer_consent: true,
    saved_job_reviews: reviews,
    job_scan_quota: { remaining: 5, reserved: 0 },
    cover_letter_policy: { model: "model-a", creditCost: 1 },
    saved_cover_letters: (args: { jobId: number }) => (args.jobId === 2 ? [letter(20, 2, "Dear Job 2")] : []),
  };
  bridge = installFakeBridge((cmd, args) => {
    if (!(cmd in answers)) throw `unexpected ${cmd}`;
    const answer = answers[cmd];
    return typeof answer === "function" ? answer(args) : structuredClone(answer);
  });
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
  root.scrollTop = 0;
});

const settle = () => act(async () => {});

const props = (overrides: Partial<JobScanPanelProps>) => panelProps({ jobs, ...overrides });

// The panel on a page of its own, as the search page holds it.
async function renderPanel(overrides: Partial<JobScanPanelProps> = {}) {
  const view = render(
    <div className="page">
      <JobScanPanel {...props(overrides)} />
    </div>,
  );
  await settle();
  return {
    rerender: async (more: Partial<JobScanPanelProps>) => {
      view.rerender(
        <div className="page">
          <JobScanPanel {...props({ ...overrides, ...more })} />
        </div>,
      );
      await settle();
    },
  };
}

// Found also while the page is hidden.
const list = () => screen.getByRole("list", { name: "Job Scan results", hidden: true });
const rows = () => within(list()).getAllByRole("listitem", { hidden: true });
const positions = () => rows().map((row) => Number(row.getAttribute("aria-posinset")));
const row = (position: number) => list().querySelector<HTMLElement>(`[aria-posinset="${position}"]`);
const summary = (position: number) => row(position)!.querySelector("summary")!;
const details = (position: number) => row(position)!.querySelector("details")!;
const room = () =>
  Array.from(list().querySelectorAll<HTMLElement>(".review-list-gap")).reduce(
    (sum, gap) => sum + parseFloat(gap.style.height),
    0,
  );
// Job ids of the letters asked for, in order.
const letterLoads = () =>
  bridge.calls.filter((call) => call.cmd === "saved_cover_letters").map((call) => call.args.jobId as number);

async function scrollTo(y: number) {
  root.scrollTop = y;
  await act(async () => {
    window.dispatchEvent(new Event("scroll"));
  });
}

describe("the review list", () => {
  it("draws the cards in view, each telling its place, and asks each card's letters once as it is made", async () => {
    await renderPanel();
    const drawn = positions();
    expect(drawn[0]).toBe(1);
    expect(drawn.length).toBeLessThan(20);
    expect(rows().every((item) => item.getAttribute("aria-setsize") === String(COUNT))).toBe(true);
    expect(room()).toBe((COUNT - drawn.length) * CARD_ESTIMATE);
    expect(letterLoads()).toEqual(drawn);

    await scrollTo(150 * CARD_ESTIMATE);
    expect(positions()).toContain(151);
    expect(positions()).not.toContain(1);
    expect(room()).toBe((COUNT - positions().length) * CARD_ESTIMATE);
    await scrollTo(0);
    expect(positions()).toEqual(drawn);
    // Made again, the first cards asked for nothing.
    expect(new Set(letterLoads()).size).toBe(letterLoads().length);
    expect(letterLoads()).toEqual(expect.arrayContaining([...drawn, 151]));
  });

  it("keeps an opened card open with its letters when it scrolls away and back, the list reloads and a review lands before it", async () => {
    const { rerender } = await renderPanel();
    fireEvent.click(summary(2));
    await settle();
    expect(details(2).open).toBe(true);
    expect(within(row(2)!).getByText("Dear Job 2")).toBeTruthy();

    await scrollTo(200 * CARD_ESTIMATE);
    expect(row(2)).toBeNull();
    await scrollTo(0);
    expect(details(2).open).toBe(true);
    expect(within(row(2)!).getByText("Dear Job 2")).toBeTruthy();
    const card = row(2)!.querySelector("article");

    // A new review lands at the top: the card moves down one place, the same card, still open.
    answers.saved_job_reviews = [savedReview(999, 999, 100), ...reviews];
    await rerender({ revision: 1, jobs: [...jobs, scanJob(999, "Full time")] });
    expect(row(3)!.querySelector("article")).toBe(card);
    expect(details(3).open).toBe(true);
    expect(details(1).open).toBe(false);
    expect(letterLoads().filter((jobId) => jobId === 2)).toEqual([2]);
    expect(letterLoads().filter((jobId) => jobId === 999)).toEqual([999]);
    expect(new Set(letterLoads()).size).toBe(letterLoads().length);

    // Another profile has a list of its own: its cards start closed and ask again.
    answers.saved_job_reviews = reviews.map((item) => ({ ...item, evidenceId: 8 }));
    await rerender({ profile: { evidenceId: 8, language: "en", name: "Other" } });
    expect(details(2).open).toBe(false);
    expect(letterLoads().filter((jobId) => jobId === 2)).toEqual([2, 2]);
  });

  it("shows a letter generated while its card was out of view when the card comes back", async () => {
    const generated = deferred<Letter[]>();
    answers.generate_cover_letter = () => generated.promise;
    await renderPanel();
    fireEvent.click(summary(1));
    await settle();
    fireEvent.click(within(row(1)!).getByRole("button", { name: "Generate Cover Letter · 1 credit" }));
    fireEvent.click(within(row(1)!).getByRole("button", { name: "Confirm 1-credit generation" }));
    await settle();
    // The generate button took the focus of the confirmation that went away; a card that holds the
    // focus stays drawn, so the focus goes elsewhere.
    act(() => (document.activeElement as HTMLElement).blur());

    await scrollTo(200 * CARD_ESTIMATE);
    expect(row(1)).toBeNull();
    await act(async () => generated.resolve([letter(30, 1, "Fresh for Job 1")]));
    await scrollTo(0);
    expect(within(row(1)!).getByText("Fresh for Job 1")).toBeTruthy();
    expect(letterLoads().filter((jobId) => jobId === 1)).toEqual([1]);
  });

  it("keeps the focused card drawn with its neighbours, so the focus walks every card", async () => {
    await renderPanel();
    for (let position = 1; position <= 40; position += 1) {
      act(() => summary(position).focus());
    }
    expect(document.activeElement).toBe(summary(40));
    expect(positions()).toEqual(expect.arrayContaining([39, 40, 41]));

    await scrollTo(250 * CARD_ESTIMATE);
    expect(positions()).toEqual(expect.arrayContaining([39, 40, 41, 251]));
    expect(document.activeElement).toBe(summary(40));
  });

  it("makes no card while made inside a hidden page, and the cards in view once the page is shown", async () => {
    // As a key entered on the Settings page makes a new list while the search page is parked.
    render(
      <div className="page" hidden>
        <JobScanPanel {...props({})} />
      </div>,
    );
    await settle();
    expect(within(list()).queryAllByRole("listitem", { hidden: true })).toEqual([]);
    expect(letterLoads()).toEqual([]);
    await act(async () => document.querySelector(".page")!.removeAttribute("hidden"));
    expect(positions()[0]).toBe(1);
    expect(letterLoads()).toEqual(positions());
  });

  it("keeps its cards while its page is hidden, and takes up its place again when shown", async () => {
    await renderPanel();
    await scrollTo(100 * CARD_ESTIMATE);
    const drawn = positions();
    const page = document.querySelector(".page")!;
    await act(async () => page.setAttribute("hidden", ""));
    // Hidden, the page lost its scroll position; the list does not follow.
    await scrollTo(0);
    expect(positions()).toEqual(drawn);

    await act(async () => page.removeAttribute("hidden"));
    expect(root.scrollTop).toBe(100 * CARD_ESTIMATE);
    expect(positions()).toEqual(drawn);
  });
});

// Opens the card at `position`, presses `action` and confirms with `confirmation`, as the keyboard
// does.
async function confirmAt(position: number, action: string, confirmation: string) {
  fireEvent.click(summary(position));
  await settle();
  fireEvent.click(within(row(position)!).getByRole("button", { name: action }));
  const confirm = within(row(position)!).getByRole("button", { name: confirmation });
  act(() => confirm.focus());
  fireEvent.click(confirm);
}

describe("deleting a card", () => {
  // The store behind the fake core: a delete takes the review out, a failing one leaves it.
  function storeOf(count: number, failDelete = false) {
    let stored = reviews.slice(0, count);
    answers.saved_job_reviews = () => stored;
    answers.cleanup_local_reviews = (args: { reviewId: number }) => {
      if (failDelete) throw "The review is in use.";
      stored = stored.filter((review) => review.id !== args.reviewId);
      return { removed: 1, usage: { bytes: 1, warning: false } };
    };
  }

  const deleteAt = (position: number) => confirmAt(position, "Delete Review", "Confirm delete Review");

  it.each([
    ["a card in the middle: the one that moved up", 300, 3, 3, "Job 4"],
    ["the first card: the new first", 5, 1, 1, "Job 2"],
    ["the last card: the one before it", 5, 5, 4, "Job 4"],
  ])("hands the focus to %s", async (_, count, position, focusedAt, title) => {
    storeOf(count);
    await renderPanel();
    await deleteAt(position);
    await settle();
    expect(positions()).not.toHaveLength(0);
    expect(document.activeElement).toBe(summary(focusedAt));
    expect(summary(focusedAt).textContent).toContain(title);
    expect(rows().every((item) => item.getAttribute("aria-setsize") === String(count - 1))).toBe(true);
  });

  it("brings the card that took the place into view when the deleted one reached far above it", async () => {
    storeOf(300);
    await renderPanel();
    fireEvent.click(summary(3));
    await settle();
    fireEvent.click(within(row(3)!).getByRole("button", { name: "Delete Review" }));
    const confirm = within(row(3)!).getByRole("button", { name: "Confirm delete Review" });
    act(() => confirm.focus());
    // An open card is tall: its buttons are in view while its top is far above.
    await scrollTo(40 * CARD_ESTIMATE);
    fireEvent.click(confirm);
    await settle();
    expect(document.activeElement).toBe(summary(3));
    expect(root.scrollTop).toBeLessThanOrEqual(2 * CARD_ESTIMATE + 200);
  });

  it("hands the focus to the list's heading when no card is left", async () => {
    storeOf(1);
    await renderPanel();
    await deleteAt(1);
    await settle();
    expect(within(list()).queryAllByRole("listitem")).toEqual([]);
    expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Job Scan results" }));
  });

  it("keeps the focus on the card while the reload is on its way, then hands it on", async () => {
    storeOf(300);
    await renderPanel();
    const reload = deferred<unknown>();
    const stored = answers.saved_job_reviews as () => unknown;
    answers.saved_job_reviews = () => reload.promise;
    await deleteAt(2);
    await settle();
    expect(document.activeElement).toBe(summary(2));
    expect(summary(2).textContent).toContain("Job 2");
    await act(async () => reload.resolve(stored()));
    expect(document.activeElement).toBe(summary(2));
    expect(summary(2).textContent).toContain("Job 3");
  });

  it("leaves the focus on the card whose delete failed, and no later reload moves it", async () => {
    storeOf(5, true);
    const { rerender } = await renderPanel();
    await deleteAt(2);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("The review is in use.");
    expect(document.activeElement).toBe(summary(2));

    // The review goes away later (a bulk clean-up) while the focus is elsewhere: it stays there.
    act(() => (document.activeElement as HTMLElement).blur());
    answers.saved_job_reviews = reviews.slice(0, 5).filter((review) => review.id !== 2);
    await rerender({ revision: 1 });
    expect(summary(2).textContent).toContain("Job 3");
    expect(document.activeElement).toBe(document.body);
  });
});

describe("scanning a card again", () => {
  it("keeps the focus on Scan again while the scan runs, then hands it to the job's new card wherever it lands", async () => {
    // The scan replaces review 3 (job 3, third) with review 900, which scores highest.
    let stored = reviews.slice(0, 5);
    answers.saved_job_reviews = () => stored;
    const scanned = deferred<unknown>();
    answers.scan_saved_job = () => scanned.promise;
    await renderPanel();
    await confirmAt(3, "Scan again", "Confirm Scan again");
    await settle();
    const again = within(row(3)!).getByRole("button", { name: "Scan again" }) as HTMLButtonElement;
    expect(document.activeElement).toBe(again);
    expect(again.getAttribute("aria-disabled")).toBe("true");
    expect(again.disabled).toBe(false);
    // The other cards' buttons are disabled: the scan is not theirs.
    fireEvent.click(summary(2));
    await settle();
    expect((within(row(2)!).getByRole("button", { name: "Scan again" }) as HTMLButtonElement).disabled).toBe(true);
    act(() => again.focus());

    stored = [savedReview(900, 3, 100), ...stored.filter((review) => review.id !== 3)];
    await act(async () => scanned.resolve({ reused: false }));
    await settle();
    expect(document.activeElement).toBe(summary(1));
    expect(summary(1).textContent).toContain("Job 3");
  });
});
