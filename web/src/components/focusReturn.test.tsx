import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dropFocusWhenDisabled } from "../test/dropFocus";
import { useFocusReturn, waitingButton } from "./focusReturn";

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
