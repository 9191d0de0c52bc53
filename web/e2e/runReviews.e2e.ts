// A run with automatic review on a machine slower than the run: each read of the saved reviews
// answers only after more reviews were saved. The list still grows during the run.
import { describe, expect, it } from "vitest";
import { savedReview, searchCardOf } from "./fixtures";
import { core, enterAccessKey, page, server, useCoreSession } from "./session";

useCoreSession();

const reviewsUpTo = (count: number) =>
  Array.from({ length: count }, (_, n) => ({ ...savedReview, id: n + 1, jobId: n + 1 }));
const progress = (saved: number) => ({
  queued: 0,
  running: 1,
  reserved: 0,
  completed: saved,
  reused: 0,
  failed: 0,
  stopped: false,
  error: null,
});

// The number of reviews in the panel's list (the list draws only the cards in view).
const listed = () =>
  page.evaluate(() => Number(document.querySelector(".review-row")?.getAttribute("aria-setsize") ?? 0));

describe("a run whose review reads answer slower than its progress", () => {
  it("shows the review list growing before collect_and_scan answers", async () => {
    let finishRun!: (value: unknown) => void;
    core.answer("live_seek_query", () => ({
      outcome: { kind: "searchCards", cards: [1, 2, 3, 4].map(searchCardOf) },
      diagnostics: null,
    }));
    core.answer("collect_and_scan", () => new Promise((resolve) => (finishRun = resolve)));
    // Once the run starts, each read of the reviews waits until the test answers it.
    const held: ((reviews: unknown) => void)[] = [];
    let holding = false;
    core.answer("saved_job_reviews", () => (holding ? new Promise((resolve) => held.push(resolve)) : []));
    const reads = () => core.callsOf("saved_job_reviews").length;
    const answered = () => core.replied.filter((cmd) => cmd === "saved_job_reviews").length;
    // Each saved review reloads the pending scans beside the reviews, answered at once: once that
    // read is in, the page has taken the step and asked for the reviews too.
    const pendingReads = () => core.callsOf("pending_job_scans").length;
    const step = async (saved: number) => {
      const asked = pendingReads();
      await core.emit("scan-pipeline-progress", progress(saved));
      await expect
        .poll(
          () =>
            pendingReads() > asked &&
            core.replied.filter((cmd) => cmd === "pending_job_scans").length === pendingReads(),
        )
        .toBe(true);
    };

    await page.goto(server.url);
    await enterAccessKey("key-1");
    const search = page.getByRole("region", { name: "Search SEEK" }).getByRole("button", { name: "Search SEEK" });
    await expect.poll(() => search.isEnabled()).toBe(true);
    await expect.poll(() => reads() - answered()).toBe(0);
    holding = true;
    await search.click();
    await expect.poll(() => core.callsOf("collect_and_scan").length).toBe(1);
    const before = reads();

    // Three reviews are saved before the first read answers; it shows, and the reads asked
    // meanwhile go out as one.
    for (const saved of [1, 2, 3]) await step(saved);
    await expect.poll(() => held.length).toBe(1);
    held.shift()!(reviewsUpTo(1));
    await expect.poll(listed).toBe(1);
    await expect.poll(() => held.length).toBe(1);
    expect(reads()).toBe(before + 2);

    await step(4);
    held.shift()!(reviewsUpTo(3));
    await expect.poll(listed).toBe(3);
    await expect.poll(() => held.length).toBe(1);
    held.shift()!(reviewsUpTo(4));
    await expect.poll(listed).toBe(4);
    expect(core.replied).not.toContain("collect_and_scan");
    expect(await page.getByRole("button", { name: "Stop collection" }).count()).toBe(1);

    finishRun(progress(4));
    await expect.poll(() => page.getByRole("button", { name: "Stop collection" }).count()).toBe(0);
    // The run's end reads the list once more.
    await expect.poll(() => held.length).toBe(1);
    held.shift()!(reviewsUpTo(4));
    await expect.poll(() => reads() - answered()).toBe(0);
    expect(reads()).toBe(before + 4);
  });
});
