import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, onTestFinished, vi } from "vitest";
import type { JobScanProfile, ProfilesState } from "../records";
import { dropFocusWhenDisabled } from "../test/dropFocus";
import { type Handler, installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { ProfilesPanel } from "./ProfilesPanel";

afterEach(() => {
  cleanup();
  removeFakeBridge();
  vi.restoreAllMocks();
});

const profile = (id: number, over: Partial<JobScanProfile> = {}): JobScanProfile => ({
  contentHash: `h${id}`,
  id,
  name: `Profile ${id}`,
  evidenceId: id * 10,
  cv: `CV ${id}`,
  supplemental: "",
  language: "en",
  archived: false,
  ...over,
});

// A small profile store behind the fake bridge.
function store(initial: ProfilesState, extra: Handler = () => undefined) {
  let state = structuredClone(initial);
  return installFakeBridge((cmd, args) => {
    const answer = extra(cmd, args);
    if (answer !== undefined) return answer;
    if (cmd === "job_scan_profiles") return structuredClone(state);
    if (cmd === "select_job_scan_profile") {
      state.selectedId = args.id as number;
      return null;
    }
    if (cmd === "archive_job_scan_profile") {
      const target = state.profiles.find((p) => p.id === args.id)!;
      target.archived = args.archived as boolean;
      if (target.archived && state.selectedId === target.id) state.selectedId = null;
      return null;
    }
    if (cmd === "save_job_scan_profile") {
      const input = args.input as Pick<JobScanProfile, "name" | "cv" | "supplemental" | "language">;
      const id = (args.id as number | null) ?? Math.max(0, ...state.profiles.map((p) => p.id)) + 1;
      state = { ...state, profiles: [...state.profiles.filter((p) => p.id !== id), profile(id, input)] };
      return profile(id, input);
    }
    throw `unexpected ${cmd}`;
  });
}

const settle = () => act(async () => {});
const cards = () => screen.queryAllByRole("article");
const card = (name: string) => within(cards().find((c) => c.querySelector("h3")!.textContent === name)!);

describe("ProfilesPanel", () => {
  it("lists profiles, marks the selection, reports it and selects another", async () => {
    const fake = store({ profiles: [profile(1), profile(2), profile(3, { archived: true })], selectedId: 1 });
    const onSelection = vi.fn();
    render(<ProfilesPanel onSelection={onSelection} />);
    expect(screen.getByRole("status").textContent).toBe("Opening local Profiles…");
    expect((screen.getByRole("button", { name: "Add" }) as HTMLButtonElement).disabled).toBe(true);
    await settle();
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Job Scan Profiles");
    expect(onSelection).toHaveBeenLastCalledWith(profile(1));
    expect(cards()[0].classList.contains("profile-card-selected")).toBe(true);
    expect(card("Profile 1").getByRole("img", { name: "Selected Profile" })).toBeTruthy();
    expect(
      card("Profile 1")
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["Edit", "Archive"]);
    expect(
      card("Profile 2")
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["Edit", "Archive", "Use Profile"]);
    expect(card("Profile 3").getByText("Archived")).toBeTruthy();
    expect(
      card("Profile 3")
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["Edit", "Restore"]);

    const use = card("Profile 2").getByRole("button", { name: "Use Profile" });
    act(() => use.focus());
    fireEvent.click(use);
    await settle();
    expect(fake.calls.filter((c) => c.cmd !== "job_scan_profiles")).toEqual([
      { cmd: "select_job_scan_profile", args: { id: 2 } },
    ]);
    expect(onSelection).toHaveBeenLastCalledWith(profile(2));
    expect(cards()[1].classList.contains("profile-card-selected")).toBe(true);
    // The used button went away: the focus stays on its card, on the button before it.
    expect(document.activeElement).toBe(card("Profile 2").getByRole("button", { name: "Archive" }));
  });

  it("reports an archived selection as none and restores it without selecting", async () => {
    const fake = store({ profiles: [profile(1, { archived: true })], selectedId: 1 });
    const onSelection = vi.fn();
    render(<ProfilesPanel onSelection={onSelection} />);
    await settle();
    expect(onSelection).toHaveBeenLastCalledWith(null);
    expect(cards()[0].classList.contains("profile-card-selected")).toBe(false);
    expect(screen.queryByRole("img", { name: "Selected Profile" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Restore" }));
    await settle();
    expect(fake.calls.find((c) => c.cmd === "archive_job_scan_profile")!.args).toEqual({ id: 1, archived: false });
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toContain("Archive");
  });

  it("shows the empty list and reports no selection", async () => {
    store({ profiles: [], selectedId: null });
    const onSelection = vi.fn();
    render(<ProfilesPanel onSelection={onSelection} />);
    await settle();
    expect(screen.getByText("Save a CV and supplemental information to get started.")).toBeTruthy();
    expect(onSelection).toHaveBeenCalledWith(null);
  });

  it("adds a profile with the browser's language, sending the values as typed, and refocuses the heading", async () => {
    vi.spyOn(navigator, "language", "get").mockReturnValue("zh-HK");
    const fake = store({ profiles: [], selectedId: null });
    render(<ProfilesPanel onSelection={() => {}} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    const heading = screen.getByRole("heading", { level: 2 });
    expect(heading.textContent).toBe("New Profile");
    expect(document.activeElement).toBe(heading);
    expect(screen.queryByRole("button", { name: "Add" })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Save Profile" }));
    expect(screen.getByRole("alert").textContent).toBe("Enter a Profile name of 1 to 128 characters.");
    fireEvent.change(screen.getByLabelText("Profile name"), { target: { value: "  Mine  " } });
    fireEvent.change(screen.getByLabelText("CV text"), { target: { value: "   " } });
    fireEvent.submit(screen.getByLabelText("Profile name").closest("form")!);
    expect(screen.getByRole("alert").textContent).toBe("Paste a CV of at most 256 KiB.");
    expect(fake.calls.some((c) => c.cmd === "save_job_scan_profile")).toBe(false);

    fireEvent.change(screen.getByLabelText("CV text"), { target: { value: " My CV \n" } });
    fireEvent.change(screen.getByLabelText("Supplemental information"), { target: { value: "Extra" } });
    fireEvent.click(screen.getByRole("button", { name: "Save Profile" }));
    expect(screen.getByRole("button", { name: "Saving…" })).toBeTruthy();
    await settle();
    expect(fake.calls.find((c) => c.cmd === "save_job_scan_profile")!.args).toEqual({
      id: null,
      input: { name: "  Mine  ", cv: " My CV \n", supplemental: "Extra", language: "zh-TW" },
    });
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Job Scan Profiles");
    expect(document.activeElement).toBe(screen.getByRole("heading", { level: 2 }));
    expect(cards().map((c) => c.querySelector("h3")!.textContent)).toEqual(["  Mine  "]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("edits a profile keeping its language and keeps the form open when the core refuses", async () => {
    vi.spyOn(navigator, "language", "get").mockReturnValue("en-AU");
    let refuse = true;
    const fake = store({ profiles: [profile(4, { language: "zh-TW", supplemental: "S" })], selectedId: 4 }, (cmd) => {
      if (cmd === "save_job_scan_profile" && refuse) throw "Profile no longer exists.";
      return undefined;
    });
    render(<ProfilesPanel onSelection={() => {}} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Edit Profile");
    expect((screen.getByLabelText("Profile name") as HTMLInputElement).value).toBe("Profile 4");
    expect((screen.getByLabelText("CV text") as HTMLTextAreaElement).rows).toBe(8);
    expect((screen.getByLabelText("Supplemental information") as HTMLTextAreaElement).value).toBe("S");
    fireEvent.change(screen.getByLabelText("Profile name"), { target: { value: "Renamed" } });
    fireEvent.click(screen.getByRole("button", { name: "Save Profile" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Profile no longer exists.");
    expect((screen.getByLabelText("Profile name") as HTMLInputElement).value).toBe("Renamed");
    refuse = false;
    fireEvent.click(screen.getByRole("button", { name: "Save Profile" }));
    await settle();
    expect(fake.calls.filter((c) => c.cmd === "save_job_scan_profile").at(-1)!.args).toEqual({
      id: 4,
      input: { name: "Renamed", cv: "CV 4", supplemental: "S", language: "zh-TW" },
    });
    expect(screen.getByRole("heading", { level: 3 }).textContent).toBe("Renamed");
  });

  it("cancels editing without sending and clears the error", async () => {
    const fake = store({ profiles: [profile(1)], selectedId: 1 });
    render(<ProfilesPanel onSelection={() => {}} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    fireEvent.change(screen.getByLabelText("Profile name"), { target: { value: " " } });
    fireEvent.click(screen.getByRole("button", { name: "Save Profile" }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel edit" }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Job Scan Profiles");
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    expect((screen.getByLabelText("Profile name") as HTMLInputElement).value).toBe("");
    expect(screen.getByRole("button", { name: "Cancel" })).toBeTruthy();
    expect(new Set(fake.calls.map((c) => c.cmd))).toEqual(new Set(["job_scan_profiles"]));
  });

  it("shows a failed first load with a retry, then the fallback for a non-text change failure", async () => {
    let fail: unknown = "Could not open the database.";
    store({ profiles: [profile(1), profile(2)], selectedId: 1 }, (cmd) => {
      if (cmd === "job_scan_profiles" && fail !== null) throw fail;
      if (cmd === "select_job_scan_profile") throw { code: 1 };
      return undefined;
    });
    render(<ProfilesPanel onSelection={() => {}} />);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Could not load local Profiles. Try again.");
    expect(screen.queryByRole("status")).toBeNull();
    expect((screen.getByRole("button", { name: "Add" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Retry loading Profiles" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Could not open the database.");
    fail = null;
    fireEvent.click(screen.getByRole("button", { name: "Retry loading Profiles" }));
    await settle();
    expect(screen.queryByRole("button", { name: "Retry loading Profiles" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Use Profile" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Could not update local Profiles. Try again.");
    expect(cards()).toHaveLength(2);
  });

  describe("by keyboard", () => {
    // Holds the answers of `held` until the returned function lets the next one go.
    function hold(held: string) {
      const bridge = window.__QEP_BRIDGE__!;
      const inner = bridge.invoke.bind(bridge);
      const gates: (() => void)[] = [];
      bridge.invoke = (cmd, args) =>
        cmd === held ? new Promise<void>((go) => gates.push(go)).then(() => inner(cmd, args)) : inner(cmd, args);
      return () => act(async () => gates.shift()!());
    }
    // Enter on a focused button (a form's submit button submits it).
    const press = async (button: HTMLElement) => {
      act(() => button.focus());
      fireEvent.click(button);
      await settle();
    };
    // The focused button waits for its change: unavailable and said so, but not disabled.
    const expectWaiting = (name: string) => {
      const waiting = document.activeElement as HTMLButtonElement;
      expect(waiting.textContent).toBe(name);
      expect(waiting.getAttribute("aria-disabled")).toBe("true");
      expect(waiting.disabled).toBe(false);
    };

    it("keeps the focus on the retry button while its load runs, then on the heading once loaded", async () => {
      onTestFinished(dropFocusWhenDisabled());
      let fail = true;
      store({ profiles: [profile(1)], selectedId: 1 }, (cmd) => {
        if (cmd === "job_scan_profiles" && fail) throw "Could not open the database.";
        return undefined;
      });
      render(<ProfilesPanel onSelection={() => {}} />);
      await settle();
      const release = hold("job_scan_profiles");
      const retry = () => screen.getByRole("button", { name: "Retry loading Profiles" });
      await press(retry());
      expectWaiting("Retry loading Profiles");
      expect(screen.getByRole("status").textContent).toBe("Opening local Profiles…");
      await release();
      expect(document.activeElement).toBe(retry());
      expect(retry().getAttribute("aria-disabled")).toBeNull();
      fail = false;
      await press(retry());
      expectWaiting("Retry loading Profiles");
      await release();
      expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Job Scan Profiles" }));
    });

    it("keeps it on Use Profile while it runs, the other buttons disabled, then on its card", async () => {
      onTestFinished(dropFocusWhenDisabled());
      store({ profiles: [profile(1), profile(2)], selectedId: 1 });
      render(<ProfilesPanel onSelection={() => {}} />);
      await settle();
      const release = hold("select_job_scan_profile");
      await press(card("Profile 2").getByRole("button", { name: "Use Profile" }));
      expectWaiting("Use Profile");
      for (const other of screen.getAllByRole("button").filter((b) => b !== document.activeElement)) {
        expect((other as HTMLButtonElement).disabled).toBe(true);
      }
      await release();
      // Gone once used: the button before it on its card.
      expect(document.activeElement).toBe(card("Profile 2").getByRole("button", { name: "Archive" }));
    });

    it("hands it from the name field to Save Profile while the form is sent, and keeps it there on a refusal", async () => {
      onTestFinished(dropFocusWhenDisabled());
      store({ profiles: [profile(1)], selectedId: 1 }, (cmd) => {
        if (cmd === "save_job_scan_profile") throw "Profile no longer exists.";
        return undefined;
      });
      render(<ProfilesPanel onSelection={() => {}} />);
      await settle();
      fireEvent.click(screen.getByRole("button", { name: "Edit" }));
      const release = hold("save_job_scan_profile");
      const name = screen.getByLabelText("Profile name");
      act(() => name.focus());
      // Enter in the name field.
      fireEvent.submit(name.closest("form")!);
      await settle();
      expect((name as HTMLInputElement).disabled).toBe(true);
      expectWaiting("Saving…");
      await release();
      expect(screen.getByRole("alert").textContent).toBe("Profile no longer exists.");
      expect(document.activeElement).toBe(screen.getByRole("button", { name: "Save Profile" }));
    });
  });
});
