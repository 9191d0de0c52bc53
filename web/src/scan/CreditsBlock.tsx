import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { Spinner } from "../components/Spinner";
import { type FocusTarget, focusFell, focusFirst, useFocusReturn, waitingButton } from "../components/focusReturn";
import type { UsagePage } from "../records";
import * as T from "./texts";
import type { JobScanState } from "./useJobScan";

const spaced = (text: string) => text.replaceAll("_", " ");

// The buttons that load usage; the one pressed waits for its load.
type UsageAction = "view" | "older" | "retry";

interface UsageSectionProps {
  usage: JobScanState["usage"];
  waits: (action: UsageAction) => boolean;
  load: (action: UsageAction) => void;
  // Where the focus goes from a button that its load's outcome took away, once usage is loaded.
  focusBack: (targets: () => FocusTarget[]) => void;
  toView: () => FocusTarget[];
}

function UsageSection({ usage, waits, load, focusBack, toView }: UsageSectionProps) {
  const { page, loading, error } = usage;
  const section = useRef<HTMLElement>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const button = (action: string) => section.current?.querySelector<HTMLElement>(`[data-action="${action}"]`);
  return (
    <section ref={section} aria-label="Credit usage" className="tw:grid tw:gap-2">
      {/* Takes the focus from "Retry usage", which goes away once usage is loaded. */}
      <h3 ref={heading} tabIndex={-1}>
        Credit usage
      </h3>
      {loading && <p role="status">{T.USAGE_LOADING}</p>}
      {error !== "" && (
        <div role="alert" className="tw:alert tw:alert-error">
          <span>{error}</span>
        </div>
      )}
      {/* A new load clears the error: the button stays while the load it started runs. */}
      {(error !== "" || waits("retry")) && (
        <div>
          <button
            type="button"
            className="tw:btn tw:btn-ghost tw:btn-sm"
            data-action="retry"
            {...waitingButton(waits("retry"), loading, () => {
              focusBack(() => [button("retry"), heading.current]);
              load("retry");
            })}
          >
            Retry usage
          </button>
        </div>
      )}
      {page && <UsagePageView page={page} />}
      <div className="profile-actions">
        {page?.nextCursor && (
          <button
            type="button"
            className="tw:btn tw:btn-ghost tw:btn-sm"
            data-action="older"
            {...waitingButton(waits("older"), loading, () => {
              // After the last page "Close usage" takes its place.
              focusBack(() => [button("older"), button("close")]);
              load("older");
            })}
          >
            Load older usage
          </button>
        )}
        <button
          type="button"
          className="tw:btn tw:btn-ghost tw:btn-sm"
          data-action="close"
          onClick={() => {
            focusBack(toView);
            usage.close();
          }}
        >
          Close usage
        </button>
      </div>
    </section>
  );
}

function UsagePageView({ page }: { page: UsagePage }) {
  const balance = page.balance;
  return (
    <>
      {balance && (
        <p>
          {`Available: ${balance.remaining} · Reserved: ${balance.reserved} · Purchased: ${balance.purchased} · Bonus: ${balance.bonus}`}
        </p>
      )}
      {page.items.length === 0 ? (
        <p>{T.NO_USAGE}</p>
      ) : (
        <div className="usage-table-scroll" role="region" aria-label="Usage table" tabIndex={0}>
          <table className="tw:table tw:table-sm">
            <caption>{T.USAGE_CAPTION}</caption>
            <thead>
              <tr>
                <th>Time</th>
                <th>Operation</th>
                <th>Status</th>
                <th>Consumed</th>
                <th>Grant</th>
                <th>Reason</th>
              </tr>
            </thead>
            <tbody>
              {page.items.map((item) => (
                <tr key={item.operationId}>
                  <td>{new Date(item.time).toLocaleString()}</td>
                  <td>{item.operationId}</td>
                  <td>{spaced(item.status)}</td>
                  <td>{`${item.consumed} credits`}</td>
                  <td>{item.grantType}</td>
                  <td>{item.errorCode ? spaced(item.errorCode) : "—"}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </>
  );
}

export interface CreditsBlockProps {
  scan: JobScanState;
  collecting: boolean;
  // Set while the page has no access key: opens the Settings section where it is entered.
  onOpenAccessKey?: () => void;
}

export function CreditsBlock({ scan, collecting, onOpenAccessKey }: CreditsBlockProps) {
  const { remaining, reserved, busy, usage, pending } = scan;
  const recovering = busy && scan.busyLabel === T.BUSY_RECOVER;
  // A button waits, focus and all, for the work it started; one that the outcome takes away
  // ("Load older usage" after the last page, "Retry usage" once loaded), and "Close usage" with
  // its section, hand the focus on to the nearest button left once usage is loaded.
  const [usageBy, setUsageBy] = useState<UsageAction | null>(null);
  const usageWaits = (action: UsageAction) => usage.loading && usageBy === action;
  const loadUsage = (action: UsageAction) => {
    setUsageBy(action);
    usage[action]();
  };
  const viewButton = useRef<HTMLButtonElement>(null);
  const recoverButton = useRef<HTMLButtonElement>(null);
  const refreshButton = useRef<HTMLButtonElement | null>(null);
  const afterUsage = useFocusReturn(!usage.loading);
  const afterBusy = useFocusReturn(!busy);
  const toView = () => [viewButton.current];
  // "Refresh balance" goes away while the panel is busy, also when it holds the focus as an action
  // starts elsewhere (by pointer, where the engine leaves the focus where it was): "Recover pending
  // results" takes the focus when it is the button that waits, else "Refresh balance" takes it back
  // once the panel is idle. Its ref is let go before the button leaves the page.
  const refreshHeldFocus = useRef(false);
  const refreshRef = useCallback((button: HTMLButtonElement) => {
    refreshButton.current = button;
    return () => {
      refreshButton.current = null;
      if (document.activeElement === button) refreshHeldFocus.current = true;
    };
  }, []);
  useLayoutEffect(() => {
    if (!refreshHeldFocus.current) return;
    refreshHeldFocus.current = false;
    if (focusFell()) focusFirst([recoverButton.current]);
    afterBusy(() => [refreshButton.current, recoverButton.current]);
  });

  return (
    <div className="scan-controls">
      <p>{remaining === null ? T.BALANCE_UNAVAILABLE : T.creditsLine(remaining, reserved)}</p>
      {onOpenAccessKey && (
        <p id="access-key-note" className="access-key-note">
          {T.NO_ACCESS_KEY}{" "}
          <button type="button" className="tw:link" disabled={collecting} onClick={onOpenAccessKey}>
            {T.OPEN_ACCESS_KEY}
          </button>
        </p>
      )}
      <div className="profile-actions">
        <button
          ref={viewButton}
          type="button"
          className="tw:btn tw:btn-neutral tw:btn-sm"
          aria-describedby={onOpenAccessKey ? "access-key-note" : undefined}
          {...waitingButton(usageWaits("view"), usage.loading || collecting || !usage.available, () =>
            loadUsage("view"),
          )}
        >
          View usage
        </button>
        <button
          ref={recoverButton}
          type="button"
          className="tw:btn tw:btn-ghost tw:btn-sm"
          {...waitingButton(recovering, busy || collecting, () => void scan.recover())}
        >
          Recover pending results
        </button>
        {!busy && (
          <button
            ref={refreshRef}
            type="button"
            className="tw:btn tw:btn-ghost tw:btn-sm"
            disabled={collecting}
            onClick={() => void scan.refreshBalance()}
          >
            Refresh balance
          </button>
        )}
      </div>
      {usage.open && (
        <UsageSection usage={usage} waits={usageWaits} load={loadUsage} focusBack={afterUsage} toView={toView} />
      )}
      {scan.creditsError !== "" && (
        <div role="alert" className="tw:alert tw:alert-error">
          <span>{scan.creditsError}</span>
        </div>
      )}
      {recovering && (
        <p role="status" className="pipeline-status">
          <Spinner size="sm" />
          {T.BUSY_RECOVER}
        </p>
      )}
      {pending.length > 0 && (
        <div role="status">
          <p>{T.pendingSummary(pending.length)}</p>
          {pending.map(([key, held]) => (
            <p key={key}>{`Operation ${key}: ${held ? T.PENDING_HELD : T.PENDING_EXPIRED}`}</p>
          ))}
        </div>
      )}
    </div>
  );
}
