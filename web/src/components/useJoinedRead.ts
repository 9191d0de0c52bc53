// A list read again and again: on start, on every change, by refreshes and by each step of a run.
// One read of it is on its way at a time; loads asked meanwhile share one read after it, which
// starts only once they have all asked. So the newest list wins, and answers slower than the asks
// still show, each as it arrives, instead of being dropped for a newer ask.
//
// A read belongs to the key it was made for (what the list is of: a profile, an access key). When
// the key changes, the read on its way is abandoned (its answer dropped) and the next load reads
// for the new key at once.
//
// `read` and `show` are those of the latest render when a read starts and when it lands.
import { useLayoutEffect, useRef, useState } from "react";

export interface JoinedRead {
  // Settles once a read started at or after this call has answered: after `show` has taken the
  // answer, or without it when the key changed meanwhile. Rejects with the read's failure, unless
  // the key changed meanwhile.
  load: () => Promise<void>;
}

interface Read {
  // Numbers the keys: it goes up each time the key changes.
  epoch: number;
  done: Promise<void>;
}

const sameKey = (a: readonly unknown[], b: readonly unknown[]) =>
  a.length === b.length && a.every((part, at) => Object.is(part, b[at]));

export function useJoinedRead<K extends unknown[], T>(
  key: readonly [...K],
  read: (...key: K) => Promise<T>,
  show: (answer: T) => void,
): JoinedRead {
  const latest = useRef({ key, read, show, epoch: 0 });
  useLayoutEffect(() => {
    const { key: before, epoch } = latest.current;
    latest.current = { key, read, show, epoch: sameKey(before, key) ? epoch : epoch + 1 };
  });

  const [reads] = useState(() => {
    let flight: Read | null = null;
    let next: Read | null = null;

    const begin = (): Promise<void> => {
      const { key: readFor, epoch } = latest.current;
      const current = () => latest.current.epoch === epoch;
      const done = latest.current.read(...readFor).then(
        (answer) => {
          if (current()) latest.current.show(answer);
        },
        (failure: unknown) => {
          if (current()) throw failure;
        },
      );
      const started: Read = { epoch, done };
      flight = started;
      const land = () => {
        if (flight === started) flight = null;
      };
      done.then(land, land);
      return done;
    };

    const load = (): Promise<void> => {
      const { epoch } = latest.current;
      if (next?.epoch === epoch) return next.done;
      // Nothing on its way for this key (a read for an earlier key is left to land unheard).
      if (flight?.epoch !== epoch) return begin();
      const joined: Read = { epoch, done: Promise.resolve() };
      const start = () => {
        if (next === joined) next = null;
        return latest.current.epoch === epoch ? begin() : undefined;
      };
      joined.done = flight.done.then(start, start);
      next = joined;
      return joined.done;
    };

    return { load };
  });
  return reads;
}
