import { type FocusEvent, Fragment, type RefObject, memo, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useVirtualRows } from "../components/useVirtualRows";
import type { CollectedJob } from "../records";
import { SeekLink } from "../shell/SeekLink";

// A card's height before it is measured: one line of title, the SEEK link and the button (270 px
// in WebKitGTK and in chromium).
export const CARD_ESTIMATE = 270;
const OVERSCAN = 3;

export interface SavedJobsListProps {
  jobs: readonly CollectedJob[];
  // Cards are drawn only while the page is shown.
  shown: boolean;
  // The element that scrolls the list.
  scroller: RefObject<HTMLElement | null>;
  openJobId: number | null;
  onOpen: (job: CollectedJob) => void;
  // The job whose "Open saved job" button is to take the focus back, wherever the list stands.
  returnFocusTo: number | null;
  onFocusReturned: () => void;
}

interface CardProps {
  job: CollectedJob;
  // Place in the whole list (from 1) and its length, so assistive technology tells every job's
  // place though only the cards in view are drawn.
  position: number;
  count: number;
  pressed: boolean;
  onOpen: (job: CollectedJob) => void;
  measure: (element: HTMLElement | null) => void;
}

const SavedJobCard = memo(function SavedJobCard({ job, position, count, pressed, onOpen, measure }: CardProps) {
  return (
    <div
      ref={measure}
      className="saved-job-row"
      role="listitem"
      aria-posinset={position}
      aria-setsize={count}
      data-index={position - 1}
      data-job-id={job.id}
    >
      <article className="saved-job-card">
        <p className="saved-job-source">{job.source}</p>
        <h3>{job.title}</h3>
        <p>{job.company ?? "Company not provided"}</p>
        <p>{job.location ?? "Location not provided"}</p>
        <SeekLink url={job.canonicalUrl} />
        <button
          type="button"
          className="card-action tw:btn tw:btn-sm"
          aria-pressed={pressed}
          onClick={() => onOpen(job)}
        >
          Open saved job
        </button>
      </article>
    </div>
  );
});

const jobIdOf = (target: EventTarget | null) => {
  const row = target instanceof Element ? target.closest<HTMLElement>("[data-job-id]") : null;
  return row ? Number(row.dataset.jobId) : null;
};

const Gap = ({ height }: { height: number }) =>
  height > 0 ? <div className="saved-jobs-gap" style={{ height }} aria-hidden="true" /> : null;

// The saved jobs' cards, drawn where the list can be seen. The card holding the focus stays drawn
// with its neighbours, so Tab walks the list card by card whatever is scrolled.
export const SavedJobsList = memo(function SavedJobsList(props: SavedJobsListProps) {
  const { jobs, shown, scroller, openJobId, onOpen, returnFocusTo, onFocusReturned } = props;
  const list = useRef<HTMLDivElement>(null);
  const [focused, setFocused] = useState<number | null>(null);
  const pinned = [focused, returnFocusTo].filter((id): id is number => id !== null);
  const keys = useMemo(() => jobs.map((job) => job.id), [jobs]);
  const windowed = useVirtualRows({
    keys,
    active: shown,
    scroller,
    list,
    estimate: CARD_ESTIMATE,
    overscan: OVERSCAN,
    pinned,
  });

  useLayoutEffect(() => {
    if (returnFocusTo === null) return;
    list.current?.querySelector<HTMLElement>(`[data-job-id="${returnFocusTo}"] .card-action`)?.focus();
    onFocusReturned();
  }, [returnFocusTo, onFocusReturned]);

  const onFocus = (event: FocusEvent) => setFocused(jobIdOf(event.target));
  const onBlur = (event: FocusEvent) => {
    if (!list.current?.contains(event.relatedTarget as Node | null)) setFocused(null);
  };

  if (!shown) return null;
  return (
    <div
      ref={list}
      className="saved-jobs-list"
      role="list"
      aria-labelledby="saved-jobs-title"
      onFocus={onFocus}
      onBlur={onBlur}
    >
      {windowed.rows.map(({ key, index, gapBefore }) => (
        <Fragment key={key}>
          <Gap height={gapBefore} />
          <SavedJobCard
            job={jobs[index]}
            position={index + 1}
            count={jobs.length}
            pressed={openJobId === key}
            onOpen={onOpen}
            measure={windowed.measure}
          />
        </Fragment>
      ))}
      <Gap height={windowed.gapAfter} />
    </div>
  );
});
