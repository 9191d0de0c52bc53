import { type MouseEvent, useCallback, useLayoutEffect, useRef } from "react";

export type FocusTarget = HTMLElement | null | undefined;

// The focus fell to the page's body: what held it went away or was disabled, and the user took it
// nowhere else. A disabled control that still holds it counts as fallen: the engines drop the focus
// from it, some only at their next style update.
export function focusFell(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || active.matches(":disabled");
}

// Focuses the first of the targets that can take the focus: there, and not disabled.
export function focusFirst(targets: FocusTarget[]): void {
  targets.find((target): target is HTMLElement => !!target?.isConnected && !target.matches(":disabled"))?.focus();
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

// For a control that goes away, or that its work's outcome leaves disabled: call the returned
// function as it is pressed, with where the focus should go. From the next drawing on until `idle`
// holds (at that drawing when it already does), a focus that fell goes to the first of those
// targets that can take it; a user who moved it elsewhere keeps it there.
export function useFocusReturn(idle: boolean): (targets: () => FocusTarget[]) => void {
  const pending = useRef<(() => FocusTarget[]) | null>(null);
  useLayoutEffect(() => {
    const targets = pending.current;
    if (targets === null) return;
    if (idle) pending.current = null;
    if (focusFell()) focusFirst(targets());
  });
  return useCallback((targets: () => FocusTarget[]) => {
    pending.current = targets;
  }, []);
}
