import { type KeyboardEvent, type MouseEvent, useCallback, useLayoutEffect, useRef } from "react";

export type FocusTarget = HTMLElement | null | undefined;

// The focus fell to the page's body: what held it went away or was disabled, and the user took it
// nowhere else. A disabled control that still holds it counts as fallen: the engines drop the focus
// from it, some only at their next style update.
export function focusFell(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || active.matches(":disabled");
}

// Focuses the first of the targets that can take the focus (there, not disabled, focusable) and
// gives it back; null when none could.
export function focusFirst(targets: FocusTarget[]): HTMLElement | null {
  for (const target of targets) {
    if (!target?.isConnected || target.matches(":disabled")) continue;
    target.focus();
    if (document.activeElement === target) return target;
  }
  return null;
}

// The state of a button that waits for the work it started: unavailable, and said so
// (aria-disabled), but not disabled, since the engines drop the focus from a disabled control and
// the user would lose their place for the whole wait. A press meanwhile does nothing. `disabled`:
// the button cannot be pressed for another reason (another operation runs, a field is empty).
export function waitingButton(
  waiting: boolean,
  disabled: boolean,
  onClick?: (event: MouseEvent<HTMLButtonElement>) => void,
) {
  return {
    disabled: disabled && !waiting,
    "aria-disabled": waiting ? ("true" as const) : undefined,
    onClick: (event: MouseEvent<HTMLButtonElement>) => {
      // Also keeps a submit button from submitting its form.
      if (waiting) event.preventDefault();
      else onClick?.(event);
    },
  };
}

interface Return {
  targets: () => FocusTarget[];
  handed?: (target: HTMLElement) => void;
  // Ends the wait for a target after the work has ended.
  stopWaiting?: () => void;
}

// For a control that goes away, or that its work's outcome leaves disabled: call the returned
// function as it is pressed, with where the focus should go (and, if it matters, what to do where
// it went). From the next drawing on, a focus that fell goes to the first of those targets that can
// take it. Once `idle` holds the return ends at the first drawing where the focus has a place: one
// the user moved it to, or a target. Until then it waits, since a target may be disabled for a
// moment after the work (a state that the work's end reloads); the user's next key or pointer press
// ends the wait, so a later drawing never takes a focus the user left on the page.
export function useFocusReturn(
  idle: boolean,
): (targets: () => FocusTarget[], handed?: (target: HTMLElement) => void) => void {
  const pending = useRef<Return | null>(null);
  const end = useCallback(() => {
    pending.current?.stopWaiting?.();
    pending.current = null;
  }, []);
  useLayoutEffect(() => {
    const current = pending.current;
    if (current === null) return;
    const target = focusFell() ? focusFirst(current.targets()) : null;
    if (target) current.handed?.(target);
    if (!idle) return;
    if (target || !focusFell()) end();
    else if (!current.stopWaiting) {
      const options = { capture: true };
      document.addEventListener("keydown", end, options);
      document.addEventListener("pointerdown", end, options);
      current.stopWaiting = () => {
        document.removeEventListener("keydown", end, options);
        document.removeEventListener("pointerdown", end, options);
      };
    }
  });
  useLayoutEffect(() => end, [end]);
  return useCallback(
    (targets: () => FocusTarget[], handed?: (target: HTMLElement) => void) => {
      end();
      pending.current = { targets, handed };
    },
    [end],
  );
}

// How long after the press that handed the focus to a control an Enter or Space there still
// belongs to the control that handed it over: the platform's double-press time (about half a second
// on macOS; GTK's is 400 ms). A press this soon is the second half of a double press, not a choice
// made after seeing the new control.
export const DOUBLE_PRESS_MS = 500;

// For a control that takes the focus from the one the user just pressed by keyboard, under the
// same key: a key that repeats never presses it, nor does an Enter or Space made within a double
// press of the press that handed it over (`handedOver`, given that press's event time stamp). Spread
// `onKeyDown` on the control: a key whose default is prevented does not press it (Enter presses on
// its key press, Space on its release after a key down). A pointer press is always the user's: the
// pointer was moved to the new control.
//
// Presses are compared by their own time stamps, when the user made them: on a busy machine the
// page may read a second press long after it was made, and the focus may have moved meanwhile. The
// engines stamp a key event with the input system's time of the press (WebKitGTK: the X event's
// time), and a click that a key made with that key event's time.
export function useHandoverGuard() {
  const handedAt = useRef<number | null>(null);
  const handedOver = useCallback((pressedAt: number) => {
    handedAt.current = pressedAt;
  }, []);
  const onKeyDown = useCallback((event: KeyboardEvent) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    const at = handedAt.current;
    if (event.repeat || (at !== null && event.timeStamp - at < DOUBLE_PRESS_MS)) event.preventDefault();
  }, []);
  return { handedOver, onKeyDown };
}
