import { LocalStoragePanel } from "./LocalStoragePanel";

export interface SettingsPageProps {
  active: boolean;
  onOpenSavedJobs: () => void;
  onCleaned: () => void;
}

// The settings page's content: the way into the saved jobs, and the local storage panel.
export function SettingsPage({ active, onOpenSavedJobs, onCleaned }: SettingsPageProps) {
  return (
    <>
      <section className="settings-saved-jobs" aria-labelledby="settings-saved-jobs-title">
        <h2 id="settings-saved-jobs-title">Saved jobs</h2>
        <p className="intro">Browse locally saved jobs and read their complete job descriptions.</p>
        <button type="button" className="tw:btn tw:btn-neutral tw:mt-4" onClick={onOpenSavedJobs}>
          Saved jobs
        </button>
      </section>
      <LocalStoragePanel active={active} onCleaned={onCleaned} />
    </>
  );
}
