// Where the keyboard's focus goes in the credits block (drawn by the Job Scan panel into the search
// card): a button waits for its work with the focus, and one that goes away hands it on.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { deferred } from "../test/deferred";
import { dropFocusWhenDisabled } from "../test/dropFocus";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { panelProps } from "../test/scanRecords";
import { JobScanPanel } from "./JobScanPanel";

type Held = ReturnType<typeof deferred<unknown>>;

// The commands that the tests hold: each call waits for the test to answer it.
let held: Record<"job_scan_usage" | "recover_pending_job_scans", Held[]>;
let stopDropping: () => void;

beforeEach(() => {
  held = { job_scan_usage: [], recover_pending_job_scans: [] };
  installFakeBridge((cmd) => {
    if (cmd === "job_scan_usage" || cmd === "recover_pending_job_scans") {
      const answer = deferred<unknown>();
      held[cmd].push(answer);
      return answer.promise;
    }
    const answers: Record<string, unknown> = {
      pending_job_scans: [],
      ai_transfer_consent: true,
      saved_job_reviews: [],
      job_scan_quota: { remaining: 5, reserved: 0 },
    };
    if (!(cmd in answers)) throw `unexpected ${cmd}`;
    return answers[cmd];
  });
  stopDropping = dropFocusWhenDisabled();
});
afterEach(() => {
  stopDropping();
  cleanup();
  removeFakeBridge();
  document.body.innerHTML = "";
});

async function renderBlock() {
  const controls = document.createElement("div");
  document.body.append(controls);
  render(<JobScanPanel {...panelProps({ controlsTarget: controls })} />);
  await act(async () => {});
}

const button = (name: string) => screen.getByRole("button", { name });
// Enter on a focused button.
async function press(name: string) {
  button(name).focus();
  fireEvent.click(button(name));
  await act(async () => {});
}
const answer = (cmd: keyof typeof held, value: unknown) =>
  act(async () => {
    const call = held[cmd].shift()!;
    if (value instanceof Error) call.reject(value);
    else call.resolve(value);
  });

// The focused button waits for its work: unavailable and said so, but not disabled, so the engine
// leaves the focus on it; a press meanwhile asks for nothing.
function expectWaiting(name: string) {
  const waiting = button(name) as HTMLButtonElement;
  expect(document.activeElement).toBe(waiting);
  expect(waiting.getAttribute("aria-disabled")).toBe("true");
  expect(waiting.disabled).toBe(false);
  const asked = Object.values(held).flat().length;
  fireEvent.click(waiting);
  expect(Object.values(held).flat().length).toBe(asked);
}

const FAILS = new Error("unavailable");
const usagePage = (id: string, nextCursor: string | null) => ({
  balance: { remaining: 5, reserved: 0, purchased: 10, bonus: 0 },
  items: [{ time: "2026-12-01T10:00:00Z", operationId: id, status: "succeeded", consumed: 1, grantType: "purchase" }],
  nextCursor,
});

describe("CreditsBlock by keyboard", () => {
  // Each step presses a button and then answers its usage load (none for "Close usage").
  it.each([
    ["View usage", "View usage", [["View usage", usagePage("op-1", null)]]],
    [
      "Retry usage, answered",
      "Credit usage",
      [
        ["View usage", FAILS],
        ["Retry usage", usagePage("op-1", null)],
      ],
    ],
    [
      "Retry usage, failing again",
      "Retry usage",
      [
        ["View usage", FAILS],
        ["Retry usage", FAILS],
      ],
    ],
    [
      "Load older usage, with more",
      "Load older usage",
      [
        ["View usage", usagePage("op-1", "c1")],
        ["Load older usage", usagePage("op-2", "c2")],
      ],
    ],
    [
      "Load older usage, the last page",
      "Close usage",
      [
        ["View usage", usagePage("op-1", "c1")],
        ["Load older usage", usagePage("op-2", null)],
      ],
    ],
    [
      "Close usage",
      "View usage",
      [
        ["View usage", usagePage("op-1", null)],
        ["Close usage", undefined],
      ],
    ],
  ] as [string, string, [string, unknown][]][])("after %s the focus is on %s", async (_name, expected, steps) => {
    await renderBlock();
    for (const [name, value] of steps) {
      await press(name);
      if (value === undefined) continue;
      expectWaiting(name);
      await answer("job_scan_usage", value);
    }
    const target = expected === "Credit usage" ? screen.getByRole("heading", { name: expected }) : button(expected);
    expect(document.activeElement).toBe(target);
  });

  it("keeps the focus on Recover pending results while the recovery runs, and after", async () => {
    await renderBlock();
    await press("Recover pending results");
    expectWaiting("Recover pending results");
    await answer("recover_pending_job_scans", 0);
    expect(document.activeElement).toBe(button("Recover pending results"));
    expect(button("Recover pending results").getAttribute("aria-disabled")).toBeNull();
  });

  it("hands the focus on when Refresh balance goes away as an action starts by pointer elsewhere", async () => {
    await renderBlock();
    button("Refresh balance").focus();
    // A pointer press that leaves the focus where it was (as WebKit's on macOS does).
    act(() => button("Recover pending results").click());
    expect(screen.queryByRole("button", { name: "Refresh balance" })).toBeNull();
    // To the button that waits, the nearest one that can take it.
    expectWaiting("Recover pending results");
    await answer("recover_pending_job_scans", 0);
    expect(document.activeElement).toBe(button("Recover pending results"));
  });

  it("leaves the focus where the user took it while the work ran", async () => {
    await renderBlock();
    await press("Recover pending results");
    button("View usage").focus();
    await answer("recover_pending_job_scans", 0);
    expect(document.activeElement).toBe(button("View usage"));
  });
});
