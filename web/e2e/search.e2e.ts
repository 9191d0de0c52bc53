import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { STEPS, STEP_MS } from "../src/components/Spinner";
import { FakeCore } from "./fakeCore";
import { searchCardOf as card, jobAddress as job } from "./fixtures";
import { browser, core, enterAccessKey, page, server, useCoreSession } from "./session";

useCoreSession();

const savedRecord = (n: number) => ({
  url: job(n),
  outcome: {
    kind: "saved",
    job: {
      id: n,
      source: "seek",
      sourceExternalId: String(n),
      canonicalUrl: job(n),
      title: `Job ${n}`,
      description: "JD",
    },
  },
  error: null,
  diagnostics: null,
});
const diagnostics = {
  engine: "chromium",
  helperPath: "/opt/qep/helper.mjs",
  configuredUserAgent: null,
  requestedUrl: "https://www.seek.com.au/jobs?keywords=Nurse",
  finalUrl: null,
  status: null,
  title: null,
  stage: "navigate",
  matchedSignal: null,
  requestHeaders: { accept: "text/html" },
  bodyExcerpt: null,
  errorMessage: "Timeout 15000ms exceeded.",
  retryAfter: null,
};

const searchCard = () => page.getByRole("region", { name: "Search SEEK" });
const progress = () => page.locator(".search-progress");

async function turnOffAutomaticReview() {
  const toggle = page.getByRole("checkbox", { name: "Scan automatically after searching" });
  await toggle.uncheck();
}

describe("search page", () => {
  it("searches, then collects with live progress and ends with the count", async () => {
    let finishCollection!: (value: unknown) => void;
    core.answer("live_seek_query", () => ({
      outcome: { kind: "searchCards", cards: [card(1), card(2), card(1), card(3)] },
      diagnostics: null,
    }));
    core.answer("collect_seek_jobs", () => new Promise((resolve) => (finishCollection = resolve)));
    await page.goto(server.url);
    await turnOffAutomaticReview();

    await page.getByLabel("Keyword").fill("Nurse");
    await page.getByLabel("Location").fill("");
    await page.locator("#search-work-type").click();
    await page.getByRole("option", { name: "Part time / Casual" }).click();
    await page.getByLabel("Listing limit").fill("2");
    await searchCard().getByRole("button", { name: "Search SEEK" }).click();

    await expect.poll(() => core.callsOf("collect_seek_jobs").length).toBe(1);
    expect(core.callsOf("live_seek_query")[0].args).toEqual({
      keyword: "Nurse",
      workType: "partTimeCasual",
      location: "",
      limit: 2,
    });
    expect(core.callsOf("collect_seek_jobs")[0].args).toEqual({ urls: [job(1), job(2)] });
    await expect.poll(() => page.locator(".pipeline-status").textContent()).toBe("Searching, saving…");
    expect(await searchCard().getByRole("button", { name: "Working…" }).isDisabled()).toBe(true);
    expect(await page.getByLabel("Keyword").isDisabled()).toBe(true);
    await expect.poll(() => progress().textContent()).toBe("Reading 2 job descriptions…");

    await core.emit("seek-collection-progress", savedRecord(1));
    await expect.poll(() => progress().textContent()).toBe("Processed 1 of 2 listings. 1 JDs available locally.");
    finishCollection([
      savedRecord(1),
      {
        url: job(2),
        outcome: { kind: "notSaved", outcome: { kind: "incomplete", reason: "descriptionTooLarge" } },
        error: null,
        diagnostics,
      },
    ]);
    await expect.poll(() => progress().textContent()).toBe("Processed 2 listings. 1 JDs available locally.");
    await expect
      .poll(() => searchCard().getByRole("alert").allTextContents())
      .toEqual(["The JD exceeds 256 KiB. No job was saved."]);
    await expect.poll(() => page.getByRole("button", { name: "Stop collection" }).count()).toBe(0);
    await expect.poll(() => page.getByLabel("Keyword").isDisabled()).toBe(false);

    await searchCard().getByRole("button", { name: "View details" }).click();
    expect(await page.locator(".browser-details-content p").first().textContent()).toBe(
      "The JD exceeds 256 KiB. No job was saved.",
    );
    expect(await page.getByText("Helper path: /opt/qep/helper.mjs").count()).toBe(1);
    // The run's subscriptions were ended after it; the shell's own stays with the page.
    expect(core.callsOf("plugin:event|listen").map((c) => c.args.event)).toEqual([
      "replaced-load-work-ended",
      "seek-collection-progress",
    ]);
    await expect
      .poll(() => core.callsOf("plugin:event|unlisten").map((c) => c.args.event))
      .toEqual(["seek-collection-progress"]);
  });

  it("with automatic review collects and scans within the credit balance", async () => {
    let finishRun!: (value: unknown) => void;
    core.answer("live_seek_query", () => ({
      outcome: { kind: "searchCards", cards: [card(1), card(2)] },
      diagnostics: null,
    }));
    core.answer("collect_and_scan", () => new Promise((resolve) => (finishRun = resolve)));
    core.answer("job_scan_quota", () => ({ remaining: 1, reserved: 0 }));
    await page.goto(server.url);
    await enterAccessKey("key-1");
    const button = searchCard().getByRole("button", { name: "Search SEEK" });
    await expect.poll(() => button.isEnabled()).toBe(true);
    await expect.poll(() => searchCard().locator(".profile-summary").textContent()).toBe("Current ProfileMain");
    await button.click();

    await expect.poll(() => core.callsOf("collect_and_scan").length).toBe(1);
    expect(core.callsOf("collect_and_scan")[0].args).toEqual({
      credential: "key-1",
      maxCredits: 1,
      urls: [job(1), job(2)],
      evidenceId: 1,
      language: "en",
    });
    await expect.poll(() => page.locator(".pipeline-status").textContent()).toBe("Searching, saving and scanning…");
    const reviewLoads = core.callsOf("saved_job_reviews").length;
    await core.emit("seek-collection-progress", savedRecord(1));
    const counts = {
      queued: 0,
      running: 0,
      reserved: 0,
      completed: 1,
      reused: 0,
      failed: 0,
      stopped: false,
      error: null,
    };
    await core.emit("scan-pipeline-progress", counts);
    await expect
      .poll(() => progress().textContent())
      .toBe("JDs available: 1 · Queued: 0 · Comparing: 0 · Reserved locally: 0 · Saved: 1 · Reused: 0 · Failed: 0");
    // A newly saved review raises the panel's revision, which reloads the reviews.
    await expect.poll(() => core.callsOf("saved_job_reviews").length).toBe(reviewLoads + 1);

    await page.getByRole("button", { name: "Stop collection" }).click();
    await expect.poll(() => core.callsOf("cancel_collection").length).toBe(1);
    await expect
      .poll(() => page.locator(".pipeline-status").textContent())
      .toBe("Stopping… Waiting for the current request to finish. Completed JDs and Reviews remain saved.");
    finishRun({ ...counts, stopped: true, error: "Scanning stopped because the credit budget is used up." });
    await expect
      .poll(() => progress().textContent())
      .toBe(
        "Scanning stopped. Completed JDs and Reviews remain saved. Check the Scan error or balance before retrying.",
      );
    await expect.poll(() => core.callsOf("saved_job_reviews").length).toBe(reviewLoads + 2);
    await expect.poll(() => page.getByRole("button", { name: "Stop collection" }).count()).toBe(0);
  });

  it.each([
    ["Enter", "Enter", "\r", 13],
    ["Space", " ", " ", 32],
  ])(
    "starts one run by a double press of %s on Search SEEK; Stop collection stops at the first press after it",
    async (_name, key, text, keyCode) => {
      let answerSearch!: (value: unknown) => void;
      core.answer("live_seek_query", () => new Promise((resolve) => (answerSearch = resolve)));
      await page.goto(server.url);
      await turnOffAutomaticReview();
      const stop = searchCard().locator(".stop-button");
      const focusedText = () => page.evaluate(() => document.activeElement?.textContent ?? null);
      // Each press carries the time the test gives it, as a keyboard's press carries the time it was
      // made, however late the page reads it; the page's own clock never enters.
      const cdp = await page.context().newCDPSession(page);
      const madeFrom = Date.now() / 1000;
      const pressAt = async (ms: number, { down = true, up = true, repeat = false } = {}) => {
        const common = {
          key,
          code: key === " " ? "Space" : key,
          windowsVirtualKeyCode: keyCode,
          timestamp: madeFrom + ms / 1000,
        };
        if (down) await cdp.send("Input.dispatchKeyEvent", { ...common, type: "keyDown", text, autoRepeat: repeat });
        if (up) await cdp.send("Input.dispatchKeyEvent", { ...common, type: "keyUp" });
      };

      await searchCard().getByRole("button", { name: "Search SEEK" }).focus();
      await pressAt(0);
      await expect.poll(focusedText).toBe("Stop collection");
      // The second press of a double press, then the key held down until it repeats.
      await pressAt(80, { up: false });
      await pressAt(400, { up: false, repeat: true });
      await pressAt(450, { down: false });
      expect(await stop.textContent()).toBe("Stop collection");
      expect(await page.locator(".pipeline-status").textContent()).toBe("Searching, saving…");

      // A deliberate press, 0.6 s after the one that started the run.
      await pressAt(600);
      await expect.poll(() => stop.textContent()).toBe("Stopping…");
      await expect.poll(() => core.callsOf("cancel_collection").length).toBe(1);
      answerSearch({ outcome: { kind: "searchCards", cards: [card(1)] }, diagnostics: null });
      await expect.poll(() => progress().textContent()).toBe("Collection stopped. Completed JDs remain saved.");
      // Nothing but the one deliberate press asked to stop.
      expect(core.callsOf("cancel_collection")).toHaveLength(1);
      expect(core.callsOf("collect_seek_jobs")).toHaveLength(0);
      expect(await focusedText()).toBe("Search SEEK");
    },
  );

  // The framework's spinner animates inside its mask picture, which has the engine draw the window
  // every frame a run lasts; ours is a still arc of its own picture, unmasked, on a layer of its
  // own, that the page turns an eighth of a turn a step on its timer, or not at all. The page's
  // clock stands still unless moved, so the steps are counted exactly.
  it.each([
    { reducedMotion: "no-preference", turns: true },
    { reducedMotion: "reduce", turns: false },
  ] as const)(
    "turns the run's spinners in steps, or not at all with $reducedMotion motion",
    async ({ reducedMotion, turns }) => {
      core.answer("live_seek_query", () => new Promise(() => {}));
      await page.clock.install({ time: new Date("2026-01-01T00:00:00Z") });
      await page.emulateMedia({ reducedMotion });
      await page.goto(server.url);
      await turnOffAutomaticReview();
      await searchCard().getByRole("button", { name: "Search SEEK" }).click();
      const spinners = searchCard().locator(".tw\\:loading");
      await expect.poll(() => spinners.count()).toBe(2);
      const read = () =>
        spinners.evaluateAll((nodes) =>
          nodes.map((node) => {
            const style = getComputedStyle(node);
            return {
              animation: style.animationName,
              layer: style.willChange,
              mask: style.maskImage || style.webkitMaskImage,
              arc: node.querySelector("svg > circle")?.getAttribute("stroke-dasharray"),
              transform: style.transform,
            };
          }),
        );
      // Each arc is placed once the engine reports it in view.
      await expect.poll(async () => (await read()).every((style) => style.transform !== "none")).toBe(true);
      await page.clock.pauseAt(new Date("2026-01-01T00:01:00Z"));
      const before = await read();
      for (const style of before) {
        expect(style.animation).toBe("none");
        expect(style.layer).toBe("transform");
        expect(style.mask).toBe("none");
        expect(style.arc).toBe("42 150");
      }
      const angles = [];
      for (let step = 0; step < STEPS; ++step) {
        await page.clock.runFor(STEP_MS);
        const now = await read();
        // The spinners step together.
        expect(new Set(now.map((style) => style.transform)).size).toBe(1);
        angles.push(now[0].transform);
      }
      if (turns) {
        // Eight steps, each to a new angle, and the eighth back where the first began.
        expect(new Set(angles).size).toBe(STEPS);
        expect(angles[STEPS - 1]).toBe(before[0].transform);
      } else {
        expect(angles).toEqual(Array(STEPS).fill(before[0].transform));
      }
    },
  );

  it("shows a failed search with its diagnostics, tool versions and copyable page facts", async () => {
    core.answer("live_seek_search", () => {
      throw JSON.stringify({
        message: "Browser navigation timed out after 15 seconds. Retry the collection.",
        diagnostics,
      });
    });
    await page.goto(server.url);
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.url });
    await turnOffAutomaticReview();
    await page.getByRole("radio", { name: "URL mode" }).check();
    expect(await page.getByLabel("SEEK search URL").inputValue()).toBe(
      "https://www.seek.com.au/jobs/in-All-Melbourne-VIC",
    );
    await searchCard().getByRole("button", { name: "Search SEEK" }).click();

    await expect
      .poll(() => searchCard().getByRole("alert").allTextContents())
      .toEqual(["Browser navigation timed out after 15 seconds. Retry the collection."]);
    expect(core.callsOf("live_seek_search")[0].args).toEqual({
      url: "https://www.seek.com.au/jobs/in-All-Melbourne-VIC",
      limit: 20,
    });
    expect(core.callsOf("collect_seek_jobs")).toHaveLength(0);
    await expect.poll(() => core.callsOf("browser_readiness").length).toBe(1);

    await page.getByText("Collection diagnostics").click();
    const section = page.locator("details", { hasText: "Collection diagnostics" });
    expect(await section.locator("li").allTextContents()).toEqual([
      "Browser navigation exceeded 15 seconds. Retry the collection.",
    ]);
    await expect
      .poll(() => section.locator("p").last().textContent())
      .toBe("Node.js: 24.0.0. Chromium: 140.0. Browser dependency: 1.0.0.");

    await searchCard().getByRole("button", { name: "View details" }).click();
    await searchCard().getByRole("button", { name: "Copy details" }).click();
    await expect.poll(() => searchCard().getByText("Copied", { exact: true }).count()).toBe(1);
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    expect(copied.split("\n\n").slice(0, 3)).toEqual([
      "Browser navigation timed out after 15 seconds. Retry the collection.",
      "Browser engine: chromium",
      "Helper path: /opt/qep/helper.mjs",
    ]);
    expect(copied).toContain('Observed request headers\n\n{\n  "accept": "text/html"\n}');
  });
});

// A run's saved jobs, each reloading the saved jobs list while the reload before it is still on
// its way: the core answers the earlier reload only after the later one came in, with the list as
// it was when the earlier one asked.
describe("saved jobs reloads during a run", () => {
  const savedJob = (n: number) => savedRecord(n).outcome.job;
  const savedTitles = async (on: Page) => {
    await on
      .getByRole("navigation", { name: "Workspace navigation" })
      .getByRole("button", { name: "Settings" })
      .click();
    await on.locator("#workspace-settings").getByRole("button", { name: "Saved jobs", exact: true }).click();
    await expect.poll(() => on.locator(".saved-job-card h3").count()).toBeGreaterThan(0);
    return on.locator(".saved-job-card h3").allTextContents();
  };

  async function startRun(on: Page, fake: FakeCore) {
    let finish!: (value: unknown) => void;
    fake.answer("live_seek_query", () => ({
      outcome: { kind: "searchCards", cards: [card(1), card(2)] },
      diagnostics: null,
    }));
    fake.answer("collect_seek_jobs", () => new Promise((resolve) => (finish = resolve)));
    await on.goto(server.url);
    await on.getByRole("checkbox", { name: "Scan automatically after searching" }).uncheck();
    await on.getByLabel("Keyword").fill("Nurse");
    await on.getByRole("region", { name: "Search SEEK" }).getByRole("button", { name: "Search SEEK" }).click();
    await expect.poll(() => fake.callsOf("collect_seek_jobs").length).toBe(1);
    return async () => {
      finish([savedRecord(1), savedRecord(2)]);
      await expect.poll(() => on.getByRole("button", { name: "Stop collection" }).count()).toBe(0);
    };
  }

  // The store as each saved_jobs call finds it; the first reload of the run answers when released.
  // `overlapped` counts the calls that came while that reload was still held.
  function answerSavedJobs(fake: FakeCore) {
    const store = { jobs: [savedJob(0)] };
    let releaseFirstReload: (() => void) | null = null;
    const jobs = { store, overlapped: 0, release: () => releaseFirstReload?.() };
    fake.answer("saved_jobs", () => {
      const snapshot = structuredClone(store);
      if (releaseFirstReload !== null) jobs.overlapped += 1;
      if (fake.callsOf("saved_jobs").length !== 2) return snapshot;
      return new Promise((resolve) => {
        releaseFirstReload = () => {
          releaseFirstReload = null;
          resolve(snapshot);
        };
      });
    });
    return jobs;
  }

  it("without read-only commands named by the host, sends a reload asked meanwhile after the one on its way", async () => {
    // The host's bridge joins no call here: the page itself keeps one saved_jobs read on its way.
    const own = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    const errors: string[] = [];
    own.on("pageerror", (error) => errors.push(error.message));
    const fake = new FakeCore();
    await fake.install(own, []);
    const jobs = answerSavedJobs(fake);
    const finishRun = await startRun(own, fake);

    jobs.store.jobs.unshift(savedJob(1));
    await fake.emit("seek-collection-progress", savedRecord(1));
    await expect.poll(() => fake.callsOf("saved_jobs").length).toBe(2);
    jobs.store.jobs.unshift(savedJob(2));
    await fake.emit("seek-collection-progress", savedRecord(2));
    // The earlier reload answers with one job fewer; the later one is asked for only then.
    await expect.poll(() => own.getByText("Processed 2 of 2 listings.", { exact: false }).count()).toBe(1);
    jobs.release();
    await expect.poll(() => fake.replied.filter((cmd) => cmd === "saved_jobs").length).toBe(3);
    await finishRun();
    expect(fake.callsOf("saved_jobs")).toHaveLength(3);
    expect(jobs.overlapped).toBe(0);
    expect(await savedTitles(own)).toEqual(["Job 2", "Job 1", "Job 0"]);
    await own.close();
    expect(fake.refused).toEqual([]);
    expect(errors).toEqual([]);
  });

  it("with the core's read-only commands, sends a reload asked meanwhile after the one on its way", async () => {
    const jobs = answerSavedJobs(core);
    const finishRun = await startRun(page, core);

    jobs.store.jobs.unshift(savedJob(1));
    await core.emit("seek-collection-progress", savedRecord(1));
    await expect.poll(() => core.callsOf("saved_jobs").length).toBe(2);
    jobs.store.jobs.unshift(savedJob(2));
    await core.emit("seek-collection-progress", savedRecord(2));
    // The earlier reload answers with one job fewer; the later one is asked for only then.
    jobs.release();
    await expect.poll(() => core.replied.filter((cmd) => cmd === "saved_jobs").length).toBe(3);
    await finishRun();
    expect(core.callsOf("saved_jobs")).toHaveLength(3);
    expect(jobs.overlapped).toBe(0);
    expect(await savedTitles(page)).toEqual(["Job 2", "Job 1", "Job 0"]);
  });
});
