import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished } from "vitest";
import { App } from "./App";
import { deferred } from "./test/deferred";
import { dropFocusWhenDisabled } from "./test/dropFocus";
import { installFakeBridge, removeFakeBridge } from "./test/fakeBridge";
import { savedReview, scanJob } from "./test/scanRecords";

beforeEach(() => {
  installFakeBridge((cmd) => {
    if (cmd === "api_server_health") return { reachable: true, url: null, message: "" };
    throw `unexpected ${cmd}`;
  });
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
});

const nav = () => within(screen.getByRole("navigation", { name: "Workspace navigation" }));
const current = () =>
  nav()
    .getAllByRole("button")
    .filter((b) => b.getAttribute("aria-current") === "page")
    .map((b) => b.textContent);
const shown = () =>
  ["workspace-search", "workspace-profiles", "workspace-settings"].filter((id) => !document.getElementById(id)!.hidden);

// The core over a store: each command answers from `answers` (a function is called), a copy each time.
function installStore(answers: Record<string, unknown>) {
  return installFakeBridge((cmd) => {
    const all: Record<string, unknown> = {
      api_server_health: { reachable: true, url: null, message: "" },
      job_scan_profiles: { profiles: [], selectedId: null },
      saved_jobs: { jobs: [] },
      saved_job_reviews: [],
      pending_job_scans: [],
      ai_transfer_consent: true,
      job_scan_quota: { remaining: 5, reserved: 0 },
      cover_letter_policy: null,
      saved_cover_letters: [],
      ...answers,
    };
    if (!(cmd in all)) throw `unexpected ${cmd}`;
    const answer = all[cmd];
    return typeof answer === "function" ? answer() : structuredClone(answer);
  });
}

// Enters an access key on the Settings page and comes back to the search page.
async function enterAccessKey(key: string) {
  fireEvent.click(nav().getByRole("button", { name: "Settings" }));
  const settings = within(document.getElementById("workspace-settings")!);
  fireEvent.change(settings.getByLabelText("Access key"), { target: { value: key } });
  await act(async () => {
    fireEvent.click(settings.getByRole("button", { name: "Use key" }));
  });
  fireEvent.click(nav().getByRole("button", { name: "Job search" }));
}

describe("App shell", () => {
  it("starts on the search page with the profile check open", async () => {
    render(<App />);
    await act(async () => {});
    expect(screen.getByRole("main").getAttribute("data-theme")).toBe("qep");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("QEP");
    expect(screen.getByLabelText("Alpha version").textContent).toBe("ALPHA");
    expect(screen.getByRole("complementary", { name: "Workspace management" })).toBeTruthy();
    expect(current()).toEqual(["Job search"]);
    expect(shown()).toEqual(["workspace-search"]);
    const card = screen.getByText("To check (1)").closest("button")!;
    expect(card.textContent).toBe("To check (1)Add Profile");
    expect(nav().getByRole("button", { name: "CV & Profile" }).classList.contains("needs-attention")).toBe(true);
    fireEvent.click(card);
    expect(current()).toEqual(["CV & Profile"]);
    expect(shown()).toEqual(["workspace-profiles"]);
  });

  it("marks Settings current on the saved jobs page, which shares the search container", async () => {
    render(<App />);
    await act(async () => {});
    fireEvent.click(nav().getByRole("button", { name: "Settings" }));
    expect(shown()).toEqual(["workspace-settings"]);
    const savedJobs = within(document.getElementById("workspace-settings")!).getByRole("button", {
      name: "Saved jobs",
    });
    savedJobs.focus();
    fireEvent.click(savedJobs);
    expect(current()).toEqual(["Settings"]);
    expect(shown()).toEqual(["workspace-search"]);
    // Each button went away with its page; the focus lands where Tab reaches every control of the
    // other: the saved jobs page itself, and Settings' first control.
    expect(document.activeElement).toBe(screen.getByRole("region", { name: "Saved jobs" }));
    fireEvent.click(screen.getByRole("button", { name: "Back to Settings" }));
    expect(shown()).toEqual(["workspace-settings"]);
    expect(document.activeElement).toBe(savedJobs);
  });

  it.each([
    [{ name: "Main", cv: "My CV", evidenceId: 1, language: "en" as const }, false],
    [{ name: "Blank", cv: " \n\t", evidenceId: 2, language: "en" as const }, true],
  ])("profile %j leaves the check open: %s", async (profile, open) => {
    render(<App initialProfile={profile} />);
    await act(async () => {});
    expect(screen.queryByText("To check (1)") !== null).toBe(open);
    expect(nav().getByRole("button", { name: "CV & Profile" }).classList.contains("needs-attention")).toBe(open);
  });
});

describe("scan service access key", () => {
  it("reaches the scan-service commands once entered in Settings", async () => {
    const bridge = installFakeBridge((cmd) => {
      if (cmd === "api_server_health") return { reachable: true, url: null, message: "" };
      throw `unexpected ${cmd}`;
    });
    render(<App />);
    await act(async () => {});
    await enterAccessKey("sk-1");
    // Without the key nothing was asked of the scan service.
    const quota = bridge.calls.filter((call) => call.cmd === "job_scan_quota");
    expect(quota.length).toBeGreaterThan(0);
    expect(new Set(quota.map((call) => call.args.credential))).toEqual(new Set(["sk-1"]));
  });
});

describe("work of the page load before this one", () => {
  it("is listened for before the first reads, and its end reads saved jobs, pending scans, reviews and balance again", async () => {
    // The store as a reload during a search leaves it: one scan still pending, its review not saved.
    const store = {
      jobs: [scanJob(1, "Full time")],
      reviews: [] as unknown[],
      pending: [["op-1", true]] as unknown,
    };
    const bridge = installStore({
      saved_jobs: () => structuredClone({ jobs: store.jobs }),
      saved_job_reviews: () => structuredClone(store.reviews),
      pending_job_scans: () => structuredClone(store.pending),
    });
    const view = render(<App />);
    await act(async () => {});
    const index = (cmd: string, event?: string) =>
      bridge.calls.findIndex((call) => call.cmd === cmd && (event === undefined || call.args.event === event));
    const subscribed = index("plugin:event|listen", "replaced-load-work-ended");
    expect(subscribed).toBeGreaterThanOrEqual(0);
    for (const read of ["saved_jobs", "pending_job_scans", "saved_job_reviews"]) {
      expect(index(read)).toBeGreaterThan(subscribed);
    }
    // With an access key, so that the balance is read as well.
    await enterAccessKey("sk-1");
    expect(screen.getByText("Operation op-1: Recovery pending")).toBeTruthy();
    expect(document.querySelectorAll(".review-card")).toHaveLength(0);

    // The old run's scan is saved, and its collection saved one more job; then it ends.
    store.pending = [];
    store.reviews = [savedReview(1, 2, 80)];
    store.jobs = [scanJob(1, "Full time"), scanJob(2, "Casual")];
    const counts = () =>
      ["saved_jobs", "pending_job_scans", "saved_job_reviews", "job_scan_quota"].map(
        (cmd) => bridge.calls.filter((call) => call.cmd === cmd).length,
      );
    const before = counts();
    await act(async () => bridge.emit("replaced-load-work-ended", null));
    expect(counts()).toEqual(before.map((n) => n + 1));
    expect(screen.queryByText("Operation op-1: Recovery pending")).toBeNull();
    expect(screen.queryByText(/unresolved Scans/)).toBeNull();
    expect([...document.querySelectorAll(".review-card summary")].map((s) => s.textContent)).toEqual([
      "Job 2, Casual, Match score: 80%",
    ]);

    // Every subscription ends with the page (StrictMode subscribes twice).
    const ofEvent = (cmd: string) =>
      bridge.calls.filter((call) => call.cmd === cmd && call.args.event === "replaced-load-work-ended").length;
    view.unmount();
    await act(async () => {});
    expect(ofEvent("plugin:event|unlisten")).toBe(ofEvent("plugin:event|listen"));
  });
});

describe("the focus at the end of a run with automatic review", () => {
  // The run's last rise makes the Job Scan panel read its balance again. Until that read lands
  // "Search SEEK" stays disabled, so the focus handed back waits for it instead of taking a
  // "Search SEEK" enabled by the balance read before the run's end.
  it.each([
    ["Search SEEK, once the new balance lets it be pressed", 4, "Search SEEK"],
    ["what says why Search SEEK stays disabled, when the new balance leaves none", 0, "why"],
  ])("goes to %s", async (_case, remaining, expected) => {
    onTestFinished(dropFocusWhenDisabled());
    const scan = deferred();
    // From `held` on, each balance read waits for the test to answer it.
    let held = false;
    const balances: ReturnType<typeof deferred>[] = [];
    installStore({
      live_seek_query: { outcome: { kind: "searchCards", cards: [{ url: "https://www.seek.com.au/job/1" }] } },
      job_scan_profiles: {
        profiles: [
          {
            contentHash: "h1",
            id: 1,
            name: "Main",
            evidenceId: 7,
            cv: "My CV",
            supplemental: "",
            language: "en",
            archived: false,
          },
        ],
        selectedId: 1,
      },
      collect_and_scan: () => scan.promise,
      job_scan_quota: () => {
        if (!held) return { remaining: 5, reserved: 0 };
        const read = deferred();
        balances.push(read);
        return read.promise;
      },
    });
    render(<App />);
    await act(async () => {});
    await enterAccessKey("sk-1");
    const search = screen.getByRole("button", { name: "Search SEEK" }) as HTMLButtonElement;
    search.focus();
    await act(async () => fireEvent.click(search));
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Stop collection" }));

    held = true;
    // The run's last rise and its end are drawn together, as in the window, where the core's
    // answers after the last one come back before the next drawing: nothing is drawn inside the
    // act, and the run's steps after the answer, all answered at once, end before a new task.
    await act(async () => {
      scan.resolve({ queued: 0, running: 0, reserved: 0, completed: 1, reused: 0, failed: 0 });
      await new Promise((ended) => setTimeout(ended));
    });
    expect(screen.queryByRole("button", { name: "Stop collection" })).toBeNull();
    expect(balances).toHaveLength(1);
    expect(search.disabled).toBe(true);
    expect(document.activeElement).toBe(document.body);

    await act(async () => balances[0].resolve({ remaining, reserved: 0 }));
    expect(document.activeElement).toBe(expected === "why" ? search.parentElement : search);
  });
});
