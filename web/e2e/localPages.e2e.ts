import { describe, expect, it } from "vitest";
import { ANSWER_UNREADABLE } from "../bridge/pageBridge";
import { focusRing } from "./audit";
import { profile as fixtureProfile, savedJob, savedReview } from "./fixtures";
import { heldAnswer } from "../bridge/testLines";
import { core, enterAccessKey, page, server, useCoreSession } from "./session";

useCoreSession();

type Profile = typeof fixtureProfile;

// A profile store with the core's rules for selection and archiving.
function profileStore() {
  const profiles: Profile[] = [];
  let selectedId: number | null = null;
  core
    .answer("job_scan_profiles", () => ({ profiles: structuredClone(profiles), selectedId }))
    .answer("save_job_scan_profile", (args) => {
      const input = args.input as Pick<Profile, "name" | "cv" | "supplemental" | "language">;
      const saved = { ...fixtureProfile, ...input, id: profiles.length + 1, evidenceId: profiles.length + 11 };
      profiles.push(saved);
      return saved;
    })
    .answer("select_job_scan_profile", (args) => {
      if (!profiles.some((p) => p.id === args.id && !p.archived)) throw "Choose an active Profile.";
      selectedId = args.id as number;
      return null;
    })
    .answer("archive_job_scan_profile", (args) => {
      const target = profiles.find((p) => p.id === args.id)!;
      target.archived = args.archived as boolean;
      if (target.archived && selectedId === target.id) selectedId = null;
      return null;
    });
}

const profilesPage = () => page.locator("#workspace-profiles");
const settingsPage = () => page.locator("#workspace-settings");

describe("profiles page", () => {
  it("adds a profile, selects it, and the shell's profile check follows; archiving clears it", async () => {
    profileStore();
    await page.goto(server.url);
    await page.locator(".to-check-card").click();
    await expect
      .poll(() => profilesPage().getByText("Save a CV and supplemental information to get started.").isVisible())
      .toBe(true);

    await profilesPage().getByRole("button", { name: "Add" }).click();
    expect(await profilesPage().getByRole("heading", { level: 2 }).textContent()).toBe("New Profile");
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("profiles-title");
    await profilesPage().getByLabel("Profile name").fill("Support roles");
    await profilesPage().getByRole("button", { name: "Save Profile" }).click();
    expect(await profilesPage().getByRole("alert").textContent()).toBe("Paste a CV of at most 256 KiB.");
    await profilesPage().getByLabel("CV text").fill("Ten years of support.\nTeam lead.");
    await profilesPage().getByLabel("Profile name").press("Enter");

    const card = profilesPage().getByRole("article");
    await expect.poll(() => card.locator("h3").textContent()).toBe("Support roles");
    expect(core.callsOf("save_job_scan_profile").map((c) => c.args)).toEqual([
      {
        id: null,
        input: { name: "Support roles", cv: "Ten years of support.\nTeam lead.", supplemental: "", language: "en" },
      },
    ]);
    expect(await page.locator(".to-check-card").count()).toBe(1);

    await card.getByRole("button", { name: "Use Profile" }).click();
    await expect.poll(() => card.getAttribute("class")).toContain("profile-card-selected");
    await expect.poll(() => page.locator(".to-check-card").count()).toBe(0);
    // The selected card's border is the success colour.
    expect(await card.evaluate((el) => getComputedStyle(el).borderTopColor)).toBe("rgb(143, 199, 181)");

    await card.getByRole("button", { name: "Archive" }).click();
    await expect.poll(() => card.getByText("Archived").isVisible()).toBe(true);
    await expect.poll(() => page.locator(".to-check-card").count()).toBe(1);
    expect(await card.getByRole("button").allTextContents()).toEqual(["Edit", "Restore"]);
  });
});

describe("profiles page by keyboard", () => {
  it("keeps the focus on a card through Archive, Restore and Use Profile, whose buttons are disabled or go away meanwhile", async () => {
    // Two profiles, the first selected.
    const profiles = [
      { ...fixtureProfile, id: 1, name: "First" },
      { ...fixtureProfile, id: 2, name: "Second" },
    ];
    let selectedId = 1;
    core
      .answer("job_scan_profiles", () => ({ profiles: structuredClone(profiles), selectedId }))
      .answer("select_job_scan_profile", (args) => {
        selectedId = args.id as number;
        return null;
      })
      .answer("archive_job_scan_profile", (args) => {
        profiles.find((p) => p.id === args.id)!.archived = args.archived as boolean;
        return null;
      });
    await page.goto(server.url);
    await page.getByRole("navigation").getByRole("button", { name: "CV & Profile" }).click();
    const second = profilesPage().locator('[data-profile-id="2"]');
    const focused = () =>
      page.evaluate(() => ({
        card: document.activeElement?.closest("[data-profile-id]")?.getAttribute("data-profile-id"),
        text: document.activeElement?.textContent,
        ring: document.activeElement?.matches(":focus-visible"),
      }));

    await second.getByRole("button", { name: "Archive" }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(focused).toEqual({ card: "2", text: "Restore", ring: true });
    await page.keyboard.press("Enter");
    await expect.poll(focused).toEqual({ card: "2", text: "Archive", ring: true });
    // "Use Profile" goes away once used: the button before it takes the focus.
    await page.keyboard.press("Tab");
    expect((await focused()).text).toBe("Use Profile");
    await page.keyboard.press("Enter");
    await expect.poll(focused).toEqual({ card: "2", text: "Archive", ring: true });
  });
});

describe("cover letters", () => {
  it("generates another version from a review card after confirming its cost", async () => {
    const older = {
      id: 1,
      jobId: 1,
      candidateHash: savedReview.candidateHash,
      result: { text: "Dear team,", model: "model-a", configuredModel: "model-a", promptVersion: "cover-letter-v1" },
    };
    const newer = {
      ...older,
      id: 2,
      result: { ...older.result, text: "Dear hiring team,\n\nI support people.", model: "model-b" },
    };
    core.answer("generate_cover_letter", () => [newer, older]);
    await page.goto(server.url);
    await enterAccessKey("key-1");
    const card = page.locator(".review-card");
    await card.locator("summary").click();
    const letters = card.getByRole("group", { name: "Cover Letters" });
    const generate = letters.getByRole("button", { name: "Generate another Cover Letter · 1 credit" });
    await expect.poll(() => generate.isEnabled()).toBe(true);
    const quotaLoads = core.callsOf("job_scan_quota").length;
    await generate.click();
    expect(await letters.getByRole("alert").textContent()).toContain(
      "Successful generation uses 1 credit. Available: 10.",
    );
    await letters.getByRole("button", { name: "Confirm 1-credit generation" }).click();

    await expect.poll(() => letters.getByRole("combobox").inputValue()).toBe("2");
    expect(await letters.getByRole("combobox").locator("option").allTextContents()).toEqual(["Version 2", "Version 1"]);
    expect(await letters.locator(".cover-letter-text").textContent()).toBe("Dear hiring team,\n\nI support people.");
    expect(await letters.getByText("Model: model-b").count()).toBe(1);
    expect(core.callsOf("generate_cover_letter").map((c) => c.args)).toEqual([
      { jobId: 1, credential: "key-1", evidenceId: 1, language: "en" },
    ]);
    // Settling refreshes the panel's balance.
    await expect.poll(() => core.callsOf("job_scan_quota").length).toBeGreaterThan(quotaLoads);
  });
});

// Starts the page in a 1280 × 700 window with these saved jobs and shows their list.
async function openSavedJobs(jobs: (typeof savedJob)[]) {
  core.answer("saved_jobs", () => ({ jobs }));
  await page.setViewportSize({ width: 1280, height: 700 });
  await page.goto(server.url);
  await page
    .getByRole("navigation", { name: "Workspace navigation" })
    .getByRole("button", { name: "Settings" })
    .click();
  await settingsPage().getByRole("button", { name: "Saved jobs", exact: true }).click();
  return page.locator(".saved-jobs-panel");
}

describe("settings and saved jobs", () => {
  it("measures storage, cleans up, reloads the scan panel, then reads a saved job", async () => {
    await page.goto(server.url);
    await expect.poll(() => core.callsOf("saved_job_reviews").length).toBeGreaterThan(0);
    expect(core.callsOf("local_storage_usage")).toHaveLength(0);

    await page
      .getByRole("navigation", { name: "Workspace navigation" })
      .getByRole("button", { name: "Settings" })
      .click();
    const storage = settingsPage().getByRole("region", { name: "QEP local storage usage" });
    await expect.poll(() => storage.locator("strong").textContent()).toBe("123.46 KB");
    expect(core.callsOf("local_storage_usage")).toHaveLength(1);

    const reviewLoads = core.callsOf("saved_job_reviews").length;
    core.answer("cleanup_local_reviews", () => ({ removed: 2, usage: { bytes: 1_500_000_000, warning: true } }));
    await storage.getByRole("button", { name: "Clear scan results" }).click();
    await storage.getByRole("button", { name: "Confirm cleanup" }).click();
    await expect
      .poll(() => storage.getByRole("status").textContent())
      .toBe("Removed 2 Reviews. Disk usage has been measured again.");
    expect(await storage.locator("strong").textContent()).toBe("1.50 GB");
    expect(await storage.getByRole("alert").textContent()).toBe(
      "QEP data exceeds 1 GB. Consider clearing unneeded results; scanning remains available.",
    );
    expect(core.callsOf("cleanup_local_reviews").map((c) => c.args)).toEqual([{ reviewId: null }]);
    await expect.poll(() => core.callsOf("saved_job_reviews").length).toBeGreaterThan(reviewLoads);

    await settingsPage().getByRole("button", { name: "Saved jobs", exact: true }).click();
    const list = page.locator(".saved-jobs-panel");
    const card = list.getByRole("article");
    expect(await card.locator("h3").textContent()).toBe(savedJob.title);
    // The scan panel's review cards ask for the policy; the read-only reader never does.
    const policyLoads = core.callsOf("cover_letter_policy").length;
    await card.getByRole("button", { name: "Open saved job" }).click();

    const reader = page.getByRole("complementary", { name: "Job description" });
    await expect.poll(() => reader.isVisible()).toBe(true);
    expect(await page.locator("#workspace-search").getAttribute("class")).toBe("search-page has-selection");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe(savedJob.title);
    expect(await reader.locator(".job-metadata").textContent()).toBe("Saved locally · Job ID: 123");
    expect(await reader.locator("pre").textContent()).toBe(savedJob.description);
    await expect.poll(() => reader.getByText("Dear team,").isVisible()).toBe(true);
    expect(await reader.locator(".cover-letter-section").getByRole("button").allTextContents()).toEqual([
      "Copy Cover Letter",
    ]);
    // List and reader stand side by side.
    const [listBox, readerBox] = [await list.boundingBox(), await reader.boundingBox()];
    expect(readerBox!.x).toBeGreaterThan(listBox!.x + listBox!.width - 1);

    // Leaving and coming back keeps the job open; Escape closes it and returns focus.
    await page.getByRole("button", { name: "Back to Settings" }).click();
    await settingsPage().getByRole("button", { name: "Saved jobs", exact: true }).click();
    await expect.poll(() => reader.isVisible()).toBe(true);
    await reader.locator("h3").focus();
    await page.keyboard.press("Escape");
    await expect.poll(() => reader.count()).toBe(0);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Open saved job");
    expect(core.callsOf("cover_letter_policy").length).toBe(policyLoads);
  });

  it("hands the focus on to the page that a button going away with its own shows; the sidebar keeps its own", async () => {
    await page.goto(server.url);
    const nav = page.getByRole("navigation", { name: "Workspace navigation" });
    const focused = () =>
      page.evaluate(() => ({
        text: document.activeElement?.textContent,
        tag: document.activeElement?.tagName,
        ring: document.activeElement?.matches(":focus-visible"),
      }));

    // By keyboard, with the ring.
    await nav.getByRole("button", { name: "Settings" }).focus();
    await page.keyboard.press("Enter");
    expect(await focused()).toEqual({ text: "Settings", tag: "BUTTON", ring: true });
    await page.keyboard.press("Tab");
    expect(await focused()).toEqual({ text: "Saved jobs", tag: "BUTTON", ring: true });
    // On the page itself, its ring whole: Tab goes on to every control of it, the way back first.
    await page.keyboard.press("Enter");
    const landed = await page.evaluate(() => ({
      name: document.activeElement?.getAttribute("aria-labelledby"),
      tag: document.activeElement?.tagName,
      ring: document.activeElement?.matches(":focus-visible"),
    }));
    expect(landed).toEqual({ name: "saved-jobs-title", tag: "SECTION", ring: true });
    expect((await focusRing(page)).outside).toEqual([]);
    await page.keyboard.press("Tab");
    expect(await focused()).toEqual({ text: "Back to Settings", tag: "BUTTON", ring: true });
    // The heading is no tab stop of its own: Tab goes past it to the first job's buttons.
    await page.keyboard.press("Tab");
    expect((await focused()).text).toBe("SEEK");
    await page.keyboard.press("Shift+Tab");
    expect(await focused()).toEqual({ text: "Back to Settings", tag: "BUTTON", ring: true });
    await page.keyboard.press("Enter");
    expect(await focused()).toEqual({ text: "Saved jobs", tag: "BUTTON", ring: true });

    // By pointer, without it; the search card's profile button hands it to the profiles page.
    await page.keyboard.press("Enter");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    await page.getByRole("button", { name: "Back to Settings" }).click();
    expect(await focused()).toEqual({ text: "Saved jobs", tag: "BUTTON", ring: false });
    await nav.getByRole("button", { name: "Job search" }).click();
    await page.locator(".profile-summary").click();
    expect(await focused()).toEqual({ text: "Job Scan Profiles", tag: "H2", ring: false });
  });

  it("shows a saved jobs answer that arrived damaged as a sentence, and reads it on retry", async () => {
    const text = JSON.stringify({ jobs: [savedJob] });
    const whole = heldAnswer(text).body;
    // Cut short until the user retries, whole after.
    let damaged = true;
    await page.route("**/answers/saved-jobs", (route) =>
      route.fulfill({
        status: 200,
        contentType: "application/octet-stream",
        body: damaged ? whole.subarray(0, whole.length - 4) : whole,
      }),
    );
    core.answerServed("saved_jobs", "/answers/saved-jobs", heldAnswer(text).length);
    await page.goto(server.url);
    await page
      .getByRole("navigation", { name: "Workspace navigation" })
      .getByRole("button", { name: "Settings" })
      .click();
    await settingsPage().getByRole("button", { name: "Saved jobs", exact: true }).click();
    const panel = page.locator(".saved-jobs-panel");
    const alert = panel.getByRole("alert");
    await expect.poll(() => alert.textContent()).toContain(ANSWER_UNREADABLE);
    damaged = false;
    await alert.getByRole("button", { name: "Retry saved jobs" }).click();
    await expect.poll(() => panel.locator(".saved-job-card h3").allTextContents()).toEqual([savedJob.title]);
  });

  it("scrolls a long list and a long description each on their own, side by side", async () => {
    const list = await openSavedJobs(
      Array.from({ length: 30 }, (_, i) => ({ ...savedJob, id: i + 1, description: "Duty.\n".repeat(200) })),
    );
    await list.getByRole("button", { name: "Open saved job" }).first().click();
    const reader = page.getByRole("complementary", { name: "Job description" });
    await expect.poll(() => reader.isVisible()).toBe(true);

    const pageArea = (await page.locator(".workspace-pages").boundingBox())!;
    for (const panel of [list, reader]) {
      const box = (await panel.boundingBox())!;
      expect(box.y + box.height).toBeLessThanOrEqual(pageArea.y + pageArea.height);
      expect(await panel.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
    }
    const listBox = (await list.boundingBox())!;
    await page.mouse.move(listBox.x + listBox.width / 2, listBox.y + listBox.height / 2);
    await page.mouse.wheel(0, 2000);
    await expect.poll(() => list.evaluate((el) => el.scrollTop)).toBeGreaterThan(0);
  });

  it("draws the cards in view of a long list, and scrolling, resizing and Tab reach every job", async () => {
    const count = 400;
    const list = await openSavedJobs(
      Array.from({ length: count }, (_, i) => ({ ...savedJob, id: count - i, title: `Saved job ${count - i}` })),
    );
    const rows = page.getByRole("list", { name: "Saved jobs" }).getByRole("listitem");
    await expect.poll(() => rows.count()).toBeGreaterThan(0);
    expect(await rows.count()).toBeLessThan(20);
    expect(await rows.first().getAttribute("aria-posinset")).toBe("1");
    expect(await rows.first().getAttribute("aria-setsize")).toBe(String(count));

    // Wherever the list stands, its visible part shows cards, never the room kept for others.
    const cardAtBottom = () =>
      list.evaluate((element) => {
        const box = element.getBoundingClientRect();
        const bottom = Math.min(box.bottom, window.innerHeight) - 30;
        return Boolean(document.elementFromPoint(box.left + box.width / 2, bottom)?.closest(".saved-job-row"));
      });
    const title = (n: number) => list.getByRole("heading", { name: `Saved job ${n}`, exact: true });
    await list.evaluate((element) => (element.scrollTop = element.scrollHeight));
    await expect.poll(() => title(1).isVisible()).toBe(true);
    expect(await cardAtBottom()).toBe(true);
    await list.evaluate((element) => (element.scrollTop = element.scrollHeight / 2));
    await expect.poll(() => title(count / 2).isVisible()).toBe(true);
    await page.setViewportSize({ width: 1280, height: 1400 });
    await expect.poll(cardAtBottom).toBe(true);

    // Leaving the page and coming back finds the list where it was left.
    const stood = await list.evaluate((element) => element.scrollTop);
    await page
      .getByRole("navigation", { name: "Workspace navigation" })
      .getByRole("button", { name: "Settings" })
      .click();
    await settingsPage().getByRole("button", { name: "Saved jobs", exact: true }).click();
    await expect
      .poll(async () => Math.abs((await list.evaluate((element) => element.scrollTop)) - stood))
      .toBeLessThan(2);
    expect(await title(count / 2).isVisible()).toBe(true);
    expect(await cardAtBottom()).toBe(true);

    // Tab walks card by card past the cards first drawn. The list follows a scroll only at the
    // next frame, so the walk starts from the first job's card, once it is drawn again.
    await list.evaluate((element) => (element.scrollTop = 0));
    await expect.poll(() => title(count).isVisible()).toBe(true);
    await list.locator('[aria-posinset="1"]').getByRole("button", { name: "Open saved job" }).focus();
    const focusedAt = () =>
      page.evaluate(() => document.activeElement?.closest("[aria-posinset]")?.getAttribute("aria-posinset"));
    expect(await focusedAt()).toBe("1");
    for (let press = 0; press < 2 * 30; press += 1) await page.keyboard.press("Tab");
    expect(await focusedAt()).toBe("31");

    // Closing the reader gives the focus back to the opener, though its card was scrolled away.
    await page.keyboard.press("Enter");
    const reader = page.getByRole("complementary", { name: "Job description" });
    await expect.poll(() => reader.isVisible()).toBe(true);
    await list.evaluate((element) => (element.scrollTop = element.scrollHeight));
    await expect.poll(() => title(1).isVisible()).toBe(true);
    await reader.locator("h3").press("Escape");
    expect(await focusedAt()).toBe("31");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Open saved job");
  });

  it("draws the cards in view of a long list in a narrow window, where the page itself scrolls", async () => {
    const count = 2000;
    const list = await openSavedJobs(
      Array.from({ length: count }, (_, i) => ({ ...savedJob, id: count - i, title: `Saved job ${count - i}` })),
    );
    const rows = page.getByRole("list", { name: "Saved jobs" }).getByRole("listitem");
    const title = (n: number) => list.getByRole("heading", { name: `Saved job ${n}`, exact: true });
    // The titles of the jobs that can be seen, in order.
    const seenTitles = () =>
      list.evaluate((element) =>
        [...element.querySelectorAll(".saved-job-card h3")]
          .filter((heading) => {
            const box = heading.getBoundingClientRect();
            return heading.contains(document.elementFromPoint(box.left + 4, box.top + box.height / 2));
          })
          .map((heading) => heading.textContent),
      );
    const firstSeen = async () => (await seenTitles())[0] ?? null;
    const seen = async (text: string) => (await seenTitles()).includes(text);

    // Across the width where the page takes over the scrolling, the first job in view stays in
    // view, both ways.
    await list.evaluate((element) => (element.scrollTop = element.scrollHeight * 0.3));
    await expect.poll(firstSeen).not.toBe(null);
    const wideFirst = (await firstSeen())!;
    expect(wideFirst).not.toBe(`Saved job ${count}`);
    await page.setViewportSize({ width: 500, height: 700 });
    await expect.poll(() => seen(wideFirst)).toBe(true);
    // The list grows the page to its whole height and does not scroll on its own.
    expect(await list.evaluate((el) => el.scrollHeight <= el.clientHeight + 1)).toBe(true);
    expect(await page.evaluate(() => document.documentElement.scrollHeight)).toBeGreaterThan(count * 200);
    await expect.poll(() => rows.count()).toBeLessThan(20);

    const cardAtMiddle = () =>
      page.evaluate(() => Boolean(document.elementFromPoint(250, window.innerHeight / 2)?.closest(".saved-job-row")));
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight / 2));
    await expect.poll(() => title(count / 2).isVisible()).toBe(true);
    expect(await cardAtMiddle()).toBe(true);
    expect(await rows.count()).toBeLessThan(20);
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight * 0.7));
    await expect.poll(firstSeen).not.toBe(null);
    const narrowFirst = (await firstSeen())!;
    await page.setViewportSize({ width: 1280, height: 700 });
    await expect.poll(() => seen(narrowFirst)).toBe(true);

    // Rows measured on the way down make the page taller: each look scrolls to its end again.
    await page.setViewportSize({ width: 500, height: 700 });
    await expect
      .poll(async () => {
        await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
        return title(1).isVisible();
      })
      .toBe(true);
  });
});
