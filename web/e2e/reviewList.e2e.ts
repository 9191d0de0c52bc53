import { describe, expect, it } from "vitest";
import { focusRing } from "./audit";
import { savedJob, savedReview } from "./fixtures";
import { core, enterAccessKey, page, server, useCoreSession } from "./session";

useCoreSession();

// 300 reviews, review n for job n, listed n-th; job 2 has a saved letter.
const COUNT = 300;
const jobs = Array.from({ length: COUNT }, (_, n) => ({ ...savedJob, id: n + 1, title: `Job ${n + 1}` }));
const review = (id: number, score: number) => ({
  ...savedReview,
  id,
  jobId: id,
  result: { ...savedReview.result, review: { ...savedReview.result.review, score } },
});
const reviews = Array.from({ length: COUNT }, (_, n) => review(n + 1, 100 - n / 10));

const panel = () => page.getByRole("region", { name: "Job Scan results" });
const list = () => panel().getByRole("list");
const row = (position: number) => list().locator(`[aria-posinset="${position}"]`);
const summary = (position: number) => row(position).locator("summary");
const workspace = () => page.locator(".search-workspace");
// Job ids whose letters were asked for (from the `from`-th ask on), each as many times as it was.
const letterLoads = (from = 0) =>
  core
    .callsOf("saved_cover_letters")
    .map((call) => call.args.jobId as number)
    .slice(from);
const askedOnce = (from = 0) => new Set(letterLoads(from)).size === letterLoads(from).length;
const focusedAt = () =>
  page.evaluate(() => document.activeElement?.closest("[aria-posinset]")?.getAttribute("aria-posinset"));
// Wherever the list stands, the middle of the view shows a card, never the room kept for others.
const cardAtMiddle = () =>
  page.evaluate(() =>
    Boolean(document.elementFromPoint(innerWidth / 2 + 100, innerHeight / 2)?.closest(".review-row")),
  );

const letterOf = (jobId: number) => ({
  id: 20,
  jobId,
  candidateHash: savedReview.candidateHash,
  result: {
    text: `Dear Job ${jobId} team,`,
    model: "model-a",
    configuredModel: "model-a",
    promptVersion: "cover-letter-v1",
  },
});

// Opens the page on the list; the answer of later reloads can be changed with what it returns.
async function openPanel() {
  let shown = reviews;
  core
    .answer("saved_jobs", () => ({ jobs }))
    .answer("saved_job_reviews", () => shown)
    .answer("saved_cover_letters", (args) => (args.jobId === 2 ? [letterOf(2)] : []));
  await page.goto(server.url);
  await expect.poll(() => summary(1).textContent()).toBe("Job 1, Full time, Match score: 100%");
  return (next: typeof reviews) => (shown = next);
}

describe("the review list at 300 reviews", () => {
  it("draws the cards in view as the search page scrolls, asking each card's letters once", async () => {
    await openPanel();
    // A key entered in Settings makes a new list while the search page is parked, which asks
    // again for the letters of the cards it makes once shown.
    const first = letterLoads().length;
    await enterAccessKey("key-1");
    await expect.poll(() => summary(1).isVisible()).toBe(true);
    const drawn = await list().getByRole("listitem").count();
    expect(drawn).toBeGreaterThan(3);
    expect(drawn).toBeLessThan(30);
    expect(await row(1).getAttribute("aria-setsize")).toBe(String(COUNT));

    await workspace().evaluate((element) => (element.scrollTop = element.scrollHeight / 2));
    await expect.poll(cardAtMiddle).toBe(true);
    await workspace().evaluate((element) => (element.scrollTop = element.scrollHeight));
    await expect.poll(() => summary(COUNT).isVisible()).toBe(true);
    expect(await list().getByRole("listitem").count()).toBeLessThan(30);
    await workspace().evaluate((element) => (element.scrollTop = 0));
    await expect.poll(() => summary(1).isVisible()).toBe(true);
    expect(letterLoads(first)).toEqual(expect.arrayContaining([1, COUNT / 2, COUNT]));
    expect(askedOnce(first)).toBe(true);
  });

  it("keeps an opened card open with its letters when it scrolls away and back and the list reloads with a review landing before it", async () => {
    const answerReviews = await openPanel();
    await summary(2).click();
    const card = row(2).locator(".review-card");
    await expect.poll(() => card.getByText("Dear Job 2 team,").isVisible()).toBe(true);

    // The focus leaves the card, which then leaves the view.
    await page.locator("#search-keyword").focus();
    await workspace().evaluate((element) => (element.scrollTop = element.scrollHeight));
    await expect.poll(() => row(2).count()).toBe(0);
    await workspace().evaluate((element) => (element.scrollTop = 0));
    await expect.poll(() => card.getByText("Dear Job 2 team,").isVisible()).toBe(true);
    expect(
      await row(2)
        .locator("details")
        .evaluate((details) => (details as HTMLDetailsElement).open),
    ).toBe(true);

    // The list reloads with a new review at the top: the same card, one place down, still open.
    await card.evaluate((element) => element.setAttribute("data-marked", ""));
    answerReviews([review(COUNT + 1, 100), ...reviews]);
    const loads = core.callsOf("saved_job_reviews").length;
    await page.getByRole("button", { name: "Refresh balance" }).click();
    await expect.poll(() => core.callsOf("saved_job_reviews").length).toBeGreaterThan(loads);
    await expect.poll(() => row(1).getAttribute("data-review-id")).toBe(String(COUNT + 1));
    expect(await row(3).locator(".review-card[data-marked]").count()).toBe(1);
    expect(
      await row(3)
        .locator("details")
        .evaluate((details) => (details as HTMLDetailsElement).open),
    ).toBe(true);
    expect(letterLoads().filter((jobId) => jobId === 2)).toEqual([2]);
    expect(askedOnce()).toBe(true);
  });

  it("walks every card with Tab and Shift+Tab, whatever is scrolled", async () => {
    await openPanel();
    await summary(1).focus();
    for (let press = 0; press < 40; press += 1) await page.keyboard.press("Tab");
    expect(await focusedAt()).toBe("41");
    for (let press = 0; press < 5; press += 1) await page.keyboard.press("Shift+Tab");
    expect(await focusedAt()).toBe("36");
    // Scrolled far away, the focused card stays, and Tab goes on from it.
    await workspace().evaluate((element) => (element.scrollTop = element.scrollHeight));
    await expect.poll(() => summary(COUNT).isVisible()).toBe(true);
    await page.keyboard.press("Tab");
    expect(await focusedAt()).toBe("37");
  });

  it("hands the focus of a card deleted by keyboard to the card that moved up, ring and all, and Tab goes on from it", async () => {
    const answerReviews = await openPanel();
    let stored = reviews;
    answerReviews(stored);
    core.answer("cleanup_local_reviews", (args) => {
      stored = stored.filter((item) => item.id !== args.reviewId);
      answerReviews(stored);
      return { removed: 1, usage: { bytes: 1, warning: false } };
    });
    const focused = () =>
      page.evaluate(() => ({
        text: document.activeElement?.textContent,
        ring: document.activeElement?.matches(":focus-visible"),
      }));
    const cardText = (n: number) => `Job ${n}, Full time, Match score: ${100 - (n - 1) / 10}%`;

    // Twice in a row, as the user met it: card 27 goes, card 28 takes its place and the focus.
    await summary(1).focus();
    for (let press = 0; press < 26; press += 1) await page.keyboard.press("Tab");
    for (const deleted of [27, 28]) {
      expect(await focusedAt()).toBe("27");
      expect((await focusRing(page)).outside).toEqual([]);
      await page.keyboard.press("Enter");
      await row(27).getByRole("button", { name: "Delete Review" }).focus();
      await page.keyboard.press("Enter");
      await page.keyboard.press("Tab");
      expect((await focused()).text).toBe("Confirm delete Review");
      await page.keyboard.press("Enter");
      // The deleted card holds the focus until the list without it is drawn.
      await expect.poll(focused).toEqual({ text: cardText(deleted + 1), ring: true });
      expect(await focusedAt()).toBe("27");
      expect((await focusRing(page)).outside).toEqual([]);
      expect(await row(27).getAttribute("aria-setsize")).toBe(String(COUNT - (deleted - 26)));
      await page.keyboard.press("Tab");
      expect(await focusedAt()).toBe("28");
      expect((await focused()).text).toBe(cardText(deleted + 2));
      await page.keyboard.press("Shift+Tab");
    }

    // By pointer the focus moves on as well, without a ring.
    await summary(27).click();
    await row(27).getByRole("button", { name: "Delete Review" }).click();
    await row(27).getByRole("button", { name: "Confirm delete Review" }).click();
    await expect.poll(() => focused()).toEqual({ text: cardText(30), ring: false });
  });

  it("gives the focus back to a card's button that was disabled or went away while it acted", async () => {
    const answerReviews = await openPanel();
    core.answer("protect_job_reviews", (args) => {
      answerReviews(reviews.map((item) => (item.jobId === args.jobId ? { ...item, protected: true } : item)));
      return null;
    });
    const focused = () =>
      page.evaluate(() => ({
        at: document.activeElement?.closest("[aria-posinset]")?.getAttribute("aria-posinset"),
        text: document.activeElement?.textContent,
        ring: document.activeElement?.matches(":focus-visible"),
      }));
    await summary(3).focus();
    await page.keyboard.press("Enter");
    await row(3).getByRole("button", { name: "Add to Favorites" }).focus();
    // Disabled while the panel is busy, then named anew.
    await page.keyboard.press("Enter");
    await expect.poll(focused).toEqual({ at: "3", text: "Remove from Favorites", ring: true });
    // A closed confirmation gives it to the button that opened it.
    await page.keyboard.press("Tab");
    expect((await focused()).text).toBe("Delete Review");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    expect((await focused()).text).toBe("Cancel deletion");
    await page.keyboard.press("Enter");
    expect(await focused()).toEqual({ at: "3", text: "Delete Review", ring: true });
    expect(await row(3).getByRole("button", { name: "Confirm delete Review" }).count()).toBe(0);
  });

  it("draws the cards in view in a narrow window, where the page itself scrolls", async () => {
    await openPanel();
    await page.setViewportSize({ width: 500, height: 700 });
    await expect
      .poll(() => workspace().evaluate((element) => element.scrollHeight <= element.clientHeight + 1))
      .toBe(true);
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight / 2));
    await expect.poll(cardAtMiddle).toBe(true);
    expect(await list().getByRole("listitem").count()).toBeLessThan(30);
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await expect.poll(() => summary(COUNT).isVisible()).toBe(true);
    expect(askedOnce()).toBe(true);
  });
});
