import { act, cleanup, createEvent, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dropFocusWhenDisabled } from "../test/dropFocus";
import { DOUBLE_PRESS_MS, useFocusReturn, useHandoverGuard, waitingButton } from "./focusReturn";

let stopDropping: () => void;
beforeEach(() => {
  stopDropping = dropFocusWhenDisabled();
});
afterEach(() => {
  stopDropping();
  cleanup();
});

// "Start" waits for its work; "Other" is gone and "Last" disabled while it runs. After a run
// "Start" is disabled for good unless `startStays`. "Start", and "Confirm" (which goes away as it
// starts the work), ask for the focus on the controls named in `order`.
function Block({ order, startStays = true }: { order: string[]; startStays?: boolean }) {
  const [working, setWorking] = useState(false);
  const [runs, setRuns] = useState(0);
  const [confirmed, setConfirmed] = useState(false);
  const controls = useRef(new Map<string, HTMLElement | null>());
  const keep = (name: string) => (element: HTMLElement | null) => void controls.current.set(name, element);
  const focusBack = useFocusReturn(!working);
  const targets = () => order.map((name) => controls.current.get(name));
  return (
    <div>
      <h2 ref={keep("Heading")} tabIndex={-1}>
        Heading
      </h2>
      <button
        ref={keep("Start")}
        {...waitingButton(working, !startStays && runs > 0, () => {
          focusBack(targets);
          setWorking(true);
        })}
      >
        Start
      </button>
      {!working && <button ref={keep("Other")}>Other</button>}
      <button ref={keep("Last")} disabled={working}>
        Last
      </button>
      {!confirmed && (
        <button
          onClick={() => {
            focusBack(targets);
            setConfirmed(true);
            setWorking(true);
          }}
        >
          Confirm
        </button>
      )}
      <button
        onClick={() => {
          setWorking(false);
          setRuns((n) => n + 1);
        }}
      >
        Done
      </button>
    </div>
  );
}

const focused = () => (document.activeElement === document.body ? "body" : document.activeElement?.textContent);
// Enter on a focused button.
async function press(name: string) {
  const button = screen.getByRole("button", { name });
  button.focus();
  fireEvent.click(button);
  await act(async () => {});
}
// The work ends by itself: the focus stays where it is.
const finish = () => act(() => screen.getByRole("button", { name: "Done" }).click());

describe("waitingButton", () => {
  it("keeps the focus on a button that waits, says it is unavailable, and ignores presses", async () => {
    render(<Block order={["Start"]} />);
    await press("Start");
    const start = screen.getByRole("button", { name: "Start" }) as HTMLButtonElement;
    expect(focused()).toBe("Start");
    expect(start.getAttribute("aria-disabled")).toBe("true");
    expect(start.disabled).toBe(false);
    await finish();
    expect(focused()).toBe("Start");
    expect(start.getAttribute("aria-disabled")).toBeNull();
  });

  it("neither runs its action nor submits its form while it waits", () => {
    const submitted = vi.fn((event: Event) => event.preventDefault());
    const action = vi.fn();
    render(
      <form onSubmit={(event) => submitted(event.nativeEvent)}>
        <button type="submit" {...waitingButton(true, false, action)}>
          Save
        </button>
      </form>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(action).not.toHaveBeenCalled();
    expect(submitted).not.toHaveBeenCalled();
  });
});

describe("useFocusReturn", () => {
  it.each([
    ["to the button that waits", ["Start"], "Start", "Start"],
    ["past a target that is disabled meanwhile", ["Last", "Heading"], "Heading", "Heading"],
    ["once the work has ended when none can take it before", ["Missing", "Other"], "body", "Other"],
  ])("hands the focus of a control that goes away as it starts the work %s", async (_case, order, during, after) => {
    render(<Block order={order} />);
    await press("Confirm");
    expect(focused()).toBe(during);
    await finish();
    expect(focused()).toBe(after);
  });

  it("gives it past a target that its work's outcome disabled, once the work has ended", async () => {
    render(<Block order={["Start", "Heading"]} startStays={false} />);
    await press("Start");
    expect(focused()).toBe("Start");
    await finish();
    expect(focused()).toBe("Heading");
  });

  it("leaves a focus that the user moved elsewhere meanwhile", async () => {
    render(<Block order={["Heading"]} startStays={false} />);
    await press("Start");
    screen.getByRole("button", { name: "Done" }).focus();
    await finish();
    expect(focused()).toBe("Done");
  });

  it("hands it on once: a later fall is left alone", async () => {
    render(<Block order={["Heading"]} startStays={false} />);
    await press("Start");
    await finish();
    expect(focused()).toBe("Heading");
    act(() => (document.activeElement as HTMLElement).blur());
    await finish();
    expect(focused()).toBe("body");
  });

  // "Go" goes away as it starts the work; "Late" is disabled from then until "Unblock", which comes
  // after the work has ended (a state that the end of the work reloads).
  function LateTarget() {
    const [working, setWorking] = useState(false);
    const [blocked, setBlocked] = useState(false);
    const late = useRef<HTMLButtonElement>(null);
    const focusBack = useFocusReturn(!working);
    return (
      <>
        {!working && !blocked && (
          <button
            onClick={() => {
              focusBack(() => [late.current]);
              setWorking(true);
              setBlocked(true);
            }}
          >
            Go
          </button>
        )}
        <button ref={late} disabled={blocked}>
          Late
        </button>
        <button onClick={() => setWorking(false)}>Done</button>
        <button onClick={() => setBlocked(false)}>Unblock</button>
      </>
    );
  }
  const click = (name: string) => act(() => screen.getByRole("button", { name }).click());

  it.each([
    ["waits past the work's end for a target that cannot take it yet", () => {}, "Late"],
    [
      "leaves the focus where it is when the user presses a key meanwhile",
      () => fireEvent.keyDown(document.body),
      "body",
    ],
    [
      "leaves the focus where it is when the user presses the pointer meanwhile",
      () => fireEvent.pointerDown(document.body),
      "body",
    ],
  ])("%s", async (_case, meanwhile, after) => {
    render(<LateTarget />);
    await press("Go");
    expect(focused()).toBe("body");
    await click("Done");
    expect(focused()).toBe("body");
    meanwhile();
    await click("Unblock");
    expect(focused()).toBe(after);
  });

  it("says where it handed the focus", async () => {
    const handed = vi.fn();
    function Handing() {
      const [gone, setGone] = useState(false);
      const next = useRef<HTMLButtonElement>(null);
      const focusBack = useFocusReturn(true);
      return (
        <>
          {!gone && (
            <button
              onClick={() => {
                focusBack(() => [next.current], handed);
                setGone(true);
              }}
            >
              Go
            </button>
          )}
          <button ref={next}>Next</button>
        </>
      );
    }
    render(<Handing />);
    await press("Go");
    expect(focused()).toBe("Next");
    expect(handed).toHaveBeenCalledExactlyOnceWith(screen.getByRole("button", { name: "Next" }));
  });

  it("counts a disabled control that still holds the focus as fallen", async () => {
    // Some engines let go of it only at their next style update, after the drawing.
    stopDropping();
    function Once() {
      const [used, setUsed] = useState(false);
      const field = useRef<HTMLInputElement>(null);
      const focusBack = useFocusReturn(true);
      return (
        <>
          <input ref={field} aria-label="Field" />
          <button
            disabled={used}
            onClick={() => {
              focusBack(() => [field.current]);
              setUsed(true);
            }}
          >
            Use
          </button>
        </>
      );
    }
    render(<Once />);
    await press("Use");
    expect(document.activeElement).toBe(screen.getByRole("textbox"));
  });
});

describe("useHandoverGuard", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["performance"] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  // The press that handed the focus over was made at this time stamp.
  const HANDED_AT = 10_000;

  function Guarded({ handOver }: { handOver: boolean }) {
    const guard = useHandoverGuard();
    return (
      <button ref={(button) => void (handOver && button && guard.handedOver(HANDED_AT))} onKeyDown={guard.onKeyDown}>
        Stop
      </button>
    );
  }

  // A key down made `made` ms after the press that handed over, as the engines stamp it.
  function keyDown(target: HTMLElement, key: string, repeat: boolean, made: number) {
    const event = createEvent.keyDown(target, { key, repeat });
    Object.defineProperty(event, "timeStamp", { value: HANDED_AT + made });
    return fireEvent(target, event);
  }

  // Whether the key down, made `made` ms past the handing press and read `read` ms after the
  // handover, is refused (its default prevented: it does not press the control). When the page reads
  // it does not matter: a busy page reads a double press's second half late.
  it.each([
    ["Enter at once", "Enter", false, 0, 0, true],
    ["Space just within a double press", " ", false, DOUBLE_PRESS_MS - 1, DOUBLE_PRESS_MS - 1, true],
    ["Enter within a double press, read late", "Enter", false, 50, 800, true],
    ["Space within a double press, read late", " ", false, 100, 900, true],
    ["Enter after a double press", "Enter", false, DOUBLE_PRESS_MS, DOUBLE_PRESS_MS, false],
    ["Space after a double press, read at once", " ", false, 600, 0, false],
    ["a repeated Enter long after", "Enter", true, 60_000, 60_000, true],
    ["a repeated Space long after", " ", true, 60_000, 60_000, true],
    ["Tab at once", "Tab", false, 0, 0, false],
    ["a repeated Tab", "Tab", true, 0, 0, false],
  ])("%s", (_case, key, repeat, made, read, refused) => {
    render(<Guarded handOver />);
    vi.advanceTimersByTime(read);
    expect(keyDown(screen.getByRole("button"), key, repeat, made)).toBe(!refused);
  });

  it("refuses only repeats without a handover", () => {
    render(<Guarded handOver={false} />);
    const stop = screen.getByRole("button");
    expect(keyDown(stop, "Enter", false, 0)).toBe(true);
    expect(keyDown(stop, "Enter", true, 0)).toBe(false);
  });
});
