// How many items of a long list to draw now: the first `step` at once, then `step` more in each
// following frame until all are drawn, so that no single commit, layout or paint of a long list
// holds the page for long. A list that empties starts over with `step`; a list that only changes
// keeps what is drawn.
import { useEffect, useState } from "react";

export function useProgressiveCount(total: number, step: number): number {
  const [count, setCount] = useState(step);
  const [emptied, setEmptied] = useState(total === 0);
  // Adjusted while rendering, so an emptied list never draws a whole new list in one commit.
  if ((total === 0) !== emptied) {
    setEmptied(total === 0);
    if (total === 0) setCount(step);
  }
  const more = count < total;
  useEffect(() => {
    if (!more) return;
    const frame = requestAnimationFrame(() => setCount((drawn) => drawn + step));
    return () => cancelAnimationFrame(frame);
  }, [more, count, step]);
  return Math.min(count, total);
}
