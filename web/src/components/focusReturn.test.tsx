import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { dropFocusWhenDisabled } from "../test/dropFocus";
import { useFocusReturn } from "./focusReturn";

let stopDropping: () => void;
beforeEach(() => {
  stopDropping = dropFocusWhenDisabled();
});
afterEach(() => {
  stopDropping();
  cleanup();
});

// While the work runs "Start" is disabled and "Other" gone; "Last" is disabled for good after a run
// when `lastStays` is false. "Start" asks for the focus back on the controls named in `order`.
function Block({ order, lastStays = true }: { order: string[]; lastStays?: boolean }) {
  const [working, setWorking] = useState(false);
  const [runs, setRuns] = useState(0);
  const controls = useRef(new Map<string, HTMLElement | null>());
  const keep = (name: string) => (element: HTMLElement | null) => void controls.current.set(name, element);
  const focusBack = useFocusReturn(!working);
  return (
    <div>
      <h2 ref={keep("Heading")} tabIndex={-1}>
        Heading
      </h2>
      <button
        ref={keep("Start")}
        disabled={working}
        onClick={() => {
          focusBack(() => order.map((name) => controls.current.get(name)));
          setWorking(true);
        }}
      >
        Start
      </button>
      {!working && <button ref={keep("Other")}>Other</button>}
      <button ref={keep("Last")} disabled={working || (!lastStays && runs > 0)}>
        Last
      </button>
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
// Enter on a focused button: it keeps the focus until it is disabled.
async function press(name: string) {
  const button = screen.getByRole("button", { name });
  button.focus();
  fireEvent.click(button);
  await act(async () => {});
}
// The work ends by itself: the focus stays where it is.
const finish = () => act(() => screen.getByRole("button", { name: "Done" }).click());

describe("useFocusReturn", () => {
  it.each([
    ["the pressed control, once enabled again", ["Start"], true, "Start"],
    ["the first target that is there", ["Missing", "Other"], true, "Other"],
    ["past a target that stays disabled", ["Last", "Heading"], false, "Heading"],
  ])("gives a fallen focus to %s once the work has ended", async (_case, order, lastStays, expected) => {
    render(<Block order={order} lastStays={lastStays} />);
    await press("Start");
    expect(focused()).toBe("body");
    await finish();
    expect(focused()).toBe(expected);
  });

  it("leaves a focus that the user moved elsewhere meanwhile", async () => {
    render(<Block order={["Start"]} />);
    await press("Start");
    screen.getByRole("heading").focus();
    await finish();
    expect(focused()).toBe("Heading");
  });

  it("hands it on once: a later fall is left alone", async () => {
    render(<Block order={["Start"]} />);
    await press("Start");
    await finish();
    expect(focused()).toBe("Start");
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
