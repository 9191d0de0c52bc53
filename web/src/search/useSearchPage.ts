// The search page's run (search → collect, and scan with automatic review) and the state the
// shell shares with the Job Scan panel. `App` holds it, so the last run's results outlive page
// switches; the search card keeps its own text fields, so typing redraws the card alone.
import { type RefObject, useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import { type Unlisten, invoke, listen } from "../host";
import type { BrowserReadiness, DetailProgress } from "../records";
import type { SelectedProfile } from "../shell/profileCheck";
import {
  START_LIMIT,
  collectionProgressText,
  distinctAddresses,
  endText,
  pipelineProgressText,
  readListingLimit,
  readRecordFailure,
  readRunFailure,
  readingText,
  validateSearch,
} from "./searchRules";
import type { FieldErrors, JobResult, ScanPanelHandle, SearchForm, SearchState } from "./types";

export type ReadinessState = { kind: "loading" } | { kind: "ready"; value: BrowserReadiness } | { kind: "error" };

export interface SearchPageOptions {
  profile: SelectedProfile | null;
  credential: string;
  // The Job Scan panel's handle; none while the panel is not there.
  panel: RefObject<ScanPanelHandle | null>;
  // Raises the revision the Job Scan panel reloads on.
  onRevision: () => void;
  // A job was saved: the saved jobs list is read again.
  onJobSaved: () => void;
}

export interface Placeholders {
  toggle: HTMLElement | null;
  summary: HTMLElement | null;
  controls: HTMLElement | null;
}

export function useSearchPage(options: SearchPageOptions) {
  const [limit, setLimit] = useState(START_LIMIT);
  const [fieldErrors, setFieldErrors] = useState<FieldErrors>({});
  const [autoReview, setAutoReview] = useState(true);
  const [panelReady, setPanelReady] = useState(false);
  const [panelBusy, setPanelBusy] = useState(false);
  // The panel's balance for its latest revision is on its way: it may turn ready by itself.
  const [panelBalancePending, setPanelBalancePending] = useState(false);
  const [search, setSearch] = useState<SearchState>({ kind: "idle" });
  const [collecting, setCollecting] = useState(false);
  const [stopping, setStopping] = useState(false);
  const stopRequested = useRef(false);
  const [jobResults, setJobResults] = useState<JobResult[]>([]);
  const [progress, setProgress] = useState("");
  const [placeholders, setPlaceholders] = useState<Placeholders>({ toggle: null, summary: null, controls: null });
  const [readiness, setReadiness] = useState<ReadinessState>({ kind: "loading" });

  // What a press reads at that moment; the run and stop functions stay the same functions, so
  // the card is drawn again only when the run's state changes.
  const latest = useRef({ ...options, autoReview, limit });
  useLayoutEffect(() => {
    latest.current = { ...options, autoReview, limit };
  });

  // Stable ref callbacks for the card's placeholders: state changes only when an element does.
  const place = useCallback(
    (slot: keyof Placeholders) => (element: HTMLElement | null) =>
      setPlaceholders((current) => (current[slot] === element ? current : { ...current, [slot]: element })),
    [],
  );
  const [placeRefs] = useState(() => ({
    toggle: place("toggle"),
    summary: place("summary"),
    controls: place("controls"),
  }));

  // A rise of the revision makes the panel read its balance again: until that read lands the panel
  // is not ready, and says so only after it has drawn the rise. Said here with the rise itself, so
  // that no drawing after the run's end shows "Search SEEK" enabled on the balance read before it.
  const newRevision = useCallback(() => {
    latest.current.onRevision();
    setPanelReady(false);
    setPanelBalancePending(latest.current.credential !== "");
  }, []);

  const fail = useCallback((failure: unknown) => {
    const read = readRunFailure(failure);
    if (read.field) setFieldErrors({ [read.field.key]: read.field.text });
    setSearch({ kind: "error", message: read.message, reported: read.reported, diagnostics: read.diagnostics });
    invoke("browser_readiness").then(
      (value) => setReadiness({ kind: "ready", value }),
      () => setReadiness({ kind: "error" }),
    );
  }, []);

  const run = useCallback(
    async (form: SearchForm) => {
      const { mode, keyword, location, workType, url } = form;
      const { autoReview, limit } = latest.current;
      const errors = validateSearch(mode, keyword, limit, url);
      setFieldErrors(errors);
      const handle = latest.current.panel.current;
      if (Object.keys(errors).length > 0 || (autoReview && !handle?.ready)) return;

      // The run keeps what was chosen at the press, whatever changes meanwhile.
      const listingLimit = readListingLimit(limit)!;
      const scanAfter = autoReview;
      const profile = latest.current.profile;
      const credential = latest.current.credential;
      const maxCredits = Math.min(listingLimit, handle?.maxCredits ?? 0);

      setSearch({ kind: "loading" });
      const answer =
        mode === "query"
          ? invoke("live_seek_query", { keyword, workType, location, limit: listingLimit })
          : invoke("live_seek_search", { url, limit: listingLimit });
      stopRequested.current = false;
      setStopping(false);
      setCollecting(true);
      setJobResults([]);
      setProgress("");

      let endCollection: Unlisten | null = null;
      try {
        const found = await answer;
        setSearch({ kind: "ready", outcome: found.outcome, diagnostics: found.diagnostics ?? null });
        if (found.outcome.kind !== "searchCards") return;

        const urls = distinctAddresses(found.outcome.cards, listingLimit);
        let processed = 0;
        let available = 0;
        let accessStop = false;
        const handled = new Set<string>();
        // Events and the command's answer can both report an address: it counts once.
        const take = (record: DetailProgress) => {
          if (handled.has(record.url)) return;
          handled.add(record.url);
          processed += 1;
          const outcome = record.outcome;
          if (outcome?.kind === "saved") {
            available += 1;
            setJobResults((list) => [...list, { url: record.url, kind: "saved", job: outcome.job }]);
            latest.current.onJobSaved();
          } else {
            const failure = readRecordFailure(record);
            if (failure.accessStop) accessStop = true;
            setJobResults((list) => [
              ...list,
              { url: record.url, kind: "error", message: failure.message, diagnostics: failure.diagnostics },
            ]);
          }
          setProgress(collectionProgressText(processed, urls.length, available));
        };

        endCollection = await listen("seek-collection-progress", (event) => take(event.payload));
        let scanningStopped = false;
        if (!stopRequested.current) {
          setProgress(readingText(urls.length));
          if (scanAfter && profile) {
            let largestSaved = 0;
            const endPipeline = await listen("scan-pipeline-progress", (event) => {
              const counts = event.payload;
              setProgress(pipelineProgressText(available, counts));
              const saved = counts.completed + counts.reused;
              if (saved > largestSaved) {
                largestSaved = saved;
                newRevision();
              }
            });
            try {
              const final = await invoke("collect_and_scan", {
                credential,
                maxCredits,
                urls,
                evidenceId: profile.evidenceId,
                language: profile.language,
              });
              scanningStopped = typeof final?.error === "string" && final.error !== "";
              newRevision();
            } finally {
              await endPipeline().catch(() => undefined);
            }
          } else {
            const records = await invoke("collect_seek_jobs", { urls });
            for (const record of records) take(record);
          }
        }
        const end = endCollection;
        endCollection = null;
        await end().catch(() => undefined);
        setProgress(endText(scanningStopped, stopRequested.current || accessStop, processed, available));
      } catch (failure) {
        fail(failure);
      } finally {
        if (endCollection) await endCollection().catch(() => undefined);
        setCollecting(false);
        setStopping(false);
      }
    },
    [fail, newRevision],
  );

  const stop = useCallback(() => {
    stopRequested.current = true;
    setStopping(true);
    // With nothing running any more the core refuses; the run ends as the core decides.
    invoke("cancel_collection").catch(() => undefined);
  }, []);

  return useMemo(
    () => ({
      limit,
      setLimit,
      fieldErrors,
      autoReview,
      setAutoReview,
      panelReady,
      setPanelReady,
      panelBusy,
      setPanelBusy,
      panelBalancePending,
      setPanelBalancePending,
      search,
      collecting,
      stopping,
      jobResults,
      progress,
      placeholders,
      placeRefs,
      readiness,
      run,
      stop,
    }),
    [
      limit,
      fieldErrors,
      autoReview,
      panelReady,
      panelBusy,
      panelBalancePending,
      search,
      collecting,
      stopping,
      jobResults,
      progress,
      placeholders,
      placeRefs,
      readiness,
      run,
      stop,
    ],
  );
}

export type SearchPage = ReturnType<typeof useSearchPage>;
