import { act, cleanup, createEvent, fireEvent, render, screen } from "@testing-library/react";
import { useLayoutEffect, useRef } from "react";
import { afterEach, describe, expect, it, onTestFinished, vi } from "vitest";
import type { CollectedJob, DetailProgress } from "../records";
import { collectedJob } from "../test/collectedJob";
import { deferred } from "../test/deferred";
import { dropFocusWhenDisabled } from "../test/dropFocus";
import { type FakeBridge, type Handler, installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import type { SelectedProfile } from "../shell/profileCheck";
import { DOUBLE_PRESS_MS } from "../components/focusReturn";
import { SearchCard } from "./SearchCard";
import type { ScanPanelHandle } from "./types";
import { type SearchPage, useSearchPage } from "./useSearchPage";

afterEach(() => {
  cleanup();
  removeFakeBridge();
});

const PROFILE: SelectedProfile = { name: "Main", cv: "CV", evidenceId: 7, language: "zh-TW" };
const job = (n: number) => `https://www.seek.com.au/job/${n}`;
const cards = (...ns: number[]) => ({
  outcome: { kind: "searchCards", cards: ns.map((n) => ({ url: job(n) })) },
  diagnostics: null,
});
const savedJob = (n: number): CollectedJob => collectedJob(n, { title: "T", description: "D" });
const saved = (n: number): DetailProgress => ({
  url: job(n),
  outcome: { kind: "saved", job: savedJob(n) },
  error: null,
  diagnostics: null,
});
const missingTitle = (n: number): DetailProgress => ({
  url: job(n),
  outcome: { kind: "notSaved", outcome: { kind: "incomplete", reason: "missingTitle" } },
  error: null,
  diagnostics: null,
});
const READINESS = {
  node: { status: "ready", version: "24.1.0", message: "" },
  helper: { status: "ready", version: "1.4.0", message: "" },
  chromium: { status: "missing", version: null, message: "" },
};

interface Setup {
  handler: Handler;
  panel?: ScanPanelHandle;
  autoReview?: boolean;
  profile?: SelectedProfile | null;
}

function setup({ handler, panel = { ready: true, maxCredits: 50 }, autoReview = false, profile = PROFILE }: Setup) {
  const bridge: FakeBridge = installFakeBridge(handler);
  const onRevision = vi.fn();
  const onJobSaved = vi.fn();
  // The page as last drawn, for a test that plays the Job Scan panel's reports.
  const shown: { page: SearchPage | null } = { page: null };
  function Harness() {
    const handle = useRef<ScanPanelHandle | null>(panel);
    const page = useSearchPage({ profile, credential: "secret", panel: handle, onRevision, onJobSaved });
    useLayoutEffect(() => {
      shown.page = page;
    });
    return (
      <>
        <button type="button" onClick={() => page.setAutoReview(!page.autoReview)}>
          flip auto
        </button>
        <button type="button" onClick={() => page.setPanelReady(panel.ready)}>
          report ready
        </button>
        <SearchCard page={page} profileName={profile?.name ?? null} onShowProfiles={() => {}} />
      </>
    );
  }
  render(<Harness />);
  if (!autoReview) fireEvent.click(screen.getByText("flip auto"));
  fireEvent.click(screen.getByText("report ready"));
  const commands = () => bridge.calls.filter((call) => !call.cmd.startsWith("plugin:")).map((call) => call.cmd);
  // The panel reports as it does when a revision rise makes it read its balance again, and when
  // that read has landed.
  const panelReports = (ready: boolean, balancePending: boolean) =>
    act(() => {
      shown.page!.setPanelReady(ready);
      shown.page!.setPanelBalancePending(balancePending);
    });
  return { bridge, onRevision, onJobSaved, commands, panelReports };
}

// The time stamp the next key press is made at (`key`); a test moves it on as the user would.
let madeAt = 0;
// A key press on the focused control, as the engines take it: a key down whose default is not
// prevented presses a button (Enter on its key press, Space on its release); the press's events
// carry its time stamp.
async function key(name: string, repeat = false) {
  const target = document.activeElement as HTMLElement;
  const stamped = (event: Event) => Object.defineProperty(event, "timeStamp", { value: madeAt });
  if (fireEvent(target, stamped(createEvent.keyDown(target, { key: name, repeat })))) {
    fireEvent(target, stamped(createEvent.click(target)));
  }
  await act(async () => {});
}
const focused = () => document.activeElement;
const press = () => act(async () => fireEvent.click(screen.getByRole("button", { name: "Search SEEK" })));
const settle = () => act(async () => {});
const progressText = () => document.querySelector(".search-progress")?.textContent ?? "";
const alerts = () => screen.queryAllByRole("alert").map((el) => el.textContent);

describe("search card fields", () => {
  it("shows every field error at once and invokes nothing", async () => {
    const { commands } = setup({ handler: () => cards(1) });
    fireEvent.change(screen.getByLabelText("Keyword"), { target: { value: "   " } });
    fireEvent.change(screen.getByLabelText("Listing limit"), { target: { value: "51" } });
    await press();
    const keyword = screen.getByLabelText("Keyword");
    expect(keyword.getAttribute("aria-invalid")).toBe("true");
    expect(document.getElementById(keyword.getAttribute("aria-describedby")!)!.textContent).toBe("Enter a keyword.");
    expect(document.getElementById("search-limit-error")!.textContent).toBe("Enter a whole number from 1 to 50.");
    expect(commands()).toEqual([]);

    // URL mode ignores the keyword; the earlier errors go away.
    fireEvent.click(screen.getByRole("radio", { name: "URL mode" }));
    fireEvent.change(screen.getByLabelText("Listing limit"), { target: { value: "5" } });
    fireEvent.change(screen.getByLabelText("SEEK search URL"), { target: { value: " " } });
    await press();
    expect(document.getElementById("live-search-url-error")!.textContent).toBe("Enter a SEEK search URL.");
    expect(document.getElementById("search-limit-error")).toBeNull();
    expect(commands()).toEqual([]);
  });

  it("waits for the Job Scan panel while automatic review is on", async () => {
    const { commands } = setup({ handler: () => cards(1), panel: { ready: false, maxCredits: 0 }, autoReview: true });
    const button = screen.getByRole("button", { name: "Search SEEK" }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    const hint = document.getElementById(button.getAttribute("aria-describedby")!)!;
    expect(hint.textContent).toBe(
      "Auto review is not ready. Select a Profile and complete auto review setup, or turn off automatic review to search without scanning.",
    );
    expect(button.parentElement!.getAttribute("data-tip")).toBe(hint.textContent);
    expect(button.parentElement!.tabIndex).toBe(0);
    expect(commands()).toEqual([]);
  });
});

describe("a run without automatic review", () => {
  it("searches, collects each address once and ends with the count", async () => {
    const collect = deferred<DetailProgress[]>();
    const { bridge, commands, onJobSaved, onRevision } = setup({
      handler: (cmd) =>
        cmd === "live_seek_query" ? cards(1, 2, 1, 3) : cmd === "collect_seek_jobs" ? collect.promise : null,
    });
    fireEvent.change(screen.getByLabelText("Listing limit"), { target: { value: "2" } });
    await press();
    expect(bridge.calls.find((c) => c.cmd === "live_seek_query")!.args).toEqual({
      keyword: "Software Engineer",
      workType: "fullTime",
      location: "Melbourne VIC 3000",
      limit: 2,
    });
    expect(bridge.calls.find((c) => c.cmd === "collect_seek_jobs")!.args).toEqual({ urls: [job(1), job(2)] });
    expect(document.querySelector(".pipeline-status")!.textContent).toBe("Searching, saving…");
    expect(screen.getByRole("button", { name: "Working…" })).toBeTruthy();
    // Everything in the control group, the panel's placed blocks included, is disabled.
    expect(screen.getByLabelText("Keyword").matches(":disabled")).toBe(true);
    expect(screen.getByRole("radio", { name: "URL mode" }).matches(":disabled")).toBe(true);
    expect(progressText()).toBe("Reading 2 job descriptions…");

    act(() => bridge.emit("seek-collection-progress", saved(1)));
    expect(progressText()).toBe("Processed 1 of 2 listings. 1 JDs available locally.");
    await act(async () => collect.resolve([saved(1), missingTitle(2)]));
    expect(progressText()).toBe("Processed 2 listings. 1 JDs available locally.");
    expect(alerts()).toEqual(["The JD is missing a job title. No job was saved."]);
    expect(screen.getByRole("button", { name: "View details" })).toBeTruthy();
    expect(onJobSaved).toHaveBeenCalledTimes(1);
    expect(onRevision).not.toHaveBeenCalled();
    expect(commands()).toEqual(["live_seek_query", "collect_seek_jobs"]);
    // Both subscriptions ended: an event now is not seen.
    act(() => bridge.emit("seek-collection-progress", saved(9)));
    expect(progressText()).toBe("Processed 2 listings. 1 JDs available locally.");
    expect(screen.queryByRole("button", { name: "Stop collection" })).toBeNull();
  });

  it("stops after the search when Stop collection is pressed during it, the focus kept through the run", async () => {
    onTestFinished(dropFocusWhenDisabled());
    const search = deferred();
    const { commands } = setup({ handler: (cmd) => (cmd === "live_seek_query" ? search.promise : null) });
    // By keyboard: "Search SEEK" is disabled for the run, "Stop collection" takes the focus.
    screen.getByRole("button", { name: "Search SEEK" }).focus();
    await press();
    expect(screen.getByRole("button", { name: "Searching…" })).toBeTruthy();
    const stop = screen.getByRole("button", { name: "Stop collection" }) as HTMLButtonElement;
    expect(document.activeElement).toBe(stop);
    await act(async () => fireEvent.click(stop));
    // It waits for its stop with the focus: unavailable, said so, and a press asks nothing more.
    expect(stop.textContent).toBe("Stopping…");
    expect(stop.getAttribute("aria-disabled")).toBe("true");
    expect(stop.disabled).toBe(false);
    expect(document.activeElement).toBe(stop);
    await act(async () => fireEvent.click(stop));
    expect(screen.getByText(/^Stopping… Waiting/).textContent).toBe(
      "Stopping… Waiting for the current request to finish. Completed JDs and Reviews remain saved.",
    );
    await act(async () => search.resolve(cards(1)));
    expect(commands()).toEqual(["live_seek_query", "cancel_collection"]);
    expect(progressText()).toBe("Collection stopped. Completed JDs remain saved.");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Search SEEK" }));
  });

  it.each([["Enter"], [" "]])(
    "starts one run by a double press of %j on Search SEEK; Stop collection stops at the first press after it",
    async (name) => {
      onTestFinished(dropFocusWhenDisabled());
      // The page reads every press long after it was made, as a busy page does.
      vi.useFakeTimers({ toFake: ["performance"] });
      onTestFinished(() => void vi.useRealTimers());
      const search = deferred();
      const { commands } = setup({ handler: (cmd) => (cmd === "live_seek_query" ? search.promise : null) });
      screen.getByRole("button", { name: "Search SEEK" }).focus();
      madeAt = 5_000;
      await key(name);
      const stop = screen.getByRole("button", { name: "Stop collection" });
      expect(focused()).toBe(stop);
      // The second half of a double press, and the key held long after: the run goes on.
      vi.advanceTimersByTime(800);
      madeAt += 80;
      await key(name);
      madeAt += DOUBLE_PRESS_MS;
      await key(name, true);
      expect(stop.textContent).toBe("Stop collection");
      expect(commands()).toEqual(["live_seek_query"]);

      await key(name);
      expect(stop.textContent).toBe("Stopping…");
      await act(async () => search.resolve(cards(1)));
      expect(commands()).toEqual(["live_seek_query", "cancel_collection"]);
      expect(progressText()).toBe("Collection stopped. Completed JDs remain saved.");
      expect(focused()).toBe(screen.getByRole("button", { name: "Search SEEK" }));
    },
  );

  it("stops at a pointer press on Stop collection, however soon", async () => {
    vi.useFakeTimers({ toFake: ["performance"] });
    onTestFinished(() => void vi.useRealTimers());
    const { commands } = setup({ handler: (cmd) => (cmd === "live_seek_query" ? deferred().promise : null) });
    screen.getByRole("button", { name: "Search SEEK" }).focus();
    await key("Enter");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Stop collection" })));
    expect(commands()).toEqual(["live_seek_query", "cancel_collection"]);
  });

  it("ends with the stop text after an access challenge", async () => {
    const challenge: DetailProgress = {
      url: job(1),
      outcome: { kind: "notSaved", outcome: { kind: "accessChallenge" } },
      error: null,
      diagnostics: null,
    };
    setup({ handler: (cmd) => (cmd === "live_seek_query" ? cards(1) : [challenge]) });
    await press();
    await settle();
    expect(progressText()).toBe("Collection stopped. Completed JDs remain saved.");
    expect(alerts()).toEqual(["SEEK presented an access challenge. Collection stopped."]);
  });

  it.each([
    ["emptyResults", null, "No jobs matched this search."],
    ["selectorMismatch", "QEP could not recognize the search result layout. It may need an update.", null],
    ["accessChallenge", "SEEK presented an access challenge. QEP stopped without attempting to bypass it.", null],
    [
      "authenticationRequired",
      "SEEK requires authentication for this page. QEP does not collect or automate account credentials.",
      null,
    ],
  ])("shows the outcome %s without collecting", async (kind, alert, plain) => {
    const { commands } = setup({
      handler: (cmd) => (cmd === "live_seek_query" ? { outcome: { kind }, diagnostics: null } : null),
    });
    await press();
    await settle();
    expect(commands()).toEqual(["live_seek_query"]);
    expect(alerts()).toEqual(alert ? [alert] : []);
    expect(document.querySelector(".outcome-message")?.textContent ?? null).toBe(plain);
    fireEvent.click(screen.getByRole("button", { name: "View details" }));
    expect(screen.getByText(`Search outcome: ${kind}`)).toBeTruthy();
    expect(progressText()).toBe("");
  });
});

describe("a run with automatic review", () => {
  it.each([
    [7, 7],
    [50, 20],
  ])("with %i credits sends maxCredits %i and follows the pipeline", async (balance, maxCredits) => {
    const scan = deferred();
    const { bridge, onRevision } = setup({
      handler: (cmd) => (cmd === "live_seek_query" ? cards(1, 2) : cmd === "collect_and_scan" ? scan.promise : null),
      panel: { ready: true, maxCredits: balance },
      autoReview: true,
    });
    await press();
    expect(bridge.calls.find((c) => c.cmd === "collect_and_scan")!.args).toEqual({
      credential: "secret",
      maxCredits,
      urls: [job(1), job(2)],
      evidenceId: 7,
      language: "zh-TW",
    });
    expect(screen.getByText("Searching, saving and scanning…")).toBeTruthy();
    act(() => bridge.emit("seek-collection-progress", saved(1)));
    const counts = { queued: 1, running: 1, reserved: 1, completed: 0, reused: 0, failed: 0 };
    act(() => bridge.emit("scan-pipeline-progress", counts));
    expect(progressText()).toBe(
      "JDs available: 1 · Queued: 1 · Comparing: 1 · Reserved locally: 1 · Saved: 0 · Reused: 0 · Failed: 0",
    );
    expect(onRevision).not.toHaveBeenCalled();
    act(() => bridge.emit("scan-pipeline-progress", { ...counts, completed: 1 }));
    act(() => bridge.emit("scan-pipeline-progress", { ...counts, completed: 1 }));
    act(() => bridge.emit("scan-pipeline-progress", { ...counts, completed: 1, reused: 1 }));
    expect(onRevision).toHaveBeenCalledTimes(2);
    await act(async () => scan.resolve({ ...counts, completed: 2, error: "Credit budget used." }));
    expect(onRevision).toHaveBeenCalledTimes(3);
    expect(progressText()).toBe(
      "Scanning stopped. Completed JDs and Reviews remain saved. Check the Scan error or balance before retrying.",
    );
  });
});

describe("the focus at the end of a run with automatic review", () => {
  // The run raised the revision: the panel reads its balance again and is not ready until it lands.
  it.each([
    ["goes back to Search SEEK once the balance lets it be pressed", true, "Search SEEK"],
    ["goes to what says why Search SEEK stays disabled", false, "why"],
  ])("%s", async (_case, readyAfter, expected) => {
    onTestFinished(dropFocusWhenDisabled());
    const scan = deferred();
    const { panelReports } = setup({
      handler: (cmd) => (cmd === "live_seek_query" ? cards(1) : cmd === "collect_and_scan" ? scan.promise : null),
      autoReview: true,
    });
    const search = screen.getByRole("button", { name: "Search SEEK" });
    search.focus();
    await key("Enter");
    expect(focused()).toBe(screen.getByRole("button", { name: "Stop collection" }));
    // The panel says what the run's last rise did only once it has drawn it: after the run's end.
    await act(async () => scan.resolve({ queued: 0, running: 0, reserved: 0, completed: 1, reused: 0, failed: 0 }));
    expect(screen.queryByRole("button", { name: "Stop collection" })).toBeNull();
    expect(focused()).toBe(document.body);
    panelReports(false, true);
    expect(focused()).toBe(document.body);

    panelReports(readyAfter, false);
    const why = search.parentElement!;
    expect(focused()).toBe(expected === "why" ? why : search);
    if (expected === "why") expect(why.getAttribute("data-tip")).toMatch(/^Auto review is not ready\./);
  });
});

describe("a failed run", () => {
  it("puts a core field error under its field without diagnostics", async () => {
    const { commands } = setup({
      handler: (cmd) => {
        if (cmd === "live_seek_query") throw "keyword: Enter a keyword.";
        if (cmd === "browser_readiness") return READINESS;
        return null;
      },
    });
    await press();
    await settle();
    expect(document.getElementById("search-keyword-error")!.textContent).toBe("Enter a keyword.");
    expect(alerts()).toEqual(["Enter a keyword."]);
    expect(screen.queryByText("Collection diagnostics")).toBeNull();
    expect(commands()).toEqual(["live_seek_query", "browser_readiness"]);
  });

  it("shows the JSON form's message, its page facts and the tool versions", async () => {
    const diagnostics = {
      engine: "chromium",
      helperPath: null,
      configuredUserAgent: null,
      requestedUrl: job(1),
      finalUrl: null,
      status: null,
      title: null,
      stage: "collect",
      matchedSignal: null,
      requestHeaders: {},
      bodyExcerpt: null,
      errorMessage: null,
    };
    setup({
      handler: (cmd) => {
        if (cmd === "live_seek_query") return cards(1);
        if (cmd === "collect_seek_jobs")
          throw JSON.stringify({ message: "Browser navigation timed out after 15 seconds.", diagnostics });
        if (cmd === "browser_readiness") return READINESS;
        return null;
      },
    });
    await press();
    await settle();
    expect(alerts()).toEqual(["Browser navigation timed out after 15 seconds."]);
    const section = screen.getByText("Collection diagnostics").closest("details")!;
    expect(section.textContent).toContain("Browser navigation exceeded 15 seconds. Retry the collection.");
    expect(section.textContent).toContain("Node.js: 24.1.0. Chromium: missing. Browser dependency: 1.4.0.");
    fireEvent.click(screen.getByRole("button", { name: "View details" }));
    expect(screen.getByText("Stage: collect")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Stop collection" })).toBeNull();
    expect(progressText()).toBe("Reading 1 job descriptions…");
  });
});
