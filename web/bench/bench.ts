// How the page copes with a large local store: the built page in Debian's chromium, over the
// host's page bridge and a core answering from fixtures (e2e/fakeCore.ts), once with 10 saved
// jobs and 1 review (the baseline) and once with 10,000 saved jobs and 1,000 reviews. Each
// measure is taken in every round on both pages, the rounds alternating, and its median printed as
// one JSON line: {"measure": ..., "ours": large page, "baseline": small page, "ratio": ...}.
//
// The saved jobs and saved reviews reach the page bridge as the host hands over large answers: as
// an address where their JSON text waits (here on the bench's server, written by this process
// before the page is opened), which a worker of the bridge fetches and parses.
//
// The measures:
// - typing: per keystroke in the Keyword field, the longest Event Timing entry of that keystroke
//   (keydown to the next paint, input and render included). Entries start at 16 ms, so a
//   keystroke without one counts as 16 ms, one frame.
// - saved-jobs-open: from the click on "Saved jobs" in Settings (the event's time stamp) to the
//   task after the first frame that shows a card of the list.
// - interactive: from the navigation's start to the end of the last main-thread long task (50 ms
//   or more), once the page holds the saved jobs and saved reviews (the review list tells all of
//   them, and each card it draws names its job) and no long task has followed for a second; the
//   first contentful paint when that is later.
import { resolve } from "node:path";
import { type Browser, type Page, chromium } from "playwright-core";
import { DIST, LAUNCH_OPTIONS, serveFolder } from "../e2e/browser";
import { FakeCore } from "../e2e/fakeCore";
import { profile } from "../e2e/fixtures";
import { JOB_TITLE, savedJobsText, savedReviewsText } from "./data";

interface BenchData {
  jobs: number;
  reviews: number;
}

const QUIET_MS = 1000;
const KEYSTROKES = " platform reliability lead";
const OPENINGS = 5;
const FRAME_MS = 16;

interface Sample {
  typing: number;
  open: number;
  interactive: number;
}

// Watches long tasks and event timing from before the page's own scripts run.
const OBSERVERS = `
window.__bench = { longTasks: [], events: [] };
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) window.__bench.longTasks.push(entry.startTime + entry.duration);
}).observe({ type: "longtask", buffered: true });
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) {
    if (entry.interactionId) window.__bench.events.push({ id: entry.interactionId, duration: entry.duration });
  }
}).observe({ type: "event", durationThreshold: 16, buffered: true });
`;

declare global {
  interface Window {
    __bench: { longTasks: number[]; events: { id: number; duration: number }[] };
    __benchOpened?: Promise<number>;
  }
}

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const nextFrames = (page: Page) =>
  page.evaluate(() => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))));

async function waitFor(check: () => boolean | Promise<boolean>): Promise<void> {
  while (!(await check())) await new Promise((done) => setTimeout(done, 50));
}

// The time at which the page first shows the list of all `reviews` reviews, each card it draws
// (those in view and a few beyond) titled with its job.
async function reviewsShown(page: Page, reviews: number): Promise<number> {
  for (;;) {
    const shown = await page.evaluate(
      ({ count, jobTitle }) => {
        const rows = [...document.querySelectorAll(".review-row")];
        // A summary is named by its text, which begins with the job's title.
        const titles = rows.map((row) => row.querySelector("summary")?.textContent ?? "");
        const told = rows.length > 0 && rows[0].getAttribute("aria-setsize") === String(count);
        return told && titles.every((title) => title.startsWith(jobTitle)) ? performance.now() : null;
      },
      { count: reviews, jobTitle: JOB_TITLE },
    );
    if (shown !== null) return shown;
    await new Promise((done) => setTimeout(done, 50));
  }
}

async function interactive(page: Page, data: BenchData): Promise<number> {
  const handed = await reviewsShown(page, data.reviews);
  for (;;) {
    const { now, lastLongTask, firstPaint } = await page.evaluate(() => ({
      now: performance.now(),
      lastLongTask: Math.max(0, ...window.__bench.longTasks),
      firstPaint: performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? 0,
    }));
    if (now - Math.max(handed, lastLongTask) >= QUIET_MS) return Math.max(firstPaint, lastLongTask);
    await new Promise((done) => setTimeout(done, 100));
  }
}

async function typing(page: Page): Promise<number> {
  const keyword = page.locator("#search-keyword");
  await keyword.click();
  await page.keyboard.press("End");
  await nextFrames(page);
  await page.evaluate(() => (window.__bench.events = []));
  for (const key of KEYSTROKES) {
    await page.keyboard.press(key === " " ? "Space" : key);
    // Each keystroke gets its own frames, as a person's typing would.
    await nextFrames(page);
  }
  await nextFrames(page);
  const value = await keyword.inputValue();
  if (!value.endsWith(KEYSTROKES)) throw new Error(`the Keyword field reads ${JSON.stringify(value)}`);
  const events = await page.evaluate(() => window.__bench.events);
  const longest = new Map<number, number>();
  for (const { id, duration } of events) longest.set(id, Math.max(longest.get(id) ?? 0, duration));
  const durations = [...longest.values()];
  while (durations.length < KEYSTROKES.length) durations.push(FRAME_MS);
  return median(durations.map((duration) => Math.max(FRAME_MS, duration)));
}

async function openSavedJobs(page: Page): Promise<number> {
  const navigation = page.getByRole("navigation", { name: "Workspace navigation" });
  const settings = page.locator("#workspace-settings");
  const times: number[] = [];
  for (let round = 0; round < OPENINGS; round += 1) {
    await navigation.getByRole("button", { name: "Settings" }).click();
    await waitFor(() => settings.isVisible());
    await nextFrames(page);
    await page.evaluate(() => {
      const button = [...document.querySelectorAll<HTMLButtonElement>("#workspace-settings button")].find(
        (element) => element.textContent === "Saved jobs",
      )!;
      window.__benchOpened = new Promise((done) => {
        button.addEventListener(
          "click",
          (event) => {
            const clicked = event.timeStamp;
            const shown = () => {
              const card = document.querySelector<HTMLElement>(".saved-jobs-panel .saved-job-card");
              return card !== null && card.getClientRects().length > 0;
            };
            const check = () => {
              // The frame whose callbacks see the card paints it; the task after it follows the paint.
              if (shown()) setTimeout(() => done(performance.now() - clicked));
              else requestAnimationFrame(check);
            };
            requestAnimationFrame(check);
          },
          { once: true },
        );
      });
    });
    await settings.getByRole("button", { name: "Saved jobs", exact: true }).click();
    times.push(await page.evaluate(() => window.__benchOpened!));
  }
  return median(times);
}

// Where the bench's server serves the answers of one side.
const answerPaths = (data: BenchData) => ({
  jobs: `/bench/${data.jobs}/saved_jobs.json`,
  reviews: `/bench/${data.jobs}/${data.reviews}/saved_job_reviews.json`,
});

// The length in bytes of the text served at each path, which the reply names.
const answerLengths = new Map<string, number>();

function answerTexts(data: BenchData): [string, string][] {
  const paths = answerPaths(data);
  const texts: [string, string][] = [
    [paths.jobs, savedJobsText(data.jobs)],
    [paths.reviews, savedReviewsText(data.jobs, data.reviews, profile.contentHash, profile.evidenceId)],
  ];
  for (const [path, text] of texts) answerLengths.set(path, Buffer.byteLength(text, "utf8"));
  return texts;
}

async function measure(browser: Browser, url: string, data: BenchData): Promise<Sample> {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  try {
    const paths = answerPaths(data);
    const core = new FakeCore()
      .answerServed("saved_jobs", paths.jobs, answerLengths.get(paths.jobs)!)
      .answerServed("saved_job_reviews", paths.reviews, answerLengths.get(paths.reviews)!)
      .answer("saved_cover_letters", () => []);
    await core.install(page);
    await page.addInitScript({ content: OBSERVERS });
    await page.goto(url);
    const tti = await interactive(page, data);
    // The cards' cover letters are asked for as the reviews are drawn; type on a settled page.
    await waitFor(() => core.replied.length === core.calls.length);
    await nextFrames(page);
    const typed = await typing(page);
    const open = await openSavedJobs(page);
    if (core.refused.length > 0) throw new Error(`the fake core refused: ${core.refused.join("; ")}`);
    return { typing: typed, open, interactive: tti };
  } finally {
    await page.close();
  }
}

function option(args: string[], name: string): string | undefined {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
}

function print(measure: string, ours: number, baseline: number) {
  const round = (value: number) => Math.round(value * 10) / 10;
  const ratio = Math.round((ours / baseline) * 100) / 100;
  console.log(
    `{"measure": ${JSON.stringify(measure)}, "ours": ${round(ours)}, "baseline": ${round(baseline)}, "ratio": ${ratio}}`,
  );
}

// Options: --dist <folder> (default ../dist), --rounds <n> (default 3).
export async function main(args: string[]): Promise<void> {
  const dist = resolve(option(args, "--dist") ?? DIST);
  const rounds = Number(option(args, "--rounds") ?? 3);
  const small: BenchData = { jobs: 10, reviews: 1 };
  const large: BenchData = { jobs: 10_000, reviews: 1_000 };
  const server = await serveFolder(dist, new Map([...answerTexts(small), ...answerTexts(large)]));
  const browser = await chromium.launch(LAUNCH_OPTIONS);
  const samples: { small: Sample[]; large: Sample[] } = { small: [], large: [] };
  try {
    for (let round = 0; round < rounds; round += 1) {
      samples.small.push(await measure(browser, server.url, small));
      samples.large.push(await measure(browser, server.url, large));
    }
  } finally {
    await browser.close();
    await server.close();
  }
  const of = (side: Sample[], key: keyof Sample) => median(side.map((sample) => sample[key]));
  const name = `${large.jobs} jobs and ${large.reviews} reviews vs ${small.jobs} jobs and ${small.reviews} review`;
  print(`typing (keystroke event, median ms; ${name})`, of(samples.large, "typing"), of(samples.small, "typing"));
  print(`saved-jobs-open (click to list shown, ms; ${name})`, of(samples.large, "open"), of(samples.small, "open"));
  print(
    `interactive (load to last long task, ms; ${name})`,
    of(samples.large, "interactive"),
    of(samples.small, "interactive"),
  );
}
