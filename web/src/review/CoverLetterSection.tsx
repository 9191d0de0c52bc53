import { memo, useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import { Spinner } from "../components/Spinner";
import { useFocusReturn, waitingButton } from "../components/focusReturn";
import { invoke } from "../host";
import type { Letter } from "../records";
import { copyText } from "./clipboard";
import {
  CANCEL_LABEL,
  COPIED_LABEL,
  COPY_FAILED,
  COPY_LABEL,
  COVER_LETTERS_HEADING,
  LETTERS_FAILED,
  LETTER_UNAVAILABLE,
  NO_SAVED_LETTERS,
  POLICY_FAILED,
  POLICY_UNAVAILABLE,
  RECOVER_LABEL,
  REFRESH_FAILED,
  SAVED_VERSION_LABEL,
  WORKING_LABEL,
  confirmLabel,
  confirmationText,
  generateLabel,
  versionLabel,
} from "./coverLetterTexts";
import { LetterMemory, asLetters } from "./letterMemory";
import type { LetterProfile } from "./types";
import { NO_POLICY, type PolicyState } from "./useCoverLetterPolicy";

export interface CoverLetterSectionProps {
  jobId: number;
  profile: LetterProfile | null;
  credential: string;
  allowed: boolean;
  balance: number | null;
  disabled: boolean;
  readOnly?: boolean;
  // The cover-letter price and model, asked once for every section by its owner; none without an
  // access key.
  policy?: PolicyState;
  onBusy?: (busy: boolean) => void;
  onSettled: () => Promise<void>;
  // False while its owner is closed: the section loads and keeps its state as always but draws
  // nothing, so a closed review card stays a summary line.
  shown?: boolean;
  // Where the letters of the owner's jobs are kept beyond this section (a review list's cards);
  // without one the section keeps its own.
  memory?: LetterMemory;
}

function policyText(state: PolicyState): string {
  if (state.kind === "failed") return POLICY_FAILED;
  if (state.kind === "ready" && state.policy === null) return POLICY_UNAVAILABLE;
  return "";
}

const NO_LETTERS: Letter[] = [];

// An empty list stays the same list, so that a section without letters (most of them) is not
// drawn again for nothing when it is created and when its answer comes.
const replacing = (next: Letter[]) => (old: Letter[]) => (old.length === 0 && next.length === 0 ? old : next);

// The saved cover letters of one job: versions, copy, and (unless read-only) generation for a
// credit cost or recovery of a pending one. Drawn again only when its own state or properties
// change, so a review card whose job details arrive leaves it alone.
export const CoverLetterSection = memo(function CoverLetterSection({
  jobId,
  profile,
  credential,
  allowed,
  balance,
  disabled,
  readOnly = false,
  policy: policyState = NO_POLICY,
  onBusy,
  onSettled,
  shown: drawn = true,
  memory,
}: CoverLetterSectionProps) {
  const [ownMemory] = useState(() => new LetterMemory());
  const letterMemory = memory ?? ownMemory;
  const [letters, setLetters] = useState<Letter[]>(() => letterMemory.known(jobId) ?? NO_LETTERS);
  const [selected, setSelected] = useState<number | null>(null);
  const [confirming, setConfirming] = useState(false);
  // The attempt that runs, if one does.
  const [working, setWorking] = useState<"generate" | "recover" | null>(null);
  const [error, setError] = useState("");
  const [copied, setCopied] = useState(false);
  const headingId = useId();
  // The button that started an attempt waits for it, focus and all. The confirmation's buttons go
  // away as they are pressed: the focus goes to the generate button that opened it (which waits for
  // the generation), to its neighbour when that one cannot take it (the balance no longer covers a
  // generation once it is done), or to the heading; so does it from "Recover pending Cover Letter"
  // when its owner stays busy after the recovery.
  const section = useRef<HTMLElement>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const focusBack = useFocusReturn(working === null);
  const button = (action: string) => section.current?.querySelector<HTMLElement>(`[data-action="${action}"]`);
  const toGenerate = () => [button("generate"), button("recover"), heading.current];
  const toRecover = () => [button("recover"), heading.current];
  const policy = !readOnly && policyState.kind === "ready" ? policyState.policy : null;
  const policyMessage = readOnly ? "" : policyText(policyState);

  // The job the section shows now, so that an attempt answered after a job change is dropped.
  const currentJob = useRef(jobId);
  useLayoutEffect(() => {
    currentJob.current = jobId;
  }, [jobId]);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // A new key, price or job: a confirmation of the old one does not stand.
  useEffect(() => setConfirming(false), [credential, policyState, readOnly, jobId]);

  // Letters that come for the shown job (its load, or an attempt of this section or of an earlier
  // one of the same job) replace the shown ones, and the newest is shown.
  useEffect(
    () =>
      letterMemory.subscribe((job, next) => {
        if (job !== currentJob.current) return;
        setLetters(replacing(next));
        setSelected(next.length > 0 ? next[0].id : null);
      }),
    [letterMemory],
  );

  useEffect(() => {
    let dropped = false;
    const known = letterMemory.known(jobId);
    setLetters(replacing(known ?? NO_LETTERS));
    setSelected(null);
    setCopied(false);
    setError("");
    if (known === undefined) {
      letterMemory.load(jobId).catch(() => {
        if (!dropped) setError(LETTERS_FAILED);
      });
    }
    return () => {
      dropped = true;
    };
  }, [jobId, letterMemory]);

  const run = async (recover: boolean) => {
    if (disabled || working !== null || (!recover && (!allowed || !profile))) return;
    const job = jobId;
    const current = () => mounted.current && currentJob.current === job;
    setWorking(recover ? "recover" : "generate");
    onBusy?.(true);
    setError("");
    setConfirming(false);
    setCopied(false);
    try {
      // Recovery gets the same record; the core reads only the job and the credential.
      const sent = { jobId: job, credential, evidenceId: profile?.evidenceId, language: profile?.language };
      const answer: unknown =
        recover || !profile
          ? await invoke("recover_cover_letter", sent)
          : await invoke("generate_cover_letter", {
              ...sent,
              evidenceId: profile.evidenceId,
              language: profile.language,
            });
      // Kept whether or not the section is still there: a card scrolled away meanwhile shows
      // them when it comes back.
      letterMemory.keep(job, asLetters(answer));
    } catch (failure) {
      if (current()) setError(typeof failure === "string" ? failure : LETTER_UNAVAILABLE);
    }
    try {
      await onSettled();
    } catch {
      // An error already shown (the attempt's own, or a failed copy meanwhile) stays.
      if (current()) setError((shown) => (shown === "" ? REFRESH_FAILED : shown));
    }
    if (mounted.current) setWorking(null);
    onBusy?.(false);
  };

  const copy = async (text: string) => {
    try {
      await copyText(text);
      if (mounted.current) setCopied(true);
    } catch {
      if (mounted.current) setError(COPY_FAILED);
    }
  };

  const shownIndex = Math.max(
    0,
    letters.findIndex((letter) => letter.id === selected),
  );
  const shown = letters.length > 0 ? letters[shownIndex] : null;
  const generateDisabled =
    disabled ||
    working !== null ||
    !allowed ||
    profile === null ||
    policy === null ||
    balance === null ||
    balance < policy.creditCost;

  if (!drawn) return null;
  return (
    // A group, not a landmark: every open review card holds one, and landmarks must be unique.
    <section ref={section} className="cover-letter-section" role="group" aria-labelledby={headingId}>
      <h4 id={headingId} ref={heading} tabIndex={-1}>
        {COVER_LETTERS_HEADING}
      </h4>
      {!readOnly && (
        <div className="profile-actions">
          <button
            type="button"
            className="tw:btn tw:btn-neutral tw:btn-sm"
            data-action="generate"
            {...waitingButton(working === "generate", generateDisabled, () => setConfirming(true))}
          >
            {generateLabel(letters.length > 0, policy)}
          </button>
          <button
            type="button"
            className="tw:btn tw:btn-ghost tw:btn-sm"
            data-action="recover"
            {...waitingButton(working === "recover", disabled || working !== null, () => {
              focusBack(toRecover);
              void run(true);
            })}
          >
            {RECOVER_LABEL}
          </button>
        </div>
      )}
      {readOnly && letters.length === 0 && <p className="empty-state">{NO_SAVED_LETTERS}</p>}
      {policyMessage !== "" && (
        <p role="alert" className="tw:alert tw:alert-soft">
          {policyMessage}
        </p>
      )}
      {confirming && policy !== null && (
        <div role="alert" className="tw:alert tw:alert-vertical tw:items-start">
          <p>{confirmationText(policy, balance)}</p>
          <div className="profile-actions">
            <button
              type="button"
              className="tw:btn tw:btn-primary tw:btn-sm"
              disabled={disabled || working !== null || !allowed}
              onClick={() => {
                focusBack(toGenerate);
                void run(false);
              }}
            >
              {confirmLabel(policy)}
            </button>
            <button
              type="button"
              className="tw:btn tw:btn-ghost tw:btn-sm"
              onClick={() => {
                focusBack(toGenerate);
                setConfirming(false);
              }}
            >
              {CANCEL_LABEL}
            </button>
          </div>
        </div>
      )}
      {working !== null && (
        <p role="status" className="tw:flex tw:items-center tw:gap-2">
          <Spinner size="xs" />
          {WORKING_LABEL}
        </p>
      )}
      {error !== "" && (
        <p role="alert" className="tw:alert tw:alert-error">
          {error}
        </p>
      )}
      {shown !== null && (
        <div className="cover-letter-version tw:grid tw:gap-2">
          <label className="tw:flex tw:items-center tw:gap-2 tw:text-sm">
            {SAVED_VERSION_LABEL}
            <select
              className="tw:select tw:select-sm tw:w-auto"
              value={shown.id}
              onChange={(event) => {
                setSelected(Number(event.target.value));
                setCopied(false);
              }}
            >
              {letters.map((letter, index) => (
                <option key={letter.id} value={letter.id}>
                  {versionLabel(index, letters.length)}
                </option>
              ))}
            </select>
          </label>
          <p>Model: {shown.result.model}</p>
          <div className="cover-letter-text tw:whitespace-pre-wrap tw:break-words">{shown.result.text}</div>
          <div className="profile-actions tw:items-center">
            <button
              type="button"
              className="tw:btn tw:btn-ghost tw:btn-sm"
              onClick={() => void copy(shown.result.text)}
            >
              {COPY_LABEL}
            </button>
            {copied && <span role="status">{COPIED_LABEL}</span>}
          </div>
        </div>
      )}
    </section>
  );
});
