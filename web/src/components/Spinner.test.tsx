import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { STEP_MS, Spinner } from "./Spinner";

// The engine's view of what is in view, told by the test: every observer sees every element it
// observes, and `show` reports whether an element is in view.
const observers = new Set<{ callback: IntersectionObserverCallback; targets: Set<Element> }>();
class FakeIntersectionObserver {
  private readonly entry: { callback: IntersectionObserverCallback; targets: Set<Element> };
  constructor(callback: IntersectionObserverCallback) {
    this.entry = { callback, targets: new Set() };
    observers.add(this.entry);
  }
  observe(target: Element) {
    this.entry.targets.add(target);
  }
  unobserve(target: Element) {
    this.entry.targets.delete(target);
  }
  disconnect() {
    observers.delete(this.entry);
  }
}
const show = (target: Element, inView: boolean) =>
  act(() => {
    for (const { callback, targets } of observers) {
      if (targets.has(target)) {
        callback([{ target, isIntersecting: inView } as IntersectionObserverEntry], {} as IntersectionObserver);
      }
    }
  });

// Reduced motion as the system sets it, and its changes.
let reduced = false;
const motionListeners = new Set<() => void>();
const setReduced = (value: boolean) =>
  act(() => {
    reduced = value;
    for (const listener of motionListeners) listener();
  });

const angle = (spinner: Element) => (spinner as HTMLElement).style.transform;
const spinnerIn = (container: HTMLElement) => container.querySelector(".tw\\:loading-spinner")!;

beforeEach(() => {
  vi.useFakeTimers();
  reduced = false;
  vi.stubGlobal("IntersectionObserver", FakeIntersectionObserver);
  vi.stubGlobal("matchMedia", (query: string) => ({
    get matches() {
      return query === "(prefers-reduced-motion: reduce)" && reduced;
    },
    addEventListener: (_: string, listener: () => void) => motionListeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => motionListeners.delete(listener),
  }));
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
  observers.clear();
  motionListeners.clear();
});

describe("Spinner", () => {
  it("turns an eighth a step while in view, from one timer for every spinner, and none out of view", async () => {
    const { container } = render(
      <>
        <Spinner size="xs" />
        <Spinner size="sm" />
      </>,
    );
    const [first, second] = container.querySelectorAll(".tw\\:loading-spinner");
    expect(vi.getTimerCount()).toBe(0);
    show(first, true);
    show(second, true);
    expect(vi.getTimerCount()).toBe(1);
    const before = [angle(first), angle(second)];
    await act(async () => vi.advanceTimersByTime(STEP_MS));
    expect(angle(first)).not.toBe(before[0]);
    expect(angle(second)).toBe(angle(first));
    await act(async () => vi.advanceTimersByTime(STEP_MS * 7));
    expect(angle(first)).toBe(before[0]);
    // Out of view (a hidden page, scrolled away) it stands still; with none in view no timer runs.
    show(first, false);
    await act(async () => vi.advanceTimersByTime(STEP_MS));
    expect(angle(first)).toBe(before[0]);
    expect(angle(second)).not.toBe(before[1]);
    show(second, false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("leaves no timer once the last spinner goes", () => {
    const { container, rerender } = render(<Spinner size="xs" />);
    show(spinnerIn(container), true);
    expect(vi.getTimerCount()).toBe(1);
    rerender(<></>);
    expect(vi.getTimerCount()).toBe(0);
    expect(observers.size).toBe(0);
    expect(motionListeners.size).toBe(0);
  });

  it("stands still with reduced motion, set before or while it shows", async () => {
    reduced = true;
    const { container } = render(<Spinner size="xs" />);
    const spinner = spinnerIn(container);
    show(spinner, true);
    expect(vi.getTimerCount()).toBe(0);
    setReduced(false);
    expect(vi.getTimerCount()).toBe(1);
    await act(async () => vi.advanceTimersByTime(STEP_MS));
    const at = angle(spinner);
    setReduced(true);
    expect(vi.getTimerCount()).toBe(0);
    await act(async () => vi.advanceTimersByTime(STEP_MS * 3));
    expect(angle(spinner)).toBe(at);
  });

  it("stops at its next step when reduced motion comes before the engine tells of it", async () => {
    // WebKit tells the page of the change only at its next frame.
    const { container } = render(<Spinner size="xs" />);
    const spinner = spinnerIn(container);
    show(spinner, true);
    await act(async () => vi.advanceTimersByTime(STEP_MS));
    const at = angle(spinner);
    reduced = true;
    await act(async () => vi.advanceTimersByTime(STEP_MS));
    expect(angle(spinner)).toBe(at);
    expect(vi.getTimerCount()).toBe(0);
  });
});
