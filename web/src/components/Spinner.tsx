// The page's spinner: a still arc, drawn by its own picture (styles/controls.css), that the page
// turns an eighth of a turn every STEP_MS, from one timer for every spinner in view, so that they
// step together, one frame a step. Without a GPU a step costs the window's processes some 10 to
// 15 ms of CPU, and wakes the page's main thread some 10 times within 50 ms (the frame, and the
// engine's frame clock running on a few frames after it); between steps the page sleeps. A CSS
// animation in the same steps cost as much (WebKitGTK 2.50 also sleeps between its steps); the
// timer lets the page stop the steps: a spinner out of view (on a hidden page, scrolled away)
// takes none, and with reduced motion none does, and then no timer runs.
import { useEffect, useRef } from "react";

export const STEP_MS = 200;
export const STEPS = 8;

const SIZE_CLASS = { xs: "tw:loading-xs", sm: "tw:loading-sm" } as const;

export function Spinner({ size }: { size: keyof typeof SIZE_CLASS }) {
  const arc = useRef<HTMLSpanElement>(null);
  useEffect(() => (arc.current === null ? undefined : turnWhileShown(arc.current)), []);
  return (
    <span ref={arc} className={`tw:loading tw:loading-spinner ${SIZE_CLASS[size]}`} aria-hidden="true">
      <svg viewBox="0 0 24 24" focusable="false">
        <circle
          cx="12"
          cy="12"
          r="9.5"
          fill="none"
          stroke="currentColor"
          strokeWidth="3"
          strokeLinecap="round"
          strokeDasharray="42 150"
        />
      </svg>
    </span>
  );
}

const mounted = new Set<HTMLElement>();
const shown = new Set<HTMLElement>();
let step = 0;
let timer: ReturnType<typeof setInterval> | undefined;
let sight: IntersectionObserver | undefined;
let motion: MediaQueryList | undefined;

const place = (spinner: HTMLElement) => {
  spinner.style.transform = `rotate(${(step * 360) / STEPS}deg)`;
};

const turn = () => {
  // The engine may tell of reduced motion only at its next frame: the arc stops at once.
  if (motion?.matches === true) return retime();
  step = (step + 1) % STEPS;
  for (const spinner of shown) place(spinner);
};

// The timer runs exactly while some spinner is in view and motion is welcome.
const retime = () => {
  const wanted = shown.size > 0 && motion?.matches !== true;
  if (wanted && timer === undefined) timer = setInterval(turn, STEP_MS);
  if (!wanted && timer !== undefined) {
    clearInterval(timer);
    timer = undefined;
  }
};

const seen = (entries: IntersectionObserverEntry[]) => {
  for (const entry of entries) {
    const spinner = entry.target as HTMLElement;
    if (!entry.isIntersecting || !mounted.has(spinner)) shown.delete(spinner);
    else if (!shown.has(spinner)) {
      shown.add(spinner);
      place(spinner);
    }
  }
  retime();
};

// Turns `spinner` while it is in view; the returned function lets it go. An engine that cannot
// tell what is in view leaves the arc still.
function turnWhileShown(spinner: HTMLElement): () => void {
  if (typeof IntersectionObserver !== "function") return () => {};
  if (mounted.size === 0) {
    sight = new IntersectionObserver(seen);
    motion = window.matchMedia?.("(prefers-reduced-motion: reduce)");
    motion?.addEventListener("change", retime);
  }
  mounted.add(spinner);
  sight?.observe(spinner);
  return () => {
    mounted.delete(spinner);
    shown.delete(spinner);
    sight?.unobserve(spinner);
    if (mounted.size === 0) {
      sight?.disconnect();
      sight = undefined;
      motion?.removeEventListener("change", retime);
      motion = undefined;
    }
    retime();
  };
}
