import { ArrowLeft } from "lucide-react";
import { type KeyboardEvent, type RefObject, memo, useCallback, useEffect, useRef, useState } from "react";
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
      <section ref={scroller} className="saved-jobs-panel" aria-labelledby="saved-jobs-title" hidden={!shown}>
        <button type="button" className="tw:btn tw:btn-ghost tw:btn-sm" onClick={onBack}>
          <ArrowLeft size={16} aria-hidden="true" />
          Back to Settings
        </button>
        {/* Takes the focus when "Saved jobs" on Settings, which goes away with its page, shows this one. */}
        <h2 id="saved-jobs-title" tabIndex={-1} data-page-landing>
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
        {state.status === "error" && (
          <div role="alert" className="error-message tw:alert tw:alert-error">
            <span>{state.message}</span>
            <button type="button" className="tw:btn tw:btn-sm" onClick={onRetry}>
              Retry saved jobs
            </button>
          </div>
        )}
      </section>
      {openJob !== null && <JobReader job={openJob} shown={shown} profile={profile} title={title} onClose={close} />}
    </>
  );
});
