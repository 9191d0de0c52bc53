// State and actions of the Job Scan panel. Slow answers are weighed against the generation (a new
// credential makes everything in flight stale), per-load flags and the selected evidence id.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../host";
import type { CommandArgs } from "../commands";
import type { PendingScan, SavedReview, UsagePage } from "../records";
import * as T from "./texts";
import type { ScanProfile } from "./types";

export interface JobScanInputs {
  revision: number;
  credential: string;
  profile: ScanProfile | null;
  onCompleted?: () => void;
}

const textOr = (failure: unknown, fallback: string) => (typeof failure === "string" ? failure : fallback);

function usagePageOf(answer: unknown): UsagePage {
  const page = (answer ?? {}) as Partial<UsagePage>;
  return { ...page, items: Array.isArray(page.items) ? page.items : [] };
}

export function useJobScan({ revision, credential, profile, onCompleted }: JobScanInputs) {
  const [reviews, setReviews] = useState<SavedReview[]>([]);
  const [consent, setConsent] = useState(false);
  const [remaining, setRemaining] = useState<number | null>(null);
  const [reserved, setReserved] = useState(0);
  const [pending, setPending] = useState<PendingScan[]>([]);
  const [busy, setBusyState] = useState(false);
  const [busyLabel, setBusyLabel] = useState("");
  const [resultsError, setResultsError] = useState("");
  const [creditsError, setCreditsError] = useState("");
  const [deleteConfirm, setDeleteConfirm] = useState<number | null>(null);
  const [rescanConfirm, setRescanConfirm] = useState<number | null>(null);
  const [usageOpen, setUsageOpen] = useState(false);
  const [usageLoading, setUsageLoading] = useState(false);
  const [usageError, setUsageError] = useState("");
  const [usagePage, setUsagePage] = useState<UsagePage | null>(null);

  // Read by async work and by the page's handle, so they hold the values of the latest commit.
  const generation = useRef(0);
  const busyRef = useRef(false);
  const evidenceId = profile?.evidenceId ?? null;
  const evidenceRef = useRef(evidenceId);
  const latest = useRef({ credential, profile, consent, remaining, onCompleted });
  useLayoutEffect(() => {
    evidenceRef.current = evidenceId;
    latest.current = { credential, profile, consent, remaining, onCompleted };
  });
  // Refreshes and review loads both read the reviews and the pending scans.
  const reviewLoads = useNewestList(setReviews);
  const pendingLoads = useNewestList(setPending);

  const setBusy = useCallback((flag: boolean, label = "") => {
    busyRef.current = flag;
    setBusyState(flag);
    if (flag) setBusyLabel(label);
  }, []);

  const refresh = useCallback(async () => {
    const noted = generation.current;
    const { credential: current } = latest.current;
    const pendingTicket = pendingLoads.ask();
    pendingLoads.show(pendingTicket, await invoke("pending_job_scans"));
    if (generation.current !== noted) return;
    const forEvidence = evidenceRef.current;
    const ticket = reviewLoads.ask();
    const reviewAnswer = await invoke("saved_job_reviews", {
      evidenceId: forEvidence ?? 0,
      credential: current,
    });
    if (generation.current !== noted) return;
    if (evidenceRef.current === forEvidence) reviewLoads.show(ticket, reviewAnswer);
    // Without an access key the balance cannot be asked for; it stays missing.
    if (current !== "") {
      const balance = await invoke("job_scan_quota", { credential: current });
      if (generation.current !== noted) return;
      setRemaining(balance.remaining);
      setReserved(balance.reserved ?? 0);
    }
    latest.current.onCompleted?.();
  }, [pendingLoads, reviewLoads]);

  // A new credential: everything still on its way belongs to the old one.
  const previousCredential = useRef(credential);
  useEffect(() => {
    if (previousCredential.current === credential) return;
    previousCredential.current = credential;
    generation.current += 1;
    setUsagePage(null);
    setUsageError("");
    setCreditsError("");
    setUsageOpen(false);
    setUsageLoading(false);
  }, [credential]);

  useEffect(() => {
    let current = true;
    invoke("ai_transfer_consent").then(
      (answer) => current && setConsent(answer === true),
      () => current && setResultsError(T.ERR_CONSENT_READ),
    );
    return () => {
      current = false;
    };
  }, []);

  // The list of another profile or credential must not stay on screen while the new one loads.
  // Each such list is numbered (`listKey`): what the cards of the old one kept does not carry over.
  const [shownFor, setShownFor] = useState({ evidenceId, credential, listKey: 0 });
  if (shownFor.evidenceId !== evidenceId || shownFor.credential !== credential) {
    setShownFor({ evidenceId, credential, listKey: shownFor.listKey + 1 });
    setReviews([]);
  }

  // Every load of the reviews (the first one included) reads the pending scans as well, so a
  // pending notice does not outlive its operation past the next read of the reviews: the revision
  // rises after the page's own runs and when work of a replaced page load has ended.
  useEffect(() => {
    let current = true;
    const pendingTicket = pendingLoads.ask();
    invoke("pending_job_scans").then(
      (answer) => current && pendingLoads.show(pendingTicket, answer),
      () => current && setCreditsError(T.ERR_PENDING_READ),
    );
    const ticket = reviewLoads.ask();
    invoke("saved_job_reviews", { evidenceId: evidenceId ?? 0, credential }).then(
      (answer) => current && reviewLoads.show(ticket, answer),
      () => current && setResultsError(T.ERR_REVIEWS_OPEN),
    );
    return () => {
      current = false;
    };
  }, [evidenceId, credential, revision, pendingLoads, reviewLoads]);

  useEffect(() => {
    let current = true;
    setRemaining(null);
    // Without an access key nothing is asked and no failure shown: the access-key line says what
    // to do.
    if (credential === "") return;
    invoke("job_scan_quota", { credential }).then(
      (answer) => {
        if (!current) return;
        setRemaining(answer.remaining);
        setReserved(answer.reserved ?? 0);
      },
      () => current && setCreditsError(T.ERR_BALANCE_LOAD),
    );
    return () => {
      current = false;
    };
  }, [credential, revision]);

  const scan = useCallback(
    async (jobId: number, scanAgain: boolean) => {
      const { profile: chosen, consent: given, remaining: credits, credential: current } = latest.current;
      if (busyRef.current || !chosen || !given || credits === null || credits < 1) return;
      setBusy(true, T.BUSY_SCAN);
      setResultsError("");
      setRescanConfirm(null);
      let failed = false;
      try {
        await invoke("scan_saved_job", {
          credential: current,
          jobId,
          scanAgain,
          evidenceId: chosen.evidenceId,
          language: chosen.language,
        });
      } catch (failure) {
        failed = true;
        setResultsError(textOr(failure, T.ERR_SCAN));
      }
      try {
        await refresh();
      } catch {
        if (!failed) setResultsError(T.ERR_REFRESH_RESULTS);
        setRemaining(null);
      }
      setBusy(false);
    },
    [refresh, setBusy],
  );

  const toggleFavorite = useCallback(
    async (review: SavedReview) => {
      if (busyRef.current) return;
      setBusy(true, T.BUSY_FAVORITES);
      setResultsError("");
      try {
        await invoke("protect_job_reviews", { jobId: review.jobId, protected: !review.protected });
        await refresh();
      } catch {
        setResultsError(T.ERR_FAVORITE);
      }
      setBusy(false);
    },
    [refresh, setBusy],
  );

  // Resolves to whether the review is gone from the reloaded list (the list moves the focus on).
  const deleteReview = useCallback(
    async (reviewId: number) => {
      if (busyRef.current) return false;
      setBusy(true, T.BUSY_DELETE);
      setResultsError("");
      setDeleteConfirm(null);
      let gone = false;
      try {
        await invoke("cleanup_local_reviews", { reviewId });
        await refresh();
        gone = true;
      } catch (failure) {
        setResultsError(textOr(failure, T.ERR_DELETE));
      }
      setBusy(false);
      return gone;
    },
    [refresh, setBusy],
  );

  const recover = useCallback(async () => {
    if (busyRef.current) return;
    setBusy(true, T.BUSY_RECOVER);
    setCreditsError("");
    let failed = false;
    try {
      await invoke("recover_pending_job_scans", {
        credential: latest.current.credential,
        evidenceId: evidenceRef.current ?? 0,
      });
    } catch (failure) {
      failed = true;
      setCreditsError(textOr(failure, T.ERR_RECOVER));
    }
    try {
      await refresh();
    } catch {
      setRemaining(null);
      if (!failed) setCreditsError(T.ERR_BALANCE_REFRESH);
    }
    setBusy(false);
  }, [refresh, setBusy]);

  const giveConsent = useCallback(async () => {
    try {
      await invoke("give_ai_transfer_consent");
      setConsent(true);
      setResultsError("");
    } catch {
      setResultsError(T.ERR_CONSENT_SAVE);
    }
  }, []);

  const refreshBalance = useCallback(async () => {
    setCreditsError("");
    try {
      await refresh();
    } catch {
      setCreditsError(T.ERR_BALANCE_LOAD);
    }
  }, [refresh]);

  const loadUsage = useCallback(async (cursor?: string) => {
    // Without an access key no usage can be had; the access-key line says what to do.
    if (latest.current.credential === "") return;
    const noted = generation.current;
    setUsageOpen(true);
    setUsageLoading(true);
    setUsageError("");
    const args: CommandArgs<"job_scan_usage"> = { credential: latest.current.credential };
    if (cursor !== undefined) args.cursor = cursor;
    try {
      const page = usagePageOf(await invoke("job_scan_usage", args));
      if (generation.current === noted) {
        setUsagePage((shown) =>
          cursor !== undefined && shown ? { ...page, items: [...shown.items, ...page.items] } : page,
        );
      }
    } catch {
      if (generation.current === noted) setUsageError(T.ERR_USAGE);
    }
    if (generation.current === noted) setUsageLoading(false);
  }, []);

  const nextCursor = usagePage?.nextCursor ?? undefined;
  const usage = {
    // Usage is asked for with the access key only.
    available: credential !== "",
    open: usageOpen,
    loading: usageLoading,
    error: usageError,
    page: usagePage,
    view: () => void loadUsage(),
    older: () => void loadUsage(nextCursor),
    retry: () => void loadUsage(nextCursor),
    close: () => setUsageOpen(false),
  };

  // Cover letters run inside a card, but their work keeps the whole panel busy.
  const coverLetterBusy = useCallback((flag: boolean) => setBusy(flag, T.BUSY_COVER_LETTER), [setBusy]);

  const ready = !busy && profile !== null && consent && remaining !== null && remaining > 0;

  return {
    reviews,
    listKey: shownFor.listKey,
    consent,
    remaining,
    reserved,
    pending,
    busy,
    busyLabel,
    resultsError,
    creditsError,
    deleteConfirm,
    setDeleteConfirm,
    rescanConfirm,
    setRescanConfirm,
    usage,
    ready,
    refresh,
    scan,
    toggleFavorite,
    deleteReview,
    recover,
    giveConsent,
    refreshBalance,
    coverLetterBusy,
  };
}

export type JobScanState = ReturnType<typeof useJobScan>;

// A list read again and again (by refreshes and reloads alike): reads are numbered as they are
// asked for, and an answer older than the list shown is dropped, so an older list never replaces a
// newer one.
function useNewestList<T>(setList: (list: T[]) => void) {
  const loads = useRef({ asked: 0, shown: 0 });
  return useMemo(
    () => ({
      ask: () => ++loads.current.asked,
      show: (ticket: number, list: T[] | null) => {
        if (ticket < loads.current.shown) return;
        loads.current.shown = ticket;
        setList(list ?? []);
      },
    }),
    [setList],
  );
}
