import { useEffect, useRef, useState } from "react";
import { useFocusReturn } from "../components/focusReturn";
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
  const [working, setWorking] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const mounted = useRef(true);
  // Both buttons are disabled while the panel works, and the confirmation's go away: the focus
  // comes back to the refresh button, or to "Clear scan results" from its confirmation.
  const refreshButton = useRef<HTMLButtonElement>(null);
  const clearButton = useRef<HTMLButtonElement>(null);
  const focusBack = useFocusReturn(!working);
  const toRefresh = () => [refreshButton.current];
  const toClear = () => [clearButton.current];

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const measure = async () => {
    setWorking(true);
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
    setWorking(false);
  };

  useEffect(() => {
    if (active) void measure();
  }, [active]);

  const cleanup = async () => {
    setWorking(true);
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
    if (mounted.current) setWorking(false);
  };

  return (
    <section className="card-panel tw:card tw:bg-base-200" aria-labelledby="local-storage-title">
      <h2 id="local-storage-title">QEP local storage usage</h2>
      <p className="intro">{STORAGE_INTRO}</p>
      {working && <p role="status">{STORAGE_UPDATING}</p>}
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
          ref={refreshButton}
          type="button"
          className="tw:btn tw:btn-ghost tw:btn-sm"
          disabled={working}
          onClick={() => {
            focusBack(toRefresh);
            void measure();
          }}
        >
          Refresh storage usage
        </button>
        <button
          ref={clearButton}
          type="button"
          className="tw:btn tw:btn-neutral tw:btn-sm"
          disabled={working}
          onClick={() => setConfirming(true)}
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
              disabled={working}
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
              disabled={working}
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
