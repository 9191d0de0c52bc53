import { useCallback, useLayoutEffect, useRef } from "react";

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

// For a control that goes away, or is disabled while the work it started runs: call the returned
// function as it is pressed, with where the focus should go. Once `idle` holds (at the next drawing
// when it already does), the focus goes to the first of those targets that can take it, but only
// when it fell meanwhile: a user who moved it elsewhere keeps it there.
export function useFocusReturn(idle: boolean): (targets: () => FocusTarget[]) => void {
  const pending = useRef<(() => FocusTarget[]) | null>(null);
  useLayoutEffect(() => {
    const targets = pending.current;
    if (!idle || targets === null) return;
    pending.current = null;
    if (focusFell()) focusFirst(targets());
  });
  return useCallback((targets: () => FocusTarget[]) => {
    pending.current = targets;
  }, []);
}
