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
  // Reads the list again; a shown list stays until the answer replaces it.
  load: () => Promise<void>;
  // Shows the loading state, then reads the list again.
  retry: () => Promise<void>;
}

// The saved jobs list that the shell keeps for every page; loaded once at start.
export function useSavedJobs(): SavedJobs {
  const [state, setState] = useState<SavedJobsLoad>({ status: "loading" });
  // Loads are numbered as they are asked for. Their answers can arrive in any order (a large one
  // takes longer), and the state shows the newest: an answer older than what is shown is dropped,
  // so a list read before a job was saved never replaces one read after it.
  const asked = useRef(0);
  const shown = useRef(0);

  const load = useCallback(async () => {
    const ticket = ++asked.current;
    let next: SavedJobsLoad;
    try {
      const answer: { jobs?: unknown } | null = await invoke("saved_jobs");
      next = Array.isArray(answer?.jobs)
        ? { status: "ready", jobs: answer.jobs as CollectedJob[] }
        : { status: "error", message: SAVED_JOBS_FAILED };
    } catch (failure) {
      next = { status: "error", message: typeof failure === "string" ? failure : SAVED_JOBS_FAILED };
    }
    if (ticket < shown.current) return;
    shown.current = ticket;
    setState(next);
  }, []);

  const retry = useCallback(() => {
    // The loading state is newer than every answer still on its way.
    shown.current = ++asked.current;
    setState({ status: "loading" });
    return load();
  }, [load]);

  useEffect(() => {
    void load();
  }, [load]);

  return { state, load, retry };
}
