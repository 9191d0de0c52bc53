// The saved Job Reviews of the selected profile with their actions, and the automatic-review
// controls, balance and consent that show inside the search card's placeholders.
import {
  type ReactNode,
  type Ref,
  memo,
  useDeferredValue,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from "react";
import { createPortal } from "react-dom";
import { WorkTypeDropdown } from "../components/WorkTypeDropdown";
import { Spinner } from "../components/Spinner";
import { useCoverLetterPolicy } from "../review/useCoverLetterPolicy";
import { CreditsBlock } from "./CreditsBlock";
import { ReviewCard } from "./ReviewCard";
import { ReviewList } from "./ReviewList";
import { WORK_TYPE_FILTERS, type WorkTypeFilter, orderReviews } from "./reviewOrder";
import * as T from "./texts";
import type { JobScanHandle, ScanJob, ScanProfile } from "./types";
import { useJobScan } from "./useJobScan";

export interface JobScanPanelProps {
  ref?: Ref<JobScanHandle>;
  revision?: number;
  credential: string;
  profile: ScanProfile | null;
  jobs: readonly ScanJob[];
  controlsTarget?: Element | null;
  toggleTarget?: Element | null;
  summaryTarget?: Element | null;
  enabled: boolean;
  onEnabled: (flag: boolean) => void;
  collecting: boolean;
  listingLimit: number;
  onReady?: (flag: boolean) => void;
  onBusy?: (flag: boolean) => void;
  // Called whenever the balance for the latest revision and access key starts or stops being on
  // its way (the panel may turn ready by itself meanwhile).
  onBalancePending?: (flag: boolean) => void;
  onCompleted?: () => void;
  // Opens the Settings section for the access key; the panel offers it while `credential` is empty.
  onOpenAccessKey?: () => void;
}

// Drawn again only when its own state or one of its properties changes: typing in the search
// card or switching pages leaves it and its cards alone.
export const JobScanPanel = memo(function JobScanPanel(props: JobScanPanelProps) {
  const { ref, revision = 0, credential, profile, jobs, enabled, collecting, onReady, onBusy } = props;
  const scan = useJobScan({ revision, credential, profile, onCompleted: props.onCompleted });
  const [filter, setFilter] = useState<WorkTypeFilter>("all");
  const { ready, busy } = scan;

  // The page reads the handle from its own handlers, after the panel's latest commit.
  const handleValues = useRef({ ready, maxCredits: 0 });
  const { maxCredits } = scan;
  useLayoutEffect(() => {
    handleValues.current = { ready, maxCredits };
  }, [ready, maxCredits]);
  useImperativeHandle(
    ref,
    () => ({
      get ready() {
        return handleValues.current.ready;
      },
      get maxCredits() {
        return handleValues.current.maxCredits;
      },
    }),
    [],
  );

  useEffect(() => onReady?.(ready), [ready, onReady]);
  useEffect(() => onBusy?.(busy), [busy, onBusy]);
  const { balancePending } = scan;
  const { onBalancePending } = props;
  useEffect(() => onBalancePending?.(balancePending), [balancePending, onBalancePending]);

  // A new list is drawn in the background, in slices between which the page stays responsive;
  // the shown list stays until the new one is ready. An emptied list is shown at once.
  const deferredReviews = useDeferredValue(scan.reviews);
  const reviews = scan.reviews.length === 0 ? scan.reviews : deferredReviews;
  const savedJobs = useDeferredValue(jobs);
  const shown = useMemo(() => orderReviews(reviews, savedJobs, filter), [reviews, savedJobs, filter]);
  const letterPolicy = useCoverLetterPolicy(credential);

  const toggle = (
    <label key="toggle" className="continuous-toggle">
      <input
        type="checkbox"
        className="tw:toggle tw:toggle-primary tw:toggle-sm"
        checked={enabled}
        disabled={collecting || busy}
        onChange={(event) => props.onEnabled(event.target.checked)}
      />
      {T.TOGGLE_LABEL}
    </label>
  );
  const summary = (
    <div key="summary" className="tw:text-sm tw:text-secondary">
      <p>{T.summaryLimit(props.listingLimit)}</p>
      {enabled ? (
        <>
          <p>{T.autoReviewProfile(profile?.name ?? null)}</p>
          <p>{T.SAVED_COMPARISONS_REUSED}</p>
        </>
      ) : (
        <p>{T.AUTO_REVIEW_OFF}</p>
      )}
    </div>
  );
  const consentBlock = (
    <div key="consent" className="scan-controls">
      {enabled && !scan.consent && (
        <div role="alert" className="transfer-disclosure tw:alert">
          <p>{T.TRANSFER_DISCLOSURE}</p>
          <div>
            <button
              type="button"
              className="tw:btn tw:btn-primary tw:btn-sm"
              disabled={busy}
              onClick={() => void scan.giveConsent()}
            >
              Allow AI data transfer
            </button>
          </div>
        </div>
      )}
    </div>
  );

  // Blocks that share a placeholder go into one portal, so their order is fixed.
  const placed = new Map<Element, ReactNode[]>();
  const place = (target: Element | null | undefined, block: ReactNode) => {
    if (!target) return;
    placed.set(target, [...(placed.get(target) ?? []), block]);
  };
  place(props.toggleTarget ?? props.controlsTarget, toggle);
  place(props.summaryTarget ?? props.controlsTarget, summary);
  place(props.controlsTarget, consentBlock);
  place(
    props.controlsTarget,
    <CreditsBlock
      key="credits"
      scan={scan}
      collecting={collecting}
      onOpenAccessKey={credential === "" ? props.onOpenAccessKey : undefined}
    />,
  );

  return (
    <section className="profiles-panel tw:card tw:bg-base-200" aria-labelledby="job-scans-title">
      {[...placed].map(([target, blocks], index) => createPortal(blocks, target, `placed-${index}`))}
      {/* Takes the focus when the last card is deleted. */}
      <h2 id="job-scans-title" tabIndex={-1}>
        {T.PANEL_HEADING}
      </h2>
      <div className="review-filter search-field">
        <label id="review-work-type-label" htmlFor="review-work-type">
          {T.FILTER_LABEL}
        </label>
        <WorkTypeDropdown
          id="review-work-type"
          value={filter}
          options={WORK_TYPE_FILTERS}
          onChange={(value) => setFilter(value as WorkTypeFilter)}
        />
      </div>
      {busy && scan.busyLabel !== T.BUSY_RECOVER && (
        <p role="status" className="pipeline-status">
          <Spinner size="sm" />
          {scan.busyLabel}
        </p>
      )}
      {scan.resultsError !== "" && (
        <div role="alert" className="tw:alert tw:alert-error">
          <span>{scan.resultsError}</span>
        </div>
      )}
      {reviews.length === 0 ? (
        <p className="empty-state">{T.NO_REVIEWS}</p>
      ) : (
        shown.length === 0 && (
          <p role="status" className="empty-state">
            {T.NO_FILTER_MATCH}
          </p>
        )
      )}
      {/* A new profile or key makes a new list: cards closed, letters asked for again. */}
      <ReviewList
        key={scan.listKey}
        items={shown}
        labelledBy="job-scans-title"
        card={({ review, job }, keeping) => (
          <ReviewCard
            review={review}
            job={job}
            profile={profile}
            credential={credential}
            ready={ready}
            busy={busy}
            collecting={collecting}
            remaining={scan.remaining}
            policy={letterPolicy.state}
            onPolicyRetry={letterPolicy.retry}
            deleteOpen={scan.deleteConfirm === review.id}
            rescanOpen={scan.rescanConfirm === review.id}
            onDeleteConfirm={scan.setDeleteConfirm}
            onRescanConfirm={scan.setRescanConfirm}
            onDelete={scan.deleteReview}
            onScan={scan.scan}
            onToggleFavorite={scan.toggleFavorite}
            onCoverLetterBusy={scan.coverLetterBusy}
            onSettled={scan.refresh}
            open={keeping.open}
            onOpen={keeping.onOpen}
            letters={keeping.letters}
          />
        )}
      />
    </section>
  );
});
