import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../test/deferred";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { ApiServerStatus } from "./ApiServerStatus";
import { ATTENTION_MS } from "./useAttention";

const indicator = () => screen.getByRole("img");

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  removeFakeBridge();
  vi.useRealTimers();
});

describe("ApiServerStatus", () => {
  it("checks at once, then 30 seconds after each answer, and keeps polling when online", async () => {
    const fake = installFakeBridge(() => ({ reachable: true, url: "https://api.example/healthz", message: "ok" }));
    render(<ApiServerStatus />);
    expect(indicator().getAttribute("aria-label")).toBe("Checking API server connection via /healthz…");
    await act(async () => {});
    expect(indicator().getAttribute("aria-label")).toBe("API server connected");
    expect(indicator().tabIndex).toBe(0);
    // StrictMode mounts twice, and each mount checks once.
    const atStart = fake.calls.length;
    await act(async () => vi.advanceTimersByTime(29_999));
    expect(fake.calls).toHaveLength(atStart);
    await act(async () => vi.advanceTimersByTime(1));
    expect(fake.calls).toHaveLength(atStart + 1);
    expect(fake.calls[0]).toEqual({ cmd: "api_server_health", args: {} });
  });

  it("never overlaps checks: a slow answer delays the next one", async () => {
    const slow = deferred<unknown>();
    const fake = installFakeBridge(() => slow.promise);
    render(<ApiServerStatus />);
    const atStart = fake.calls.length;
    await act(async () => vi.advanceTimersByTime(90_000));
    expect(fake.calls).toHaveLength(atStart);
    await act(async () => slow.resolve({ reachable: false, url: null, message: "Down." }));
    expect(indicator().getAttribute("aria-label")).toBe(
      "API connection status unavailable. Down. Retrying every 30 seconds.",
    );
    await act(async () => vi.advanceTimersByTime(30_000));
    expect(fake.calls).toHaveLength(atStart + 1);
  });

  it("shows failures and outdated answers as unreachable without an address", async () => {
    let answer: () => unknown = () => ({ url: "https://api.example/healthz", message: "old" });
    installFakeBridge(() => answer());
    render(<ApiServerStatus />);
    await act(async () => {});
    expect(indicator().getAttribute("aria-label")).toBe(
      "API connection status unavailable. Desktop health check unavailable: Native health check uses an outdated response format. Restart QEP Desktop to load native changes. Retrying every 30 seconds.",
    );
    answer = () => {
      throw "Command api_server_health not found";
    };
    await act(async () => vi.advanceTimersByTime(30_000));
    expect(indicator().getAttribute("aria-label")).toBe(
      "API connection status unavailable. Desktop health check unavailable: Command api_server_health not found. Restart QEP Desktop to load native changes. Retrying every 30 seconds.",
    );
  });

  it("drops an answer that arrives after removal and schedules nothing", async () => {
    const slow = deferred<unknown>();
    const fake = installFakeBridge(() => slow.promise);
    const view = render(<ApiServerStatus />);
    const atStart = fake.calls.length;
    view.unmount();
    await act(async () => slow.resolve({ reachable: true, url: null, message: "" }));
    await act(async () => vi.advanceTimersByTime(120_000));
    expect(fake.calls).toHaveLength(atStart);
  });

  it("pulses offline while someone is at the window, and rests when it is left alone or loses the focus", async () => {
    installFakeBridge(() => ({ reachable: false, url: null, message: "Down." }));
    const focused = vi.spyOn(document, "hasFocus").mockReturnValue(true);
    render(<ApiServerStatus />);
    await act(async () => {});
    const resting = () => indicator().querySelector(".api-status-pulse")?.hasAttribute("data-resting");
    // A new state catches the eye for a while, then the window rests until it is used.
    expect(resting()).toBe(false);
    await act(async () => vi.advanceTimersByTime(ATTENTION_MS));
    expect(resting()).toBe(true);
    act(() => window.dispatchEvent(new Event("pointermove")));
    expect(resting()).toBe(false);
    await act(async () => vi.advanceTimersByTime(ATTENTION_MS - 1_000));
    act(() => window.dispatchEvent(new Event("keydown")));
    await act(async () => vi.advanceTimersByTime(ATTENTION_MS - 1_000));
    expect(resting()).toBe(false);
    // The same answer again is no news.
    await act(async () => vi.advanceTimersByTime(2_000));
    expect(resting()).toBe(true);
    focused.mockReturnValue(false);
    act(() => window.dispatchEvent(new Event("pointermove")));
    expect(resting()).toBe(true);
    focused.mockRestore();
  });
});
