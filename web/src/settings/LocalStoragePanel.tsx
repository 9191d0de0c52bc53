import { useEffect, useRef, useState } from "react";
import { useFocusReturn, waitingButton } from "../components/focusReturn";
import { invoke } from "../host";
import type { StorageUsage } from "../records";
import { formatBytes } from "./formatBytes";

export const STORAGE_INTRO =
  "Saved Reviews stay on this Mac until you remove them. This measures QEP data, including its database and companion files.";
export const STORAGE_UPDATING = "Updating local storage…";
export const STORAGE_WARNING = "QEP data exceeds 1 GB. Consider clearing unneeded results; scanning remains available.";
export const MEASURE_FAILED = "Could not measure QEP local storage. Refresh to retry.";
export const CLEANUP_FAILED = "Could not finish cleanup. Refresh usage and retry after active work finishes.";
export const CLEANUP_CONFIRMATION =
  "Remove unprotected Reviews and their settled local operations? JDs, current Profiles, Favorite/Shortlist results and unresolved operations stay saved. This does not refund Job Scans.";

export function cleanupNotice(removed: number): string {
  return `Removed ${removed} Reviews. Disk usage has been measured again.`;
}

function isUsage(value: unknown): value is StorageUsage {
  return (
    typeof value === "object" &&
    value !== null &&
    typeof (value as StorageUsage).bytes === "number" &&
    Number.isFinite((value as StorageUsage).bytes)
  );
}

export interface LocalStoragePanelProps {
  active: boolean;
  onCleaned: () => void;
}

// How much disk space the local data takes, and the bulk clean-up of old scan results.
export function LocalStoragePanel({ active, onCleaned }: LocalStoragePanelProps) {
  const [usage, setUsage] = useState<StorageUsage | null>(null);
  // The work that runs, if any: a measurement as the page is shown or by "Refresh storage usage",
  // or the clean-up.
  const [working, setWorking] = useState<"shown" | "refresh" | "cleanup" | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const mounted = useRef(true);
  // The button of the running work waits for it, focus and all; the confirmation's buttons go away
  // as they are pressed and hand the focus to "Clear scan results", which opened it (and waits for
  // the clean-up).
  const clearButton = useRef<HTMLButtonElement>(null);
  const focusBack = useFocusReturn(working === null);
  const toClear = () => [clearButton.current];

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const measure = async (by: "shown" | "refresh") => {
    setWorking(by);
    setError("");
    let next: StorageUsage | null = null;
    try {
      const answer: unknown = await invoke("local_storage_usage");
      if (isUsage(answer)) next = answer;
    } catch {
      // reported below like a malformed answer
    }
    if (!mounted.current) return;
    setUsage(next);
    if (next === null) setError(MEASURE_FAILED);
    setWorking(null);
  };

  useEffect(() => {
    if (active) void measure("shown");
  }, [active]);

  const cleanup = async () => {
    setWorking("cleanup");
    setError("");
    setConfirming(false);
    setNotice("");
    try {
      const result = await invoke("cleanup_local_reviews", { reviewId: null });
      if (mounted.current) {
        setUsage(result.usage);
        setNotice(cleanupNotice(result.removed));
      }
    } catch (failure) {
      if (mounted.current) setError(typeof failure === "string" ? failure : CLEANUP_FAILED);
    }
    onCleaned();
    if (mounted.current) setWorking(null);
  };

  return (
    <section className="card-panel tw:card tw:bg-base-200" aria-labelledby="local-storage-title">
      <h2 id="local-storage-title">QEP local storage usage</h2>
      <p className="intro">{STORAGE_INTRO}</p>
      {working !== null && <p role="status">{STORAGE_UPDATING}</p>}
      {usage !== null && (
        <p>
          <strong>{formatBytes(usage.bytes)}</strong>
        </p>
      )}
      {usage?.warning === true && (
        <p role="alert" className="tw:alert tw:alert-warning">
          {STORAGE_WARNING}
        </p>
      )}
      {error !== "" && (
        <p role="alert" className="tw:alert tw:alert-error">
          {error}
        </p>
      )}
      {notice !== "" && <p role="status">{notice}</p>}
      <div className="profile-actions tw:mt-4">
        <button
          type="button"
          className="tw:btn tw:btn-ghost tw:btn-sm"
          {...waitingButton(working === "refresh", working !== null, () => void measure("refresh"))}
        >
          Refresh storage usage
        </button>
        <button
          ref={clearButton}
          type="button"
          className="tw:btn tw:btn-neutral tw:btn-sm"
          {...waitingButton(working === "cleanup", working !== null, () => setConfirming(true))}
        >
          Clear scan results
        </button>
      </div>
      {confirming && (
        <div role="alert" className="tw:alert tw:alert-vertical tw:items-start tw:mt-4">
          <p>{CLEANUP_CONFIRMATION}</p>
          <div className="profile-actions">
            <button
              type="button"
              className="tw:btn tw:btn-error tw:btn-sm"
              disabled={working !== null}
              onClick={() => {
                focusBack(toClear);
                void cleanup();
              }}
            >
              Confirm cleanup
            </button>
            <button
              type="button"
              className="tw:btn tw:btn-ghost tw:btn-sm"
              disabled={working !== null}
              onClick={() => {
                focusBack(toClear);
                setConfirming(false);
              }}
            >
              Cancel cleanup
            </button>
          </div>
        </div>
      )}
    </section>
  );
}
