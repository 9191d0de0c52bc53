// What typing and page switches draw again: a render counter inside the pages and cards that a
// long store makes costly, each kept as memoised as the real one.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { type NamedExoticComponent, type ReactNode, memo } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "./test/fakeBridge";

// A worker runs many test files one after another and keeps the page's modules they loaded: an App
// loaded by an earlier file holds the real pages and cards, not the counting ones mocked below.
// The page is loaded afresh, after the mocks, so it draws the counted ones whatever ran before.
vi.resetModules();
const { App } = await import("./App");

const renders = vi.hoisted(() => new Map<string, number>());

// The same component, memoised the same way, that counts the times it is drawn.
function counted<P extends object>(name: string, component: NamedExoticComponent<P>) {
  const inner = (component as unknown as { type: (props: P) => ReactNode }).type;
  return memo(function Counted(props: P) {
    renders.set(name, (renders.get(name) ?? 0) + 1);
    return inner(props);
  });
}

// Not memoised: drawn whenever the shell is.
vi.mock("./shell/ApiServerStatus", async (actual) => {
  const module = await actual<typeof import("./shell/ApiServerStatus")>();
  const Status = module.ApiServerStatus;
  return {
    ...module,
    ApiServerStatus: () => {
      renders.set("App", (renders.get("App") ?? 0) + 1);
      return <Status />;
    },
  };
});
vi.mock("./scan/ReviewCard", async (actual) => {
  const module = await actual<typeof import("./scan/ReviewCard")>();
  return { ...module, ReviewCard: counted("ReviewCard", module.ReviewCard) };
});
vi.mock("./scan/JobScanPanel", async (actual) => {
  const module = await actual<typeof import("./scan/JobScanPanel")>();
  return { ...module, JobScanPanel: counted("JobScanPanel", module.JobScanPanel) };
});
vi.mock("./saved/SavedJobsPage", async (actual) => {
  const module = await actual<typeof import("./saved/SavedJobsPage")>();
  return { ...module, SavedJobsPage: counted("SavedJobsPage", module.SavedJobsPage) };
});
vi.mock("./saved/SavedJobsList", async (actual) => {
  const module = await actual<typeof import("./saved/SavedJobsList")>();
  return { ...module, SavedJobsList: counted("SavedJobsList", module.SavedJobsList) };
});
vi.mock("./settings/SettingsPage", async (actual) => {
  const module = await actual<typeof import("./settings/SettingsPage")>();
  return { ...module, SettingsPage: counted("SettingsPage", module.SettingsPage) };
});
vi.mock("./review/CoverLetterSection", async (actual) => {
  const module = await actual<typeof import("./review/CoverLetterSection")>();
  return { ...module, CoverLetterSection: counted("CoverLetterSection", module.CoverLetterSection) };
});
vi.mock("./search/SearchCard", async (actual) => {
  const module = await actual<typeof import("./search/SearchCard")>();
  return { ...module, SearchCard: counted("SearchCard", module.SearchCard) };
});

const PROFILE = { name: "Main", cv: "My CV", evidenceId: 7, language: "en" as const };

const job = (id: number) => ({
  id,
  source: "seek",
  sourceExternalId: `${id}`,
  canonicalUrl: `https://www.seek.com.au/job/${id}`,
  title: `Job ${id}`,
  company: "Acme",
  location: "Melbourne VIC",
  employmentType: "Full time",
  salary: null,
  description: "Duties.",
});

const review = (id: number, jobId: number) => ({
  id,
  jobId,
  evidenceId: 7,
  protected: false,
  validity: [],
  result: {
    matchLevel: "potential_match",
    review: { score: 70 + id, summary: `Summary ${id}`, keyRequirements: [], matches: [], gaps: [], unknowns: [] },
  },
});

const ANSWERS: Record<string, unknown> = {
  api_server_health: { reachable: true, url: null, message: "" },
  job_scan_profiles: { profiles: [], selectedId: null },
  saved_jobs: { jobs: [job(1), job(2), job(3)] },
  saved_job_reviews: [review(1, 1), review(2, 2)],
  pending_job_scans: [],
  ai_transfer_consent: true,
  job_scan_quota: { remaining: 5, reserved: 0 },
  cover_letter_policy: null,
  saved_cover_letters: [],
  browser_readiness: null,
};

// Set by a test to hold the saved jobs' answer back until it resolves.
let savedJobsHeld: Promise<void> | null = null;

beforeEach(() => {
  savedJobsHeld = null;
  installFakeBridge((cmd) => {
    if (!(cmd in ANSWERS)) throw `unexpected ${cmd}`;
    const answer = structuredClone(ANSWERS[cmd]);
    return cmd === "saved_jobs" && savedJobsHeld ? savedJobsHeld.then(() => answer) : answer;
  });
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
});

const settle = () => act(async () => {});
const nav = () => within(screen.getByRole("navigation", { name: "Workspace navigation" }));
const count = (name: string) => renders.get(name) ?? 0;

async function renderedApp() {
  // Outside StrictMode, which calls every component twice per draw: this file counts draws.
  render(<App initialProfile={PROFILE} />, { reactStrictMode: false });
  await settle();
  await settle();
  expect(document.querySelectorAll(".review-card")).toHaveLength(2);
  // The counting components are the ones drawn: otherwise every count below is trivially zero.
  for (const name of ["App", "SearchCard", "JobScanPanel", "ReviewCard", "SavedJobsPage", "SettingsPage"]) {
    expect(count(name), name).toBeGreaterThan(0);
  }
  renders.clear();
}

describe("what the page draws again", () => {
  it("typing in the search fields draws the search card alone", async () => {
    await renderedApp();
    const keyword = screen.getByLabelText("Keyword") as HTMLInputElement;
    for (const text of ["P", "Pl", "Pla"]) fireEvent.change(keyword, { target: { value: text } });
    fireEvent.change(screen.getByLabelText(/Location/), { target: { value: "Sydney" } });
    await settle();
    expect(keyword.value).toBe("Pla");
    expect(count("SearchCard")).toBe(4);
    for (const name of ["App", "JobScanPanel", "ReviewCard", "SavedJobsPage", "SettingsPage"])
      expect(count(name)).toBe(0);
  });

  it("saved jobs that arrive after the reviews draw the review cards again, not their cover letters", async () => {
    let release!: () => void;
    savedJobsHeld = new Promise((done) => (release = done));
    render(<App initialProfile={PROFILE} />, { reactStrictMode: false });
    await settle();
    await settle();
    expect(document.querySelectorAll(".review-card")).toHaveLength(2);
    expect(count("CoverLetterSection")).toBeGreaterThan(0);
    expect(screen.queryByText("Job 1")).toBeNull();
    renders.clear();
    release();
    await settle();
    expect(screen.getByText("Job 1")).toBeTruthy();
    expect(count("ReviewCard")).toBe(2);
    expect(count("CoverLetterSection")).toBe(0);
  });

  it("draws the saved jobs list only while its page is shown", async () => {
    await renderedApp();
    expect(count("SavedJobsList")).toBe(0);
    expect(document.querySelector(".saved-job-card")).toBeNull();
    fireEvent.click(nav().getByRole("button", { name: "Settings" }));
    fireEvent.click(within(document.getElementById("workspace-settings")!).getByRole("button", { name: "Saved jobs" }));
    await settle();
    expect(document.querySelectorAll(".saved-job-card")).toHaveLength(3);
    // Switching pages leaves the review cards alone.
    expect(count("ReviewCard")).toBe(0);
    fireEvent.click(screen.getByRole("button", { name: "Back to Settings" }));
    await settle();
    expect(document.querySelector(".saved-job-card")).toBeNull();
  });
});
