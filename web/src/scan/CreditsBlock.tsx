import type { UsagePage } from "../records";
import * as T from "./texts";
import type { JobScanState } from "./useJobScan";

const spaced = (text: string) => text.replaceAll("_", " ");

function UsageSection({ usage }: { usage: JobScanState["usage"] }) {
  const { page, loading, error } = usage;
  return (
    <section aria-label="Credit usage" className="tw:grid tw:gap-2">
      <h3>Credit usage</h3>
      {loading && <p role="status">{T.USAGE_LOADING}</p>}
      {error !== "" && (
        <>
          <div role="alert" className="tw:alert tw:alert-error">
            <span>{error}</span>
          </div>
          <div>
            <button type="button" className="tw:btn tw:btn-ghost tw:btn-sm" disabled={loading} onClick={usage.retry}>
              Retry usage
            </button>
          </div>
        </>
      )}
      {page && <UsagePageView page={page} />}
      <div className="profile-actions">
        {page?.nextCursor && (
          <button type="button" className="tw:btn tw:btn-ghost tw:btn-sm" disabled={loading} onClick={usage.older}>
            Load older usage
          </button>
        )}
        <button type="button" className="tw:btn tw:btn-ghost tw:btn-sm" onClick={usage.close}>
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
          type="button"
          className="tw:btn tw:btn-neutral tw:btn-sm"
          disabled={usage.loading || collecting || !usage.available}
          aria-describedby={onOpenAccessKey ? "access-key-note" : undefined}
          onClick={usage.view}
        >
          View usage
        </button>
        <button
          type="button"
          className="tw:btn tw:btn-ghost tw:btn-sm"
          disabled={busy || collecting}
          onClick={() => void scan.recover()}
        >
          Recover pending results
        </button>
        {!busy && (
          <button
            type="button"
            className="tw:btn tw:btn-ghost tw:btn-sm"
            disabled={collecting}
            onClick={() => void scan.refreshBalance()}
          >
            Refresh balance
          </button>
        )}
      </div>
      {usage.open && <UsageSection usage={usage} />}
      {scan.creditsError !== "" && (
        <div role="alert" className="tw:alert tw:alert-error">
          <span>{scan.creditsError}</span>
        </div>
      )}
      {recovering && (
        <p role="status" className="pipeline-status">
          <span className="tw:loading tw:loading-spinner tw:loading-sm" aria-hidden="true" />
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
