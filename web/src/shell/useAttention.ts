// Whether someone is at the window: it is shown, it has the focus, and it was used (pointer, keys,
// wheel) or `news` changed within the last ATTENTION_MS. Something that moves only to catch the
// eye moves only then: every frame it draws costs the engine a frame of the whole window, and a
// window left alone should rest.
import { useEffect, useState } from "react";

export const ATTENTION_MS = 20_000;

const USE_EVENTS = ["pointermove", "pointerdown", "keydown", "wheel", "focus", "blur"] as const;

const shownAndFocused = () => document.visibilityState === "visible" && document.hasFocus();

// Watches only while `watching`; answers false otherwise.
export function useAttention(watching: boolean, news: unknown): boolean {
  const [attended, setAttended] = useState(false);

  useEffect(() => {
    if (!watching) return;
    let last = Date.now();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const settle = () => {
      const idle = Date.now() - last;
      if (idle < ATTENTION_MS && shownAndFocused()) {
        timer = setTimeout(settle, ATTENTION_MS - idle);
      } else {
        timer = undefined;
        setAttended(false);
      }
    };
    const used = () => {
      last = Date.now();
      if (!shownAndFocused()) {
        setAttended(false);
        return;
      }
      setAttended(true);
      timer ??= setTimeout(settle, ATTENTION_MS);
    };
    used();
    for (const name of USE_EVENTS) window.addEventListener(name, used, { capture: true, passive: true });
    document.addEventListener("visibilitychange", used);
    return () => {
      clearTimeout(timer);
      for (const name of USE_EVENTS) window.removeEventListener(name, used, { capture: true });
      document.removeEventListener("visibilitychange", used);
    };
  }, [watching, news]);

  return watching && attended;
}
