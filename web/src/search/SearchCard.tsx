import { X } from "lucide-react";
import { memo, useLayoutEffect, useRef, useState } from "react";
import { Spinner } from "../components/Spinner";
import { WorkTypeDropdown } from "../components/WorkTypeDropdown";
import { useFocusReturn, useHandoverGuard, waitingButton } from "../components/focusReturn";
import { BrowserDetails } from "../diagnostics/BrowserDetails";
import { CollectionDiagnostics } from "../diagnostics/CollectionDiagnostics";
import { diagnosticCategories } from "../diagnostics/categories";
import type { WorkType } from "../records";
import {
  ACCESS_CHALLENGE,
  AUTHENTICATION_REQUIRED,
  AUTO_REVIEW_NOT_READY,
  LAYOUT_UNKNOWN,
  NO_MATCHES,
  SAVING_STATUS,
  SAMPLE_KEYWORD,
  SCANNING_STATUS,
  START_LOCATION,
  START_SEARCH_URL,
  STOPPING_STATUS,
} from "./searchRules";
import type { SearchMode } from "./types";
import type { SearchPage } from "./useSearchPage";

const WORK_TYPES = [
  { value: "fullTime", label: "Full time" },
  { value: "partTimeCasual", label: "Part time / Casual" },
] as const;

export interface SearchCardProps {
  page: SearchPage;
  profileName: string | null;
  onShowProfiles: () => void;
}

const Alert = ({ text }: { text: string }) => (
  <p className="error-message" role="alert">
    {text}
  </p>
);

function FieldError({ id, text }: { id: string; text: string | undefined }) {
  if (!text) return null;
  return (
    <p id={id} className="field-error">
      {text}
    </p>
  );
}

const invalidProps = (text: string | undefined, errorId: string) =>
  text ? { "aria-invalid": true, "aria-describedby": errorId } : {};

// The "Search SEEK" card: the run's fields, its button, its progress and what went wrong. The
// text fields live here, so typing draws this card again and nothing else.
export const SearchCard = memo(function SearchCard({ page, profileName, onShowProfiles }: SearchCardProps) {
  const [mode, setMode] = useState<SearchMode>("query");
  const [keyword, setKeyword] = useState(SAMPLE_KEYWORD);
  const [location, setLocation] = useState(START_LOCATION);
  const [workType, setWorkType] = useState<WorkType>("fullTime");
  const [url, setUrl] = useState(START_SEARCH_URL);
  const [summaryOpen, setSummaryOpen] = useState(false);
  const { collecting, stopping, search, fieldErrors } = page;
  const waitingForPanel = page.autoReview && !page.panelReady;
  const searchDisabled = collecting || page.panelBusy || waitingForPanel;
  // "Search SEEK" is disabled with its whole group while its run goes: the focus goes on to "Stop
  // collection", which waits for its stop with the focus, and back once the run has ended. A run
  // with automatic review ends with the Job Scan panel reading its balance again, which keeps
  // "Search SEEK" disabled for a moment: the focus waits for it, and goes to the wrapper that says
  // why only when the panel has read everything and still is not ready. The return ends with the
  // run: no report of the panel takes away a focus handed to "Search SEEK". Its busy state already
  // disables it, and with automatic review each rise of the run marks the panel not ready until
  // its balance read lands, so "Search SEEK" is never enabled while a read that may leave it
  // disabled is on its way. Without automatic review the balance does not disable it.
  const searchButton = useRef<HTMLButtonElement>(null);
  const stopButton = useRef<HTMLButtonElement>(null);
  const whyDisabled = useRef<HTMLDivElement>(null);
  const staysDisabled = useRef(false);
  useLayoutEffect(() => {
    staysDisabled.current = waitingForPanel && !page.panelBusy && !page.panelBalancePending;
  });
  const focusBack = useFocusReturn(!collecting);
  // "Stop collection" takes the focus under the key that pressed "Search SEEK": a second press of
  // it, or the key held, must not stop the run it started.
  const stopGuard = useHandoverGuard();
  const modeButton = (value: SearchMode, label: string) => (
    <input
      type="radio"
      className="tw:join-item tw:btn tw:btn-sm"
      name="live-search-mode"
      aria-label={label}
      checked={mode === value}
      onChange={() => setMode(value)}
    />
  );

  return (
    <section className="card-panel" aria-labelledby="search-seek-title">
      <div className="search-heading">
        <h2 id="search-seek-title">Search SEEK</h2>
        <button type="button" className="profile-summary" disabled={collecting} onClick={onShowProfiles}>
          {profileName === null ? (
            <span>Select a Profile</span>
          ) : (
            <>
              <small>Current Profile</small>
              <strong>{profileName}</strong>
            </>
          )}
        </button>
      </div>

      <fieldset className="live-search-controls" disabled={collecting}>
        <div className="search-toggle-row" ref={page.placeRefs.toggle} />
        <fieldset className="search-mode-options">
          <legend>Search input</legend>
          <div className="search-mode-row">
            <div className="tw:join">
              {modeButton("query", "Query mode")}
              {modeButton("url", "URL mode")}
            </div>
            <div className="search-field search-limit-field">
              <label htmlFor="search-limit">Listing limit</label>
              <input
                id="search-limit"
                className="tw:input"
                type="number"
                min={1}
                max={50}
                step={1}
                value={page.limit}
                onChange={(event) => page.setLimit(event.target.value)}
                {...invalidProps(fieldErrors.limit, "search-limit-error")}
              />
              <FieldError id="search-limit-error" text={fieldErrors.limit} />
            </div>
          </div>
          <div className="search-fields">
            {mode === "url" ? (
              <div className="search-field search-field-full">
                <label htmlFor="live-search-url">SEEK search URL</label>
                <input
                  id="live-search-url"
                  className="tw:input tw:w-full"
                  type="url"
                  value={url}
                  onChange={(event) => setUrl(event.target.value)}
                  {...invalidProps(fieldErrors.url, "live-search-url-error")}
                />
                <FieldError id="live-search-url-error" text={fieldErrors.url} />
              </div>
            ) : (
              <>
                <div className="search-field search-field-wide">
                  <label htmlFor="search-keyword">Keyword</label>
                  <input
                    id="search-keyword"
                    className="tw:input tw:w-full"
                    value={keyword}
                    onChange={(event) => setKeyword(event.target.value)}
                    {...invalidProps(fieldErrors.keyword, "search-keyword-error")}
                  />
                  <FieldError id="search-keyword-error" text={fieldErrors.keyword} />
                </div>
                <div className="search-field">
                  <label htmlFor="search-location">
                    Location <span className="tw:text-xs">Optional</span>
                  </label>
                  <input
                    id="search-location"
                    className="tw:input tw:w-full"
                    value={location}
                    onChange={(event) => setLocation(event.target.value)}
                  />
                </div>
                <div className="search-field">
                  <label id="search-work-type-label">Work type</label>
                  <WorkTypeDropdown
                    id="search-work-type"
                    value={workType}
                    options={WORK_TYPES}
                    onChange={(value) => setWorkType(value as WorkType)}
                    disabled={collecting}
                  />
                </div>
              </>
            )}
          </div>
          <div className="search-summary">
            <button
              type="button"
              className="tw:btn tw:btn-ghost tw:btn-sm"
              aria-expanded={summaryOpen}
              aria-controls="search-summary-content"
              onClick={() => setSummaryOpen(!summaryOpen)}
            >
              Search summary
            </button>
            <div id="search-summary-content" ref={page.placeRefs.summary} hidden={!summaryOpen} />
          </div>
        </fieldset>
        <div ref={page.placeRefs.controls} />
        <div
          ref={whyDisabled}
          className={waitingForPanel ? "search-button-wrap tw:tooltip tw:tooltip-top" : "search-button-wrap"}
          data-tip={waitingForPanel ? AUTO_REVIEW_NOT_READY : undefined}
          tabIndex={waitingForPanel ? 0 : undefined}
        >
          <button
            ref={searchButton}
            type="button"
            className="collection-button pipeline-action tw:btn tw:btn-primary"
            disabled={searchDisabled}
            aria-describedby={waitingForPanel ? "search-requirements" : undefined}
            onClick={(event) => {
              const pressedAt = event.timeStamp;
              focusBack(
                () => [stopButton.current, searchButton.current, staysDisabled.current ? whyDisabled.current : null],
                (target) => {
                  if (target === stopButton.current) stopGuard.handedOver(pressedAt);
                },
              );
              void page.run({ mode, keyword, location, workType, url });
            }}
          >
            {collecting ? (
              <>
                <Spinner size="xs" />
                {search.kind === "loading" ? "Searching…" : "Working…"}
              </>
            ) : (
              "Search SEEK"
            )}
          </button>
          {waitingForPanel && (
            <span id="search-requirements" className="tw:sr-only">
              {AUTO_REVIEW_NOT_READY}
            </span>
          )}
        </div>
      </fieldset>

      {collecting && (
        <>
          <button
            ref={stopButton}
            type="button"
            className="stop-button pipeline-action tw:btn"
            onKeyDown={stopGuard.onKeyDown}
            {...waitingButton(stopping, false, page.stop)}
          >
            {stopping ? (
              <>
                <Spinner size="xs" />
                Stopping…
              </>
            ) : (
              <>
                <X size={16} aria-hidden="true" />
                Stop collection
              </>
            )}
          </button>
          <div className="pipeline-status" role="status">
            <Spinner size="xs" />
            <span>{stopping ? STOPPING_STATUS : page.autoReview ? SCANNING_STATUS : SAVING_STATUS}</span>
          </div>
        </>
      )}
      {page.progress !== "" && (
        <p className="search-progress" role="status">
          {page.progress}
        </p>
      )}

      {search.kind === "error" && (
        <>
          <Alert text={search.message} />
          <CollectionDiagnostics
            categories={diagnosticCategories(search.reported)}
            readiness={page.readiness.kind === "ready" ? page.readiness.value : null}
          />
        </>
      )}
      {page.jobResults.map((result) =>
        result.kind === "error" ? (
          <div key={result.url} className="job-result-error">
            <Alert text={result.message} />
            <BrowserDetails diagnostics={result.diagnostics} message={result.message} />
          </div>
        ) : null,
      )}
      {search.kind === "ready" && search.outcome.kind === "emptyResults" && (
        <p className="outcome-message">{NO_MATCHES}</p>
      )}
      {search.kind === "ready" && search.outcome.kind === "selectorMismatch" && <Alert text={LAYOUT_UNKNOWN} />}
      {search.kind === "ready" && search.outcome.kind === "accessChallenge" && <Alert text={ACCESS_CHALLENGE} />}
      {search.kind === "ready" && search.outcome.kind === "authenticationRequired" && (
        <Alert text={AUTHENTICATION_REQUIRED} />
      )}
      {search.kind === "error" && <BrowserDetails diagnostics={search.diagnostics} message={search.message} />}
      {search.kind === "ready" && search.outcome.kind !== "searchCards" && (
        <BrowserDetails diagnostics={search.diagnostics} message={`Search outcome: ${search.outcome.kind}`} />
      )}
    </section>
  );
});
