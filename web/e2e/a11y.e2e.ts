import { describe, expect, it } from "vitest";
import { axeViolations, cutTooltips, lowContrastTexts, widerThanTheirBox } from "./audit";
import { profile, savedJob, savedReview } from "./fixtures";
import { core, enterAccessKey, page, server, useCoreSession } from "./session";

useCoreSession();

// Each page and each of its open confirmations, alerts and menus, audited as shown at 1280 x 900
// and again at 360 x 640: no axe-core violation, every text readable, nothing wider than the box
// that scrolls it, no tooltip cut. Buttons change colour without transitions, so no colour is
// caught halfway.
const twoFrames = () =>
  page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

// The window takes another width, and the page has seen the resize (which closes an open list)
// and drawn twice since.
async function resize(width: number, height: number): Promise<void> {
  if (width === page.viewportSize()!.width) return;
  await page.evaluate(() => {
    (window as { resized?: Promise<unknown> }).resized = new Promise((resolve) =>
      addEventListener("resize", resolve, { once: true }),
    );
  });
  await page.setViewportSize({ width, height });
  await page.evaluate(() => (window as { resized?: Promise<unknown> }).resized);
  await twoFrames();
}

const WIDE = [1280, 900] as const;
const NARROW = [360, 640] as const;

async function expectClean(state: string, sizes: (typeof WIDE | typeof NARROW)[] = [WIDE, NARROW]): Promise<void> {
  for (const [width, height] of sizes) {
    await resize(width, height);
    const at = `${state} at ${width} px`;
    expect(await axeViolations(page), at).toEqual([]);
    expect(await lowContrastTexts(page), at).toEqual([]);
    expect(await widerThanTheirBox(page), at).toEqual([]);
    expect(await cutTooltips(page), at).toEqual([]);
  }
  await resize(...WIDE);
}

const nav = () => page.getByRole("navigation", { name: "Workspace navigation" });
const searchCard = () => page.locator(".search-workspace .card-panel");
const panel = () => page.getByRole("region", { name: "Job Scan results" });

async function open(): Promise<void> {
  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.goto(server.url);
}

// A second job whose address the window may not open, so its SEEK button shows the refusal.
const refusedJob = {
  ...savedJob,
  id: 2,
  title: "Data Analyst",
  canonicalUrl: "https://example.com/job/2",
  employmentType: null,
};
const refusedReview = { ...savedReview, id: 2, jobId: 2, validity: ["JD changed"], protected: true };

describe("accessibility and readability", () => {
  it("of the search page, its review card and every confirmation in it", async () => {
    let consent = false;
    core
      .answer("ai_transfer_consent", () => consent)
      .answer("give_ai_transfer_consent", () => {
        consent = true;
        return null;
      })
      .answer("saved_jobs", () => ({ jobs: [savedJob, refusedJob] }))
      .answer("saved_job_reviews", () => [savedReview, refusedReview])
      .answer("pending_job_scans", () => [["op-1", true]])
      .answer("job_scan_usage", () => ({
        balance: { remaining: 10, reserved: 1, purchased: 10, bonus: 1 },
        items: [
          {
            time: "2026-12-01T10:00:00Z",
            operationId: "op-7",
            status: "succeeded",
            consumed: 1,
            grantType: "purchase",
            errorCode: "provider_timeout",
          },
        ],
        nextCursor: "older",
      }));
    await open();
    await expect.poll(() => panel().locator(".review-card").count()).toBe(2);
    await expectClean("the search page without an access key or consent");

    await enterAccessKey("key-1");
    await expect.poll(() => searchCard().getByText("Credits Remaining: 10").count()).toBe(1);
    await searchCard().getByRole("button", { name: "Allow AI data transfer" }).click();
    const [first, second] = [panel().locator(".review-card").nth(0), panel().locator(".review-card").nth(1)];
    await first.locator("summary").click();
    await expect.poll(() => first.getByRole("button", { name: "Scan again" }).isEnabled()).toBe(true);
    await first.getByRole("button", { name: "Delete Review" }).click();
    await first.getByRole("button", { name: "Scan again" }).click();
    await first.getByRole("button", { name: "Generate another Cover Letter · 1 credit" }).click();
    await second.locator("summary").click();
    await second.getByRole("button", { name: "Open SEEK in browser" }).click();
    await expect.poll(() => second.getByText("Browser opening error:", { exact: false }).count()).toBe(1);
    await searchCard().getByRole("button", { name: "View usage" }).click();
    await expect.poll(() => searchCard().getByRole("region", { name: "Usage table" }).count()).toBe(1);
    await expectClean("two open cards with their confirmations, a refused opening and the usage table");

    // A resize closes the list, and so does a scroll: it is opened at each width, once the
    // scroll that brings it into view has been seen.
    const filter = panel().getByRole("combobox", { name: "Filter results by work type" });
    for (const size of [WIDE, NARROW]) {
      await resize(size[0], size[1]);
      await filter.scrollIntoViewIfNeeded();
      await twoFrames();
      await filter.click();
      await expect.poll(() => page.getByRole("listbox").count()).toBe(1);
      await expectClean("the open work-type list", [size]);
      await page.keyboard.press("Escape");
    }
  });

  it("of the search card's field errors, its failures and a run under way", async () => {
    await open();
    await searchCard().getByRole("checkbox", { name: "Scan automatically after searching" }).uncheck();
    await searchCard().getByRole("button", { name: "Search summary" }).click();
    await page.getByLabel("Listing limit").fill("0");
    await searchCard().getByRole("button", { name: "Search SEEK" }).click();
    await expect.poll(() => page.locator("#search-limit-error").count()).toBe(1);
    await expectClean("a field error and the open summary");

    await page.getByLabel("Listing limit").fill("20");
    core.answer("live_seek_query", () => {
      throw "QEP could not start the browser helper. Check that Node.js is installed.";
    });
    await searchCard().getByRole("button", { name: "Search SEEK" }).click();
    await expect.poll(() => searchCard().locator(".error-message").count()).toBe(1);
    await expectClean("a failed search with its diagnostics");

    core.answer("live_seek_query", () => new Promise(() => {}));
    await searchCard().getByRole("button", { name: "Search SEEK" }).click();
    await expect.poll(() => searchCard().getByRole("button", { name: "Stop collection" }).count()).toBe(1);
    await expectClean("a run under way");
  });

  it("of the profiles page, its list and its form", async () => {
    core.answer("job_scan_profiles", () => ({
      profiles: [profile, { ...profile, id: 2, name: "Old", archived: true }],
      selectedId: 1,
    }));
    await open();
    await nav().getByRole("button", { name: "CV & Profile" }).click();
    await expect.poll(() => page.locator(".profile-card").count()).toBe(2);
    await expectClean("the profile list");
    await page.getByRole("button", { name: "Add", exact: true }).click();
    await expectClean("the profile form");
  });

  it("of the settings page with its warning and the clean-up confirmation", async () => {
    core.answer("local_storage_usage", () => ({ bytes: 2_000_000_000, warning: true }));
    await open();
    await nav().getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Clear scan results" }).click();
    await expect.poll(() => page.getByRole("button", { name: "Confirm cleanup" }).count()).toBe(1);
    await expectClean("the settings page");
  });

  it("of the saved jobs and the reader", async () => {
    await open();
    await nav().getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Saved jobs", exact: true }).click();
    await page.getByRole("button", { name: "Open saved job" }).click();
    await expect.poll(() => page.getByRole("complementary", { name: "Job description" }).count()).toBe(1);
    await expectClean("the saved jobs with the reader open");
  });
});
