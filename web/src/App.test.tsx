import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { App } from "./App";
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
    fireEvent.click(nav().getByRole("button", { name: "Settings" }));
    const settings = within(document.getElementById("workspace-settings")!);
    fireEvent.change(settings.getByLabelText("Access key"), { target: { value: "sk-1" } });
    await act(async () => {
      fireEvent.click(settings.getByRole("button", { name: "Use key" }));
    });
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
    const bridge = installFakeBridge((cmd) => {
      const answers: Record<string, unknown> = {
        api_server_health: { reachable: true, url: null, message: "" },
        job_scan_profiles: { profiles: [], selectedId: null },
        saved_jobs: { jobs: store.jobs },
        saved_job_reviews: store.reviews,
        pending_job_scans: store.pending,
        ai_transfer_consent: true,
        job_scan_quota: { remaining: 5, reserved: 0 },
        cover_letter_policy: null,
        saved_cover_letters: [],
      };
      if (!(cmd in answers)) throw `unexpected ${cmd}`;
      return structuredClone(answers[cmd]);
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
    fireEvent.click(nav().getByRole("button", { name: "Settings" }));
    const settings = within(document.getElementById("workspace-settings")!);
    fireEvent.change(settings.getByLabelText("Access key"), { target: { value: "sk-1" } });
    await act(async () => {
      fireEvent.click(settings.getByRole("button", { name: "Use key" }));
    });
    fireEvent.click(nav().getByRole("button", { name: "Job search" }));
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
