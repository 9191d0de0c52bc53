import { ArrowLeft, CircleAlert, Search, Settings, UserRound } from "lucide-react";
import { useState } from "react";
import { ApiServerStatus } from "./shell/ApiServerStatus";
import { type SelectedProfile, profileCheckFails } from "./shell/profileCheck";

export type PageKey = "search" | "profiles" | "settings" | "saved";

export interface AppProps {
  // Until the profiles page reports its list, no profile is selected.
  initialProfile?: SelectedProfile | null;
}

export function App({ initialProfile = null }: AppProps) {
  const [page, setPage] = useState<PageKey>("search");
  const [selectedProfile] = useState<SelectedProfile | null>(initialProfile);
  const [collecting] = useState(false);
  const [openJobId] = useState<number | null>(null);

  const needsProfile = profileCheckFails(selectedProfile);
  const searchShown = page === "search" || page === "saved";
  const searchClass =
    page === "saved" && openJobId !== null ? "search-page has-selection" : "search-page";

  return (
    <main className="app-shell" data-theme="qep">
      <header className="app-header">
        <div className="header-brand">
          <span className="brand-mark" aria-label="QEP">
            QEP
          </span>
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
            <button
              type="button"
              className="to-check-card"
              aria-controls="workspace-profiles"
              onClick={() => setPage("profiles")}
            >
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
              onClick={() => setPage("search")}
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
              onClick={() => setPage("profiles")}
            >
              <UserRound size={16} aria-hidden="true" />
              CV &amp; Profile
            </button>
            <button
              type="button"
              className="sidebar-link tw:btn tw:btn-ghost"
              aria-current={page === "settings" || page === "saved" ? "page" : undefined}
              aria-controls="workspace-settings"
              onClick={() => setPage("settings")}
            >
              <Settings size={16} aria-hidden="true" />
              Settings
            </button>
          </nav>
        </aside>
        <section className="workspace-pages">
          <div className="content-container">
            <div
              id="workspace-settings"
              className="management-page"
              hidden={page !== "settings"}
              inert={collecting}
            >
              <section className="settings-saved-jobs" aria-labelledby="settings-saved-jobs-title">
                <h2 id="settings-saved-jobs-title">Saved jobs</h2>
                <p className="intro">Browse locally saved jobs and read their complete job descriptions.</p>
                <button type="button" className="tw:btn tw:btn-neutral tw:mt-4" onClick={() => setPage("saved")}>
                  Saved jobs
                </button>
              </section>
            </div>
            <div
              id="workspace-profiles"
              className="management-page"
              hidden={page !== "profiles"}
              inert={collecting}
            />
            <div id="workspace-search" className={searchClass} hidden={!searchShown}>
              <div className="saved-jobs-panel" hidden={page !== "saved"}>
                <button type="button" className="tw:btn tw:btn-ghost tw:btn-sm" onClick={() => setPage("settings")}>
                  <ArrowLeft size={16} aria-hidden="true" />
                  Back to Settings
                </button>
                <h2>Saved jobs</h2>
              </div>
            </div>
          </div>
        </section>
      </div>
    </main>
  );
}
