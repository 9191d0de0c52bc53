// State and actions of the Job Scan panel. Its three lists (reviews, pending scans, balance) are
// read one read at a time each, by its loads on change and its refreshes alike; an answer is
// dropped only when what the list is of changed (the profile or the access key), never because a
// newer read was asked for. A refresh stops when the access key changed (the generation).
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useJoinedRead } from "../components/useJoinedRead";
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
  // The answer's own list, never changed: the next answer may refer to its items (../records).
  const [reviews, setReviews] = useState<readonly SavedReview[]>([]);
  const [consent, setConsent] = useState(false);
  const [remaining, setRemaining] = useState<number | null>(null);
  const [reserved, setReserved] = useState(0);
  // The revision and access key current when the shown balance was read.
  const [balanceAsOf, setBalanceAsOf] = useState<{ revision: number; credential: string } | null>(null);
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
  // A balance read before the latest rise of the revision (or for another access key) stays shown
  // until the newer one replaces it, but counts as missing for readiness and the credit limit: a
  // new run must not start from a balance read before the last run ended.
  const credits = balanceAsOf?.revision === revision && balanceAsOf.credential === credential ? remaining : null;
  const latest = useRef({ credential, profile, consent, credits, onCompleted });
  useLayoutEffect(() => {
    evidenceRef.current = evidenceId;
    latest.current = { credential, profile, consent, credits, onCompleted };
  });

  const pendingLoads = useJoinedRead(
    [],
    () => invoke("pending_job_scans"),
    (answer) => setPending(answer ?? []),
  );
  const reviewLoads = useJoinedRead(
    [evidenceId, credential],
    (forEvidence, key) => invoke("saved_job_reviews", { evidenceId: forEvidence ?? 0, credential: key }),
    (answer) => setReviews(answer ?? []),
  );
  const balanceLoads = useJoinedRead(
    [credential],
    // Started from the latest render, so `revision` is the one current when the read starts.
    (key) =>
      invoke("job_scan_quota", { credential: key }).then((balance) => ({
        balance,
        asOf: { revision, credential: key },
      })),
    ({ balance, asOf }) => {
      setRemaining(balance.remaining);
      setReserved(balance.reserved ?? 0);
      setBalanceAsOf(asOf);
    },
  );

  const setBusy = useCallback((flag: boolean, label = "") => {
    busyRef.current = flag;
    setBusyState(flag);
    if (flag) setBusyLabel(label);
  }, []);

  // Through the same reads as the loads on change, so a list is never read twice at once. A
  // reviews answer for a profile no longer selected is dropped by its read.
  const { load: loadPending } = pendingLoads;
  const { load: loadReviews } = reviewLoads;
  const { load: loadBalance } = balanceLoads;
  const refresh = useCallback(async () => {
    const noted = generation.current;
    await loadPending();
    if (generation.current !== noted) return;
    await loadReviews();
    if (generation.current !== noted) return;
    // Without an access key the balance cannot be asked for; it stays missing.
    if (latest.current.credential !== "") {
      await loadBalance();
      if (generation.current !== noted) return;
    }
    latest.current.onCompleted?.();
  }, [loadPending, loadReviews, loadBalance]);

  // A new credential: everything still on its way belongs to the old one.
  const previousCredential = useRef(credential);
  useEffect(() => {
    if (previousCredential.current === credential) return;
    previousCredential.current = credential;
    generation.current += 1;
    setRemaining(null);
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
  // rises after the page's own runs and when work of a replaced page load has ended. A failure is
  // shown only while it still belongs to what the panel shows: the reviews' read rejects only then;
  // the pending scans belong to no profile, and a new access key clears the credits error.
  useEffect(() => {
    const noted = generation.current;
    loadPending().catch(() => generation.current === noted && setCreditsError(T.ERR_PENDING_READ));
    loadReviews().catch(() => setResultsError(T.ERR_REVIEWS_OPEN));
  }, [evidenceId, credential, revision, loadPending, loadReviews]);

  // The revision and access key whose balance read has ended, answered or not.
  const [balanceTried, setBalanceTried] = useState<{ revision: number; credential: string } | null>(null);
  useEffect(() => {
    // Without an access key nothing is asked and no failure shown: the access-key line says what
    // to do.
    if (credential === "") return;
    loadBalance()
      .catch(() => setCreditsError(T.ERR_BALANCE_LOAD))
      .finally(() => setBalanceTried({ revision, credential }));
  }, [credential, revision, loadBalance]);
  const balancePending =
    credits === null &&
    credential !== "" &&
    (balanceTried?.revision !== revision || balanceTried.credential !== credential);

  const scan = useCallback(
    async (jobId: number, scanAgain: boolean) => {
      const { profile: chosen, consent: given, credits: left, credential: current } = latest.current;
      if (busyRef.current || !chosen || !given || left === null || left < 1) return;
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

  const ready = !busy && profile !== null && consent && credits !== null && credits > 0;

  return {
    reviews,
    listKey: shownFor.listKey,
    consent,
    remaining,
    reserved,
    // The credits a run or a scan may spend: missing while the balance shown predates the latest
    // revision or access key.
    maxCredits: credits ?? 0,
    // The balance for the latest revision and access key is on its way: readiness may yet come.
    balancePending,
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
