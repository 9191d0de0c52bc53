import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { App } from "./App";
import { installFakeBridge, removeFakeBridge } from "./test/fakeBridge";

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
    fireEvent.click(within(document.getElementById("workspace-settings")!).getByRole("button", { name: "Saved jobs" }));
    expect(current()).toEqual(["Settings"]);
    expect(shown()).toEqual(["workspace-search"]);
    fireEvent.click(screen.getByRole("button", { name: "Back to Settings" }));
    expect(shown()).toEqual(["workspace-settings"]);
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
