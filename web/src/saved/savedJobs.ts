import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../host";
import type { CollectedJob } from "../records";

export type SavedJobsLoad =
  { status: "loading" } | { status: "ready"; jobs: CollectedJob[] } | { status: "error"; message: string };

export const SAVED_JOBS_FAILED = "QEP could not open saved jobs. Try again.";

const NO_JOBS: CollectedJob[] = [];

export function loadedJobs(state: SavedJobsLoad): CollectedJob[] {
  return state.status === "ready" ? state.jobs : NO_JOBS;
}

export interface SavedJobs {
  state: SavedJobsLoad;
  // Reads the list again; a shown list stays until the answer replaces it. Settles once an answer
  // read after this call has been stored, whether it held the list or a failure.
  load: () => Promise<void>;
  // Shows the loading state, then reads the list again.
  retry: () => Promise<void>;
}

// The saved jobs list that the shell keeps for every page; loaded once at start.
export function useSavedJobs(): SavedJobs {
  const [state, setState] = useState<SavedJobsLoad>({ status: "loading" });
  // One read at a time: a run asks for the list after every job it saves, and at ten thousand
  // jobs each answer is tens of megabytes, so reads on their way together only pile up answers
  // that the next one replaces. Loads asked while a read is on its way share one more read after
  // it, which starts only once every one of them has asked, so the newest list still wins.
  const reading = useRef<Promise<void> | null>(null);
  const next = useRef<Promise<void> | null>(null);
  // Reads are numbered as they start; an answer numbered below `shownFrom` is dropped, which is
  // how "Retry saved jobs" keeps its loading state over an answer read before it was pressed.
  const started = useRef(0);
  const shownFrom = useRef(0);

  const read = useCallback(async () => {
    const ticket = ++started.current;
    let answer: SavedJobsLoad;
    try {
      const value: { jobs?: unknown } | null = await invoke("saved_jobs");
      answer = Array.isArray(value?.jobs)
        ? { status: "ready", jobs: value.jobs as CollectedJob[] }
        : { status: "error", message: SAVED_JOBS_FAILED };
    } catch (failure) {
      answer = { status: "error", message: typeof failure === "string" ? failure : SAVED_JOBS_FAILED };
    }
    if (ticket >= shownFrom.current) setState(answer);
  }, []);

  const startRead = useCallback(() => {
    const run = read().finally(() => {
      if (reading.current === run) reading.current = null;
    });
    reading.current = run;
    return run;
  }, [read]);

  const load = useCallback((): Promise<void> => {
    if (next.current) return next.current;
    if (!reading.current) return startRead();
    const readAgain = () => {
      next.current = null;
      return startRead();
    };
    const after = reading.current.then(readAgain, readAgain);
    next.current = after;
    return after;
  }, [startRead]);

  const retry = useCallback(() => {
    // The loading state is newer than the answer of a read already on its way.
    shownFrom.current = started.current + 1;
    setState({ status: "loading" });
    return load();
  }, [load]);

  useEffect(() => {
    void load();
  }, [load]);

  return { state, load, retry };
}
