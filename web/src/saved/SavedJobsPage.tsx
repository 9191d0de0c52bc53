import { ArrowLeft } from "lucide-react";
import { type KeyboardEvent, type RefObject, memo, useCallback, useEffect, useRef, useState } from "react";
import { useFocusReturn, waitingButton } from "../components/focusReturn";
import type { CollectedJob } from "../records";
import { CoverLetterSection } from "../review/CoverLetterSection";
import type { LetterProfile } from "../review/types";
import { SeekLink } from "../shell/SeekLink";
import { SavedJobsList } from "./SavedJobsList";
import type { SavedJobsLoad } from "./savedJobs";

export interface SavedJobsPageProps {
  shown: boolean;
  state: SavedJobsLoad;
  openJob: CollectedJob | null;
  profile: LetterProfile | null;
  onOpenJob: (job: CollectedJob | null) => void;
  onRetry: () => void;
  onBack: () => void;
}

const settledNothing = () => Promise.resolve();

function present(value: string | null | undefined): value is string {
  return value !== null && value !== undefined && value !== "";
}

interface ReaderProps {
  job: CollectedJob;
  shown: boolean;
  profile: LetterProfile | null;
  title: RefObject<HTMLHeadingElement | null>;
  onClose: () => void;
}

const JobReader = memo(function JobReader({ job, shown, profile, title, onClose }: ReaderProps) {
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    onClose();
  };
  return (
    <aside className="job-reader" aria-label="Job description" hidden={!shown} onKeyDown={onKey}>
      <div className="reader-toolbar">
        <h2>Job description</h2>
        <button type="button" className="tw:btn tw:btn-ghost tw:btn-sm" onClick={onClose}>
          Close JD
        </button>
      </div>
      <div className="detail-card saved-job-detail">
        <p className="job-metadata">Saved locally · Job ID: {job.sourceExternalId ?? "Unavailable"}</p>
        <h3 ref={title} tabIndex={-1}>
          {job.title}
        </h3>
        <p>{[job.company, job.location].filter(present).join(" · ")}</p>
        {present(job.salary) && <p>{job.salary}</p>}
        <SeekLink url={job.canonicalUrl} />
        <pre>{job.description}</pre>
        <CoverLetterSection
          key={job.id}
          jobId={job.id}
          profile={profile}
          credential=""
          allowed={false}
          balance={null}
          disabled={false}
          readOnly
          onSettled={settledNothing}
        />
      </div>
    </aside>
  );
});

// The saved jobs list and, beside it, the reader of the opened job.
export const SavedJobsPage = memo(function SavedJobsPage(props: SavedJobsPageProps) {
  const { shown, state, openJob, profile, onOpenJob, onRetry, onBack } = props;
  const scroller = useRef<HTMLElement>(null);
  const title = useRef<HTMLHeadingElement>(null);
  // The job whose "Open saved job" button opened the reader; its card may since have scrolled
  // out of the drawn part of the list, so the button is found again by the job.
  const opener = useRef<number | null>(null);
  const [returnFocusTo, setReturnFocusTo] = useState<number | null>(null);
  const jobs = state.status === "ready" ? state.jobs : null;
  // Only "Retry saved jobs" sets the list loading after the first load: once it has been pressed,
  // it waits, focus and all, for the load it started, and hands the focus to the heading when the
  // list takes its place.
  const [retried, setRetried] = useState(false);
  const retryWaits = retried && state.status === "loading";
  const heading = useRef<HTMLHeadingElement>(null);
  const focusBack = useFocusReturn(state.status !== "loading");

  useEffect(() => {
    if (openJob !== null) title.current?.focus();
  }, [openJob]);

  const open = useCallback(
    (job: CollectedJob) => {
      opener.current = job.id;
      onOpenJob(job);
    },
    [onOpenJob],
  );
  const close = useCallback(() => {
    onOpenJob(null);
    const id = opener.current;
    // Only a button that is still on the page takes the focus back.
    if (id !== null && jobs?.some((job) => job.id === id)) setReturnFocusTo(id);
  }, [onOpenJob, jobs]);
  const focusReturned = useCallback(() => setReturnFocusTo(null), []);

  return (
    <>
      {/* The page itself takes the focus when "Saved jobs" on Settings, which goes away with its page,
          shows it: it stands before every control of the page, so Tab goes on to each, "Back to
          Settings" first; and it is in view wherever the list was left scrolled. */}
      <section
        ref={scroller}
        className="saved-jobs-panel"
        aria-labelledby="saved-jobs-title"
        hidden={!shown}
        tabIndex={-1}
        data-page-landing
      >
        <button type="button" className="tw:btn tw:btn-ghost tw:btn-sm" onClick={onBack}>
          <ArrowLeft size={16} aria-hidden="true" />
          Back to Settings
        </button>
        <h2 id="saved-jobs-title" ref={heading} tabIndex={-1}>
          Saved jobs
        </h2>
        {state.status === "loading" && <p className="readiness-loading">Opening local database…</p>}
        {jobs?.length === 0 && <p className="empty-state">No saved jobs yet.</p>}
        {jobs !== null && jobs.length > 0 && (
          <SavedJobsList
            jobs={jobs}
            shown={shown}
            scroller={scroller}
            openJobId={openJob?.id ?? null}
            onOpen={open}
            returnFocusTo={returnFocusTo}
            onFocusReturned={focusReturned}
          />
        )}
        {(state.status === "error" || retryWaits) && (
          // The same alert and button while the retry's load runs, without the message: the next
          // failure's message is announced as it comes back into the alert.
          <div role="alert" className={state.status === "error" ? "error-message tw:alert tw:alert-error" : undefined}>
            {state.status === "error" && <span>{state.message}</span>}
            <button
              type="button"
              className="tw:btn tw:btn-sm"
              {...waitingButton(retryWaits, false, () => {
                setRetried(true);
                focusBack(() => [heading.current]);
                onRetry();
              })}
            >
              Retry saved jobs
            </button>
          </div>
        )}
      </section>
      {openJob !== null && <JobReader job={openJob} shown={shown} profile={profile} title={title} onClose={close} />}
    </>
  );
});
