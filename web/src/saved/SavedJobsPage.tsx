import { ArrowLeft } from "lucide-react";
import { type KeyboardEvent, useEffect, useRef } from "react";
import { CoverLetterSection } from "../review/CoverLetterSection";
import type { LetterProfile } from "../review/types";
import { SeekLink } from "../shell/SeekLink";
import type { CollectedJob, SavedJobsLoad } from "./savedJobs";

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

// The saved jobs list and, beside it, the reader of the opened job.
export function SavedJobsPage({ shown, state, openJob, profile, onOpenJob, onRetry, onBack }: SavedJobsPageProps) {
  const opener = useRef<HTMLButtonElement | null>(null);
  const title = useRef<HTMLHeadingElement>(null);

  useEffect(() => {
    if (openJob !== null) title.current?.focus();
  }, [openJob]);

  const close = () => {
    onOpenJob(null);
    const button = opener.current;
    if (button?.isConnected) button.focus();
  };

  const onReaderKey = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || openJob === null) return;
    event.preventDefault();
    close();
  };

  return (
    <>
      <section className="saved-jobs-panel" aria-labelledby="saved-jobs-title" hidden={!shown}>
        <button type="button" className="tw:btn tw:btn-ghost tw:btn-sm" onClick={onBack}>
          <ArrowLeft size={16} aria-hidden="true" />
          Back to Settings
        </button>
        <h2 id="saved-jobs-title">Saved jobs</h2>
        {state.status === "loading" && <p className="readiness-loading">Opening local database…</p>}
        {state.status === "ready" && state.jobs.length === 0 && <p className="empty-state">No saved jobs yet.</p>}
        {state.status === "ready" &&
          state.jobs.map((job) => (
            <article key={job.id} className="saved-job-card">
              <p className="saved-job-source">{job.source}</p>
              <h3>{job.title}</h3>
              <p>{job.company ?? "Company not provided"}</p>
              <p>{job.location ?? "Location not provided"}</p>
              <SeekLink url={job.canonicalUrl} />
              <button
                type="button"
                className="card-action tw:btn tw:btn-sm"
                aria-pressed={openJob?.id === job.id}
                onClick={(event) => {
                  opener.current = event.currentTarget;
                  onOpenJob(job);
                }}
              >
                Open saved job
              </button>
            </article>
          ))}
        {state.status === "error" && (
          <div role="alert" className="error-message tw:alert tw:alert-error">
            <span>{state.message}</span>
            <button type="button" className="tw:btn tw:btn-sm" onClick={onRetry}>
              Retry saved jobs
            </button>
          </div>
        )}
      </section>
      {openJob !== null && (
        <aside className="job-reader" aria-label="Job description" hidden={!shown} onKeyDown={onReaderKey}>
          <div className="reader-toolbar">
            <h2>Job description</h2>
            <button type="button" className="tw:btn tw:btn-ghost tw:btn-sm" onClick={close}>
              Close JD
            </button>
          </div>
          <div className="detail-card saved-job-detail">
            <p className="job-metadata">Saved locally · Job ID: {openJob.sourceExternalId ?? "Unavailable"}</p>
            <h3 ref={title} tabIndex={-1}>
              {openJob.title}
            </h3>
            <p>{[openJob.company, openJob.location].filter(present).join(" · ")}</p>
            {present(openJob.salary) && <p>{openJob.salary}</p>}
            <SeekLink url={openJob.canonicalUrl} />
            <pre>{openJob.description}</pre>
            <CoverLetterSection
              key={openJob.id}
              jobId={openJob.id}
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
      )}
    </>
  );
}
