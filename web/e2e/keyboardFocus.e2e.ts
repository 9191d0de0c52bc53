// By keyboard through the buttons whose work takes a while, and those that go away: a button waits
// for its work with the focus on it (chromium drops the focus to the page's body from a disabled
// one), and one that goes away hands it to the control the user was working with, or the nearest
// one left, with its focus ring.
import { describe, expect, it } from "vitest";
import { savedReview, searchCardOf } from "./fixtures";
import { core, enterAccessKey, page, server, useCoreSession } from "./session";

useCoreSession();

// Where the focus is: the element's text (an input's id), its tag, and whether it shows its ring.
const focused = () =>
  page.evaluate(() => {
    const active = document.activeElement as HTMLElement | null;
    return {
      text: active instanceof HTMLInputElement ? `#${active.id}` : (active?.textContent ?? null),
      tag: active?.tagName ?? null,
      ring: active?.matches(":focus-visible") ?? false,
    };
  });

// Two rendering updates of the page: chromium lets go of a disabled control's focus at its next one.
const frames = () =>
  page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

// The answers of `cmd` wait until the test lets each one go (`release`), once it has seen, while the
// answer is held and after two rendering updates, the button named `waiting` hold the focus with
// its ring and say it is unavailable (unless `waiting` is null: the work was not started by a
// button that holds the focus); then until no button waits. `answer` gives the answer or throws
// the command's error.
function hold(cmd: string, answer: (args: Record<string, unknown>) => unknown) {
  const held: (() => void)[] = [];
  core.answer(cmd, async (args) => {
    await new Promise<void>((resume) => held.push(resume));
    return answer(args);
  });
  return async (waiting: string | null) => {
    await expect.poll(() => held.length).toBe(1);
    if (waiting !== null) {
      await frames();
      expect(await focused()).toEqual({ text: waiting, tag: "BUTTON", ring: true });
      expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-disabled"))).toBe("true");
    }
    held.shift()!();
    // Done once no button waits any longer.
    await expect.poll(() => page.evaluate(() => document.querySelector('[aria-disabled="true"]') === null)).toBe(true);
  };
}

// Enter on the focused control after it was put there.
async function enter(focus: { focus(): Promise<void> }) {
  await focus.focus();
  await page.keyboard.press("Enter");
}

const NOT_READY =
  "Auto review is not ready. Select a Profile and complete auto review setup, or turn off automatic review to search without scanning.";

const button = (name: string) => page.getByRole("button", { name, exact: true });

describe("focus while a button's work runs, and after a button goes away", () => {
  it("Settings: local storage and the access key", async () => {
    const releaseMeasure = hold("local_storage_usage", () => ({ bytes: 2000, warning: false }));
    const releaseCleanup = hold("cleanup_local_reviews", () => ({
      removed: 1,
      usage: { bytes: 1000, warning: false },
    }));
    await page.goto(server.url);
    await page
      .getByRole("navigation", { name: "Workspace navigation" })
      .getByRole("button", { name: "Settings" })
      .click();
    // The page measures as it is shown; the sidebar's entry keeps the focus.
    await releaseMeasure(null);
    expect((await focused()).text).toBe("Settings");

    await enter(button("Refresh storage usage"));
    await releaseMeasure("Refresh storage usage");
    await expect.poll(focused).toEqual({ text: "Refresh storage usage", tag: "BUTTON", ring: true });

    await page.keyboard.press("Tab");
    expect((await focused()).text).toBe("Clear scan results");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Tab");
    expect((await focused()).text).toBe("Confirm cleanup");
    await page.keyboard.press("Enter");
    // The confirmation went away: "Clear scan results", which opened it, waits for the clean-up.
    await releaseCleanup("Clear scan results");
    await expect.poll(focused).toEqual({ text: "Clear scan results", tag: "BUTTON", ring: true });

    await page.keyboard.press("Enter");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    expect((await focused()).text).toBe("Cancel cleanup");
    await page.keyboard.press("Enter");
    expect(await focused()).toEqual({ text: "Clear scan results", tag: "BUTTON", ring: true });

    await page.getByLabel("Access key", { exact: true }).focus();
    await page.keyboard.type("key-1");
    await page.keyboard.press("Tab");
    expect((await focused()).text).toBe("Use key");
    await page.keyboard.press("Enter");
    expect(await focused()).toEqual({ text: "#access-key", tag: "INPUT", ring: true });
    expect(await page.getByText("An access key is in use.").count()).toBe(1);
    // Past "Use key", disabled while the field is empty.
    await page.keyboard.press("Tab");
    expect((await focused()).text).toBe("Forget key");
    await page.keyboard.press("Enter");
    expect(await focused()).toEqual({ text: "#access-key", tag: "INPUT", ring: true });
    expect(await page.getByText("No access key is in use.").count()).toBe(1);
  });

  it("the Job Scan panel's credits block", async () => {
    const releaseRecover = hold("recover_pending_job_scans", () => 0);
    const pages: Record<string, unknown> = {
      newest: { balance: null, items: [], nextCursor: "c1" },
      c1: { balance: null, items: [], nextCursor: null },
    };
    let usageFails = false;
    const releaseUsage = hold("job_scan_usage", (args) => {
      if (usageFails) throw "Usage unavailable: unauthorized";
      return pages[(args.cursor as string | undefined) ?? "newest"];
    });
    await page.goto(server.url);
    await enterAccessKey("key-1");
    const credits = page.locator(".live-search-controls");
    await expect.poll(() => credits.getByText("Credits Remaining: 10").count()).toBe(1);

    await enter(button("Recover pending results"));
    await releaseRecover("Recover pending results");
    await expect.poll(focused).toEqual({ text: "Recover pending results", tag: "BUTTON", ring: true });

    // "Refresh balance" goes away while the panel is busy, also when a pointer press elsewhere
    // left the focus on it, as WebKit's on macOS does: to the button that waits.
    await button("Refresh balance").focus();
    await button("Recover pending results").dispatchEvent("click");
    await releaseRecover("Recover pending results");
    await expect.poll(() => focused().then((f) => f.text)).toBe("Recover pending results");

    await enter(button("View usage"));
    await releaseUsage("View usage");
    await expect.poll(focused).toEqual({ text: "View usage", tag: "BUTTON", ring: true });
    // The last page: "Close usage" takes the place of "Load older usage".
    await enter(button("Load older usage"));
    await releaseUsage("Load older usage");
    await expect.poll(focused).toEqual({ text: "Close usage", tag: "BUTTON", ring: true });
    await page.keyboard.press("Enter");
    expect(await focused()).toEqual({ text: "View usage", tag: "BUTTON", ring: true });

    usageFails = true;
    await page.keyboard.press("Enter");
    await releaseUsage("View usage");
    await expect.poll(focused).toEqual({ text: "View usage", tag: "BUTTON", ring: true });
    // A new load clears the error; the retry button stays while its load runs, and is gone once
    // usage is shown: the section's heading.
    usageFails = false;
    await enter(button("Retry usage"));
    await releaseUsage("Retry usage");
    await expect.poll(focused).toEqual({ text: "Credit usage", tag: "H3", ring: true });
  });

  it("a review card's cover letters", async () => {
    const releaseGenerate = hold("generate_cover_letter", () => [
      {
        id: 2,
        jobId: 1,
        candidateHash: "h",
        result: { text: "New", model: "m", configuredModel: "m", promptVersion: "cover-letter-v1" },
      },
    ]);
    const releaseRecover = hold("recover_cover_letter", () => []);
    await page.goto(server.url);
    await enterAccessKey("key-1");
    const card = page.locator(".review-card");
    await enter(card.locator("summary"));
    const letters = card.getByRole("group", { name: "Cover Letters" });
    const generate = letters.getByRole("button", { name: "Generate another Cover Letter · 1 credit" });
    await expect.poll(() => generate.isEnabled()).toBe(true);

    await enter(generate);
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    expect((await focused()).text).toBe("Confirm 1-credit generation");
    await page.keyboard.press("Enter");
    // The confirmation went away: the generate button, which opened it, waits for the generation.
    await releaseGenerate("Generate another Cover Letter · 1 credit");
    await expect.poll(focused).toEqual({ text: "Generate another Cover Letter · 1 credit", tag: "BUTTON", ring: true });

    await page.keyboard.press("Enter");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    expect((await focused()).text).toBe("Cancel");
    await page.keyboard.press("Enter");
    expect(await focused()).toEqual({ text: "Generate another Cover Letter · 1 credit", tag: "BUTTON", ring: true });

    await page.keyboard.press("Tab");
    expect((await focused()).text).toBe("Recover pending Cover Letter");
    await page.keyboard.press("Enter");
    await releaseRecover("Recover pending Cover Letter");
    await expect.poll(focused).toEqual({ text: "Recover pending Cover Letter", tag: "BUTTON", ring: true });
  });

  it("a review card scanned again, its review replaced", async () => {
    let replaced = false;
    const rescanned = {
      ...savedReview,
      id: 2,
      result: { ...savedReview.result, review: { ...savedReview.result.review, score: 91 } },
    };
    const releaseScan = hold("scan_saved_job", () => {
      replaced = true;
      return { review: rescanned, reused: false };
    });
    core.answer("saved_job_reviews", () => [replaced ? rescanned : savedReview]);
    await page.goto(server.url);
    await enterAccessKey("key-1");
    const card = page.locator(".review-card");
    await enter(card.locator("summary"));
    await enter(card.getByRole("button", { name: "Scan again" }));
    await enter(button("Confirm Scan again"));
    // The confirmation went away: "Scan again", which opened it, waits for the scan.
    await releaseScan("Scan again");
    // The card went away with its review: the card of the same job takes the focus, ring shown.
    await expect
      .poll(() =>
        page.evaluate(() => ({
          summary: document.activeElement?.matches(".review-card summary") ?? false,
          score: document.activeElement?.textContent?.endsWith("Match score: 91%") ?? false,
          ring: document.activeElement?.matches(":focus-visible") ?? false,
        })),
      )
      .toEqual({ summary: true, score: true, ring: true });
  });

  it("a search run with automatic review, while the Job Scan panel reads its balance again after it", async () => {
    let finishRun!: (value: unknown) => void;
    core.answer("live_seek_query", () => ({
      outcome: { kind: "searchCards", cards: [searchCardOf(1)] },
      diagnostics: null,
    }));
    core.answer("collect_and_scan", () => new Promise((resolve) => (finishRun = resolve)));
    // Once a run has started, each balance read waits until the test lets it go.
    let holdBalance = false;
    const balances: ((remaining: number) => void)[] = [];
    core.answer("job_scan_quota", () =>
      holdBalance
        ? new Promise((resolve) => balances.push((remaining) => resolve({ remaining, reserved: 0 })))
        : { remaining: 10, reserved: 0 },
    );
    await page.goto(server.url);
    await enterAccessKey("key-1");
    const search = page.getByRole("region", { name: "Search SEEK" }).getByRole("button", { name: "Search SEEK" });
    const counts = { queued: 0, running: 0, reserved: 0, completed: 1, reused: 0, failed: 0, error: null };

    for (const [remaining, landing] of [
      [9, { text: "Search SEEK", tag: "BUTTON", ring: true }],
      // No credits left: the wrapper that says why Search SEEK stays disabled.
      [0, { text: `Search SEEK${NOT_READY}`, tag: "DIV", ring: true }],
    ] as const) {
      await expect.poll(() => search.isEnabled()).toBe(true);
      await enter(search);
      await expect.poll(focused).toEqual({ text: "Stop collection", tag: "BUTTON", ring: true });
      await expect.poll(() => core.callsOf("collect_and_scan").length).toBe(remaining === 9 ? 1 : 2);
      holdBalance = true;
      finishRun(counts);
      await expect.poll(() => balances.length).toBe(1);
      await expect.poll(() => page.getByRole("button", { name: "Stop collection" }).count()).toBe(0);
      // Search SEEK waits for the balance: the focus waits with it.
      expect((await focused()).tag).toBe("BODY");
      holdBalance = false;
      balances.shift()!(remaining);
      await expect.poll(focused).toEqual(landing);
    }
    expect(await page.evaluate(() => document.activeElement?.getAttribute("data-tip"))).toBe(NOT_READY);
  });

  it("the profiles page's retried load", async () => {
    let fails = true;
    const releaseProfiles = hold("job_scan_profiles", () => {
      if (fails) throw "Could not open the database.";
      return { profiles: [], selectedId: null };
    });
    await page.goto(server.url);
    await releaseProfiles(null);
    const profiles = page.locator("#workspace-profiles");
    await page
      .getByRole("navigation", { name: "Workspace navigation" })
      .getByRole("button", { name: "CV & Profile" })
      .click();
    await expect.poll(() => profiles.getByRole("button", { name: "Retry loading Profiles" }).count()).toBe(1);

    await enter(button("Retry loading Profiles"));
    await releaseProfiles("Retry loading Profiles");
    await expect.poll(focused).toEqual({ text: "Retry loading Profiles", tag: "BUTTON", ring: true });
    fails = false;
    await page.keyboard.press("Enter");
    await releaseProfiles("Retry loading Profiles");
    await expect.poll(focused).toEqual({ text: "Job Scan Profiles", tag: "H2", ring: true });
  });
});
