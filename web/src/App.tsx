import { CircleAlert, Search, Settings, UserRound } from "lucide-react";
import { useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import { listen } from "./host";
import { ProfilesPanel } from "./profiles/ProfilesPanel";
import type { CollectedJob } from "./records";
import { SavedJobsPage } from "./saved/SavedJobsPage";
import { loadedJobs, useSavedJobs } from "./saved/savedJobs";
import { JobScanPanel } from "./scan/JobScanPanel";
import type { JobScanHandle } from "./scan/types";
import { SearchCard } from "./search/SearchCard";
import { panelListingLimit } from "./search/searchRules";
import { useSearchPage } from "./search/useSearchPage";
import { ApiServerStatus } from "./shell/ApiServerStatus";
import { type SelectedProfile, profileCheckFails } from "./shell/profileCheck";
import { SettingsPage } from "./settings/SettingsPage";

export type PageKey = "search" | "profiles" | "settings" | "saved";

// After a page switch: a button that went away with its page (Settings' "Saved jobs", "Back to
// Settings", the search card's profile button) left the focus nowhere, so it goes to the shown
// page's landing: the page's region, its heading or its first control, which stands before every
// other control, so that Tab goes on from there to each of them. The sidebar's entries keep theirs.
function landFocusOnShownPage() {
  const active = document.activeElement;
  if (active !== null && active !== document.body && active.closest("[hidden], [inert]") === null) return;
  const landing = [...document.querySelectorAll<HTMLElement>("[data-page-landing]")].find(
    (element) => element.closest("[hidden], [inert]") === null,
  );
  // The page is shown where it was left: a list scrolled away from its heading stays so.
  landing?.focus({ preventScroll: true });
}

export interface AppProps {
  // Until the profiles page reports its list, no profile is selected.
  initialProfile?: SelectedProfile | null;
}

export function App({ initialProfile = null }: AppProps) {
  const [page, setPage] = useState<PageKey>("search");
  const [selectedProfile, setSelectedProfile] = useState<SelectedProfile | null>(initialProfile);
  // The scan service's bearer key, entered on the settings page; held in memory only.
  const [credential, setCredential] = useState("");
  // Raised to move the focus to the access key field on the settings page.
  const [accessKeyFocus, setAccessKeyFocus] = useState(0);
  const openAccessKey = useCallback(() => {
    setPage("settings");
    setAccessKeyFocus((value) => value + 1);
  }, []);
  const [revision, setRevision] = useState(0);
  const raiseRevision = useCallback(() => setRevision((value) => value + 1), []);
  const savedJobs = useSavedJobs();
  const reloadSavedJobs = savedJobs.load;
  // Work that the page load before this one started (a search when the window was reloaded) may
  // still be writing while this page reads the store for the first time; the core says when it
  // has ended, and what it may have changed is read again (the revision reloads the panel's lists).
  // Nothing is missed: listen() puts the handler in place before it returns, and this layout effect
  // runs in the commit, before the passive effects that send the first reads. An end told after a
  // first read was served reaches the handler; one told before it was seen by that read.
  useLayoutEffect(() => {
    let active = true;
    const subscribed = listen("replaced-load-work-ended", () => {
      if (!active) return;
      void reloadSavedJobs();
      raiseRevision();
    }).catch(() => null); // outside the desktop window there are no events
    return () => {
      active = false;
      void subscribed.then((unlisten) => unlisten?.());
    };
  }, [reloadSavedJobs, raiseRevision]);
  const scanPanel = useRef<JobScanHandle | null>(null);
  const search = useSearchPage({
    profile: selectedProfile,
    credential,
    panel: scanPanel,
    onRevision: raiseRevision,
    onJobSaved: reloadSavedJobs,
  });
  const collecting = search.collecting;
  const [openJob, setOpenJob] = useState<CollectedJob | null>(null);
  // The same functions on every render, so the pages (memoised) are drawn again only when what
  // they show changes.
  const show = useMemo(
    () => ({
      search: () => setPage("search"),
      profiles: () => setPage("profiles"),
      settings: () => setPage("settings"),
      saved: () => setPage("saved"),
    }),
    [],
  );

  const shownPage = useRef(page);
  useLayoutEffect(() => {
    if (shownPage.current === page) return;
    shownPage.current = page;
    landFocusOnShownPage();
  }, [page]);

  const needsProfile = profileCheckFails(selectedProfile);
  const searchShown = page === "search" || page === "saved";
  const searchClass = page === "saved" && openJob !== null ? "search-page has-selection" : "search-page";

  return (
    <main className="app-shell" data-theme="qep">
      <header className="app-header">
        <div className="header-brand">
          <h1 className="brand-mark">QEP</h1>
          <span className="alpha-tag tw:badge tw:badge-xs" aria-label="Alpha version">
            ALPHA
          </span>
        </div>
        <div className="header-status">
          <ApiServerStatus />
        </div>
      </header>
      <div className="workspace-grid">
        <aside className="management-sidebar" aria-label="Workspace management">
          <h2>Workspace</h2>
          {needsProfile && (
            <button type="button" className="to-check-card" aria-controls="workspace-profiles" onClick={show.profiles}>
              <span>To check (1)</span>
              <strong>
                Add Profile
                <CircleAlert size={16} aria-hidden="true" />
              </strong>
            </button>
          )}
          <nav aria-label="Workspace navigation">
            <button
              type="button"
              className="sidebar-link tw:btn tw:btn-ghost"
              aria-current={page === "search" ? "page" : undefined}
              aria-controls="workspace-search"
              onClick={show.search}
            >
              <Search size={16} aria-hidden="true" />
              Job search
            </button>
            <button
              type="button"
              className={`sidebar-link tw:btn tw:btn-ghost${needsProfile ? " needs-attention" : ""}`}
              aria-current={page === "profiles" ? "page" : undefined}
              aria-controls="workspace-profiles"
              aria-label="CV & Profile"
              onClick={show.profiles}
            >
              <UserRound size={16} aria-hidden="true" />
              CV &amp; Profile
            </button>
            <button
              type="button"
              className="sidebar-link tw:btn tw:btn-ghost"
              aria-current={page === "settings" || page === "saved" ? "page" : undefined}
              aria-controls="workspace-settings"
              onClick={show.settings}
            >
              <Settings size={16} aria-hidden="true" />
              Settings
            </button>
          </nav>
        </aside>
        <section className="workspace-pages">
          <div className="content-container">
            <div id="workspace-settings" className="management-page" hidden={page !== "settings"} inert={collecting}>
              <SettingsPage
                active={page === "settings"}
                onOpenSavedJobs={show.saved}
                onCleaned={raiseRevision}
                hasAccessKey={credential !== ""}
                onAccessKey={setCredential}
                accessKeyFocus={accessKeyFocus}
              />
            </div>
            <div id="workspace-profiles" className="management-page" hidden={page !== "profiles"} inert={collecting}>
              <ProfilesPanel onSelection={setSelectedProfile} />
            </div>
            {/* A parked page is inert as well (see styles/base.css). */}
            <div id="workspace-search" className={searchClass} hidden={!searchShown} inert={!searchShown}>
              <div className="search-workspace" hidden={page !== "search"} inert={page !== "search"}>
                <SearchCard page={search} profileName={selectedProfile?.name ?? null} onShowProfiles={show.profiles} />
                <JobScanPanel
                  ref={scanPanel}
                  revision={revision}
                  credential={credential}
                  profile={selectedProfile}
                  jobs={loadedJobs(savedJobs.state)}
                  toggleTarget={search.placeholders.toggle}
                  summaryTarget={search.placeholders.summary}
                  controlsTarget={search.placeholders.controls}
                  enabled={search.autoReview}
                  onEnabled={search.setAutoReview}
                  collecting={collecting}
                  listingLimit={panelListingLimit(search.limit)}
                  onReady={search.setPanelReady}
                  onBusy={search.setPanelBusy}
                  onBalancePending={search.setPanelBalancePending}
                  onCompleted={reloadSavedJobs}
                  onOpenAccessKey={openAccessKey}
                />
              </div>
              <SavedJobsPage
                shown={page === "saved"}
                state={savedJobs.state}
                openJob={openJob}
                profile={selectedProfile}
                onOpenJob={setOpenJob}
                onRetry={savedJobs.retry}
                onBack={show.settings}
              />
            </div>
          </div>
        </section>
      </div>
    </main>
  );
}
