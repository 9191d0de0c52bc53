import { useCallback, useEffect, useRef, useState } from "react";
import { useJoinedRead } from "../components/useJoinedRead";
import { invoke } from "../host";
import type { CollectedJob, SavedJobsState } from "../records";

// A ready list is the answer's own, never changed: a later answer may refer to its items.
export type SavedJobsLoad =
  { status: "loading" } | { status: "ready"; jobs: SavedJobsState["jobs"] } | { status: "error"; message: string };

export const SAVED_JOBS_FAILED = "QEP could not open saved jobs. Try again.";

const NO_JOBS: readonly CollectedJob[] = [];

export function loadedJobs(state: SavedJobsLoad): readonly CollectedJob[] {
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

// One read of the list; a failure is a state to show, not a rejection.
async function readSavedJobs(): Promise<SavedJobsLoad> {
  try {
    const value: Partial<SavedJobsState> | null = await invoke("saved_jobs");
    return Array.isArray(value?.jobs)
      ? { status: "ready", jobs: value.jobs }
      : { status: "error", message: SAVED_JOBS_FAILED };
  } catch (failure) {
    return { status: "error", message: typeof failure === "string" ? failure : SAVED_JOBS_FAILED };
  }
}

// The saved jobs list that the shell keeps for every page; loaded once at start.
export function useSavedJobs(): SavedJobs {
  const [state, setState] = useState<SavedJobsLoad>({ status: "loading" });
  // A retry's loading state is newer than the answer of a read that started before it: each read
  // notes the retries made when it started, and its answer is shown only if none came since.
  const retries = useRef(0);
  // One read at a time: a run asks for the list after every job it saves, and at ten thousand
  // jobs each answer is tens of megabytes, so reads on their way together only pile up answers
  // that the next one replaces.
  const { load } = useJoinedRead(
    [],
    () => {
      const retried = retries.current;
      return readSavedJobs().then((answer) => ({ answer, retried }));
    },
    ({ answer, retried }) => {
      if (retried === retries.current) setState(answer);
    },
  );

  const retry = useCallback(() => {
    retries.current += 1;
    setState({ status: "loading" });
    return load();
  }, [load]);

  useEffect(() => {
    void load();
  }, [load]);

  return { state, load, retry };
}
