import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../test/deferred";
import { dropFocusWhenDisabled } from "../test/dropFocus";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { LocalStoragePanel } from "./LocalStoragePanel";

afterEach(() => {
  cleanup();
  removeFakeBridge();
});

const settle = () => act(async () => {});
const statuses = () => screen.queryAllByRole("status").map((s) => s.textContent);
const alerts = () => screen.queryAllByRole("alert").map((s) => s.textContent);
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("LocalStoragePanel", () => {
  it("measures each time it becomes active, shows progress, the size and the warning", async () => {
    let pending = deferred<unknown>();
    const fake = installFakeBridge(() => pending.promise);
    const { rerender } = render(<LocalStoragePanel active={false} onCleaned={() => {}} />);
    expect(fake.calls).toHaveLength(0);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("QEP local storage usage");
    rerender(<LocalStoragePanel active={true} onCleaned={() => {}} />);
    expect(statuses()).toEqual(["Updating local storage…"]);
    expect(button("Refresh storage usage").disabled).toBe(true);
    expect(button("Clear scan results").disabled).toBe(true);
    await act(async () => pending.resolve({ bytes: 1_234_567, warning: true }));
    expect(statuses()).toEqual([]);
    expect(screen.getByText("1.23 MB").tagName).toBe("STRONG");
    expect(alerts()).toEqual([
      "QEP data exceeds 1 GB. Consider clearing unneeded results; scanning remains available.",
    ]);

    rerender(<LocalStoragePanel active={true} onCleaned={() => {}} />);
    expect(fake.calls).toHaveLength(1);
    rerender(<LocalStoragePanel active={false} onCleaned={() => {}} />);
    pending = deferred<unknown>();
    rerender(<LocalStoragePanel active={true} onCleaned={() => {}} />);
    expect(fake.calls).toHaveLength(2);
    await act(async () => pending.resolve({ bytes: 5_000_000_000, warning: false }));
    expect(screen.getByText("5.00 GB")).toBeTruthy();
    expect(alerts()).toEqual([]);
    expect(fake.calls.every((c) => c.cmd === "local_storage_usage")).toBe(true);
  });

  it.each([
    ["a failure", () => Promise.reject("Could not measure QEP local storage. Check folder permissions and retry.")],
    ["a null answer", () => null],
    ["a non-numeric size", () => ({ bytes: "12", warning: false })],
  ])("clears the size after %s", async (_name, second) => {
    let answer: () => unknown = () => ({ bytes: 10, warning: false });
    installFakeBridge(() => answer());
    render(<LocalStoragePanel active={true} onCleaned={() => {}} />);
    await settle();
    expect(screen.getByText("10 bytes")).toBeTruthy();
    answer = second;
    fireEvent.click(button("Refresh storage usage"));
    await settle();
    expect(screen.queryByText("10 bytes")).toBeNull();
    expect(alerts()).toEqual(["Could not measure QEP local storage. Refresh to retry."]);
    expect(button("Refresh storage usage").disabled).toBe(false);
  });

  it("cleans up after confirmation, shows the notice and tells the owner", async () => {
    const onCleaned = vi.fn();
    const fake = installFakeBridge((cmd) =>
      cmd === "local_storage_usage"
        ? { bytes: 2_000, warning: false }
        : { removed: 0, usage: { bytes: 1_000, warning: false } },
    );
    render(<LocalStoragePanel active={true} onCleaned={onCleaned} />);
    await settle();
    fireEvent.click(button("Clear scan results"));
    expect(alerts()).toEqual([
      "Remove unprotected Reviews and their settled local operations? JDs, current Profiles, Favorite/Shortlist results and unresolved operations stay saved. This does not refund Job Scans.Confirm cleanupCancel cleanup",
    ]);
    fireEvent.click(button("Cancel cleanup"));
    expect(alerts()).toEqual([]);
    fireEvent.click(button("Clear scan results"));
    fireEvent.click(button("Confirm cleanup"));
    expect(alerts()).toEqual([]);
    await settle();
    expect(fake.calls.at(-1)).toEqual({ cmd: "cleanup_local_reviews", args: { reviewId: null } });
    expect(screen.getByText("1.00 KB")).toBeTruthy();
    expect(statuses()).toEqual(["Removed 0 Reviews. Disk usage has been measured again."]);
    expect(onCleaned).toHaveBeenCalledTimes(1);
    // The notice stays through a later measurement.
    fireEvent.click(button("Refresh storage usage"));
    await settle();
    expect(statuses()).toEqual(["Removed 0 Reviews. Disk usage has been measured again."]);
  });

  it.each([
    ["the core's text", "QEP is already collecting jobs. Wait for the current run to finish."],
    ["the fallback", new Error("boom")],
  ])("a failed clean-up keeps the size, shows %s and still tells the owner", async (_name, failure) => {
    const onCleaned = vi.fn();
    installFakeBridge((cmd) => {
      if (cmd === "local_storage_usage") return { bytes: 2_000, warning: false };
      throw failure;
    });
    render(<LocalStoragePanel active={true} onCleaned={onCleaned} />);
    await settle();
    fireEvent.click(button("Clear scan results"));
    fireEvent.click(button("Confirm cleanup"));
    await settle();
    expect(screen.getByText("2.00 KB")).toBeTruthy();
    expect(alerts()).toEqual([
      typeof failure === "string"
        ? failure
        : "Could not finish cleanup. Refresh usage and retry after active work finishes.",
    ]);
    expect(onCleaned).toHaveBeenCalledTimes(1);
  });

  describe("by keyboard", () => {
    let stopDropping: () => void;
    beforeEach(() => {
      stopDropping = dropFocusWhenDisabled();
    });
    afterEach(() => stopDropping());

    // Each press is an Enter on the focused button, which the engine drops once it is disabled or gone.
    // While the work runs, the button that waits for it holds the focus and the other is disabled.
    it.each([
      ["Refresh storage usage", "Refresh storage usage", ["Refresh storage usage"], "Clear scan results"],
      ["Confirm cleanup", "Clear scan results", ["Clear scan results", "Confirm cleanup"], "Refresh storage usage"],
      ["Cancel cleanup", "Clear scan results", ["Clear scan results", "Cancel cleanup"], null],
    ])("after %s the focus is on %s", async (_name, expected, presses, disabledMeanwhile) => {
      let answer = deferred<unknown>();
      installFakeBridge((cmd) =>
        cmd === "local_storage_usage"
          ? answer.promise
          : answer.promise.then(() => ({ removed: 1, usage: { bytes: 10, warning: false } })),
      );
      render(<LocalStoragePanel active={true} onCleaned={() => {}} />);
      await act(async () => answer.resolve({ bytes: 20, warning: false }));
      answer = deferred<unknown>();
      for (const name of presses) {
        button(name).focus();
        fireEvent.click(button(name));
        await settle();
      }
      expect(document.activeElement).toBe(button(expected));
      if (disabledMeanwhile !== null) {
        expect(button(expected).getAttribute("aria-disabled")).toBe("true");
        expect(button(disabledMeanwhile).disabled).toBe(true);
      }
      await act(async () => answer.resolve({ bytes: 30, warning: false }));
      expect(document.activeElement).toBe(button(expected));
      expect(button(expected).getAttribute("aria-disabled")).toBeNull();
    });

    it("leaves the focus where the user took it while the panel worked", async () => {
      const answer = deferred<unknown>();
      installFakeBridge(() => answer.promise);
      render(
        <>
          <LocalStoragePanel active={false} onCleaned={() => {}} />
          <button type="button">Elsewhere</button>
        </>,
      );
      button("Refresh storage usage").focus();
      fireEvent.click(button("Refresh storage usage"));
      await settle();
      button("Elsewhere").focus();
      await act(async () => answer.resolve({ bytes: 30, warning: false }));
      expect(document.activeElement).toBe(button("Elsewhere"));
    });
  });
});
