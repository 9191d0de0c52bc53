import { Briefcase, Check, LampDesk, Umbrella } from "lucide-react";
import { type ReactNode, memo, use, useLayoutEffect, useRef, useState } from "react";
import type { SavedReview } from "../records";
import { CoverLetterSection } from "../review/CoverLetterSection";
import type { LetterMemory } from "../review/letterMemory";
import { ReviewEvidence } from "../review/ReviewEvidence";
import type { PolicyState } from "../review/useCoverLetterPolicy";
import { SeekLink } from "../shell/SeekLink";
import { focusFirst, useFocusReturn, waitingButton } from "../components/focusReturn";
import { ReviewFocus } from "./ReviewList";
import { borderClass, filledStars, jobLine, jobTitle, matchLine, starShape, workTypeText } from "./reviewOrder";
import * as T from "./texts";
import type { ScanJob, ScanProfile } from "./types";

export interface ReviewCardProps {
  review: SavedReview;
  job: ScanJob | undefined;
  profile: ScanProfile | null;
  credential: string;
  ready: boolean;
  busy: boolean;
  collecting: boolean;
  remaining: number | null;
  // The cover-letter price, shared by every card; opening a card asks again after a failure.
  policy: PolicyState;
  onPolicyRetry: () => void;
  deleteOpen: boolean;
  rescanOpen: boolean;
  // Whether the card is open, and the letters of the list's jobs: both are kept by the list, so a
  // card made again when it comes back into view is as it was left.
  open: boolean;
  onOpen: (reviewId: number, open: boolean) => void;
  letters: LetterMemory;
  // The panel's own actions, the same functions for every card, so a card is drawn again only
  // when what it shows changes.
  onDeleteConfirm: (reviewId: number | null) => void;
  onRescanConfirm: (reviewId: number | null) => void;
  // Resolves to whether the review is gone from the reloaded list.
  onDelete: (reviewId: number) => Promise<boolean>;
  onScan: (jobId: number, scanAgain: boolean) => Promise<void>;
  onToggleFavorite: (review: SavedReview) => Promise<void>;
  onCoverLetterBusy: (busy: boolean) => void;
  onSettled: () => Promise<void>;
}

// The larger of the two star sizes (px); styles/review.css draws both.
const LARGE_STAR = 20;

// Each star is the solid star icon drawn by the style sheet in its colour: a thousand cards hold
// three to four thousand of them, and as SVG elements they cost WebKit about 0.8 ms a card to
// draw.
const MatchStars = memo(function MatchStars({ score }: { score: number }) {
  const filled = filledStars(score);
  const { count, size } = starShape(score);
  return (
    <span className="review-match-stars tw:tooltip tw:tooltip-end" data-tip={T.matchScore(score)} aria-hidden="true">
      {Array.from({ length: count }, (_, index) => (
        <span
          key={index}
          className={`${size === LARGE_STAR ? "review-star review-star-large" : "review-star"} ${index < filled ? "review-match-star-high" : "tw:text-error"}`}
        />
      ))}
    </span>
  );
});

function ReviewList({
  heading,
  icon,
  items,
  className,
}: {
  heading: string;
  icon: ReactNode;
  items: readonly string[];
  className: string;
}) {
  return (
    <section>
      <h4 className={`tw:flex tw:items-center tw:gap-2 ${className}`}>
        {icon}
        {heading}
      </h4>
      <ul>
        {items.map((item, index) => (
          <li key={index}>{item}</li>
        ))}
      </ul>
    </section>
  );
}

export const ReviewCard = memo(function ReviewCard(props: ReviewCardProps) {
  const { review, job, busy, collecting } = props;
  const { score } = review.result.review;
  const details = review.result.review;
  const title = jobTitle(job);
  const workType = workTypeText(job);
  const line = jobLine(job);
  const listFocus = use(ReviewFocus);
  // The card's button whose action runs ("favorite", or "rescan" once confirmed) waits for it, focus
  // and all, while the panel is busy with it. A confirmation's buttons go away as they are pressed
  // and hand the focus to the card's button of that action (`data-action`), or to its summary when
  // that one cannot take it (also once the action is done, "Scan again" without credits left).
  const [running, setRunning] = useState<"favorite" | "rescan" | null>(null);
  const waits = (action: "favorite" | "rescan") => busy && running === action;
  const run = (action: "favorite" | "rescan", work: Promise<void>) => {
    setRunning(action);
    // The panel is idle by then: a later busy spell is not this card's.
    void work.finally(() => setRunning(null));
  };
  const article = useRef<HTMLElement>(null);
  const actionTargets = (action: string) => [
    article.current?.querySelector<HTMLElement>(`button[data-action="${action}"]`),
    article.current?.querySelector<HTMLElement>("summary"),
  ];
  const focusAction = (action: string) => focusFirst(actionTargets(action));
  const returnFocus = useFocusReturn(!busy);
  // Gone with the focus (a scan again replaced the review): the list hands it on. This runs before
  // the card leaves the page.
  const { left } = listFocus;
  const { id: reviewId, jobId } = review;
  useLayoutEffect(
    () => () => {
      if (article.current?.contains(document.activeElement)) left(reviewId, jobId);
    },
    [left, reviewId, jobId],
  );
  // A closed card draws only its summary; the rest is drawn when the card is first opened and
  // then kept. Its cover letters load with the card but draw nothing until then.
  const [drawn, setDrawn] = useState(props.open);
  const draw = () => setDrawn(true);
  const toggled = (open: boolean) => {
    if (open === props.open) return;
    props.onOpen(review.id, open);
    if (open) {
      draw();
      // Opened by the user, not made again open: a price that failed is asked again.
      if (props.policy.kind === "failed") props.onPolicyRetry();
    }
  };

  return (
    <article ref={article} className={`review-card tw:card ${borderClass(score)}`}>
      {(review.validity.length > 0 || review.protected) && (
        <div className="tw:flex tw:flex-wrap tw:gap-2">
          {review.validity.map((note, index) => (
            <span key={index} className="tw:badge tw:badge-outline tw:badge-warning">
              {note}
            </span>
          ))}
          {review.protected && <span className="tw:badge tw:badge-success">{T.FAVORITE_BADGE}</span>}
        </div>
      )}
      <details open={props.open} onToggle={(event) => toggled(event.currentTarget.open)}>
        {/* Named by its text, which the hidden parts join into "{title}, {work type}, Match score: {score}%". */}
        <summary onClick={draw}>
          <h3 className="review-title tw:tooltip tw:text-left" data-tip={T.matchScore(score)}>
            {title}
            <span className="tw:sr-only">, </span>
            <span className="review-work-type">{workType}</span>
            <span className="tw:sr-only">{`, ${T.matchScore(score)}`}</span>
          </h3>
          <MatchStars score={score} />
        </summary>
        {drawn && (
          <>
            {line !== "" && <p>{line}</p>}
            <p>{matchLine(review.result.matchLevel, details.summary)}</p>
            <div className="tw:grid tw:grid-cols-1 tw:lg:grid-cols-2 tw:gap-x-4">
              <ReviewList
                heading="Requirements"
                icon={<Briefcase size={16} aria-hidden="true" />}
                items={details.keyRequirements}
                className="tw:text-info"
              />
              <ReviewList
                heading="Matches"
                icon={<Check size={16} aria-hidden="true" />}
                items={details.matches}
                className="tw:text-success"
              />
              <ReviewList
                heading="Gaps"
                icon={<LampDesk size={16} aria-hidden="true" />}
                items={details.gaps}
                className="review-gaps-heading"
              />
              <ReviewList
                heading="Risks and unknowns"
                icon={<Umbrella size={16} aria-hidden="true" />}
                items={details.unknowns}
                className="tw:text-warning"
              />
            </div>
            <ReviewEvidence review={details} />
          </>
        )}
        <CoverLetterSection
          shown={drawn}
          jobId={review.jobId}
          profile={props.profile}
          credential={props.credential}
          allowed={props.ready && review.validity.length === 0}
          balance={props.remaining}
          policy={props.policy}
          disabled={busy || collecting}
          onBusy={props.onCoverLetterBusy}
          onSettled={props.onSettled}
          memory={props.letters}
        />
        {drawn && (
          <>
            <div className="profile-actions review-actions">
              {job && <SeekLink url={job.canonicalUrl} />}
              <button
                type="button"
                className="tw:btn tw:btn-primary tw:btn-sm"
                data-action="rescan"
                {...waitingButton(waits("rescan"), !job || !props.ready || busy || collecting, () =>
                  props.onRescanConfirm(review.id),
                )}
              >
                Scan again
              </button>
              <button
                type="button"
                className="tw:btn tw:btn-neutral tw:btn-sm"
                data-action="favorite"
                {...waitingButton(waits("favorite"), busy || collecting, () =>
                  run("favorite", props.onToggleFavorite(review)),
                )}
              >
                {review.protected ? "Remove from Favorites" : "Add to Favorites"}
              </button>
              <button
                type="button"
                className="tw:btn tw:btn-ghost tw:btn-sm"
                disabled={busy || collecting}
                data-action="delete"
                onClick={() => props.onDeleteConfirm(review.id)}
              >
                Delete Review
              </button>
            </div>
            {props.deleteOpen && (
              <div role="alert" className="tw:alert tw:alert-warning tw:mt-4">
                <div className="tw:grid tw:gap-2">
                  <p>{T.DELETE_QUESTION}</p>
                  <div className="profile-actions">
                    <button
                      type="button"
                      className="tw:btn tw:btn-error tw:btn-sm"
                      disabled={busy}
                      onClick={() => listFocus.deleting(review.id, props.onDelete(review.id))}
                    >
                      Confirm delete Review
                    </button>
                    <button
                      type="button"
                      className="tw:btn tw:btn-ghost tw:btn-sm"
                      onClick={() => {
                        focusAction("delete");
                        props.onDeleteConfirm(null);
                      }}
                    >
                      Cancel deletion
                    </button>
                  </div>
                </div>
              </div>
            )}
            {props.rescanOpen && job && (
              <div role="alert" className="rescan-confirmation tw:alert tw:alert-warning">
                <p>{T.RESCAN_QUESTION}</p>
                <div className="profile-actions">
                  <button
                    type="button"
                    className="tw:btn tw:btn-primary tw:btn-sm"
                    disabled={busy || collecting}
                    onClick={() => {
                      returnFocus(() => actionTargets("rescan"));
                      run("rescan", props.onScan(review.jobId, true));
                    }}
                  >
                    Confirm Scan again
                  </button>
                  <button
                    type="button"
                    className="tw:btn tw:btn-ghost tw:btn-sm"
                    disabled={busy}
                    onClick={() => {
                      focusAction("rescan");
                      props.onRescanConfirm(null);
                    }}
                  >
                    Keep saved Review
                  </button>
                </div>
              </div>
            )}
          </>
        )}
      </details>
    </article>
  );
});
