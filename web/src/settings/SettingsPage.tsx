import { memo } from "react";
import { LocalStoragePanel } from "./LocalStoragePanel";
import { ScanAccessKey } from "./ScanAccessKey";

export interface SettingsPageProps {
  active: boolean;
  onOpenSavedJobs: () => void;
  onCleaned: () => void;
  hasAccessKey: boolean;
  onAccessKey: (key: string) => void;
  // Each change moves the focus to the access key field.
  accessKeyFocus?: number;
}

// The settings page's content: the way into the saved jobs, the scan service's access key, and
// the local storage panel.
export const SettingsPage = memo(function SettingsPage({
  active,
  onOpenSavedJobs,
  onCleaned,
  hasAccessKey,
  onAccessKey,
  accessKeyFocus = 0,
}: SettingsPageProps) {
  return (
    <>
      <section className="settings-saved-jobs" aria-labelledby="settings-saved-jobs-title">
        <h2 id="settings-saved-jobs-title">Saved jobs</h2>
        <p className="intro">Browse locally saved jobs and read their complete job descriptions.</p>
        {/* Takes the focus back when "Back to Settings", which goes away with the saved jobs, shows this page. */}
        <button type="button" className="tw:btn tw:btn-neutral tw:mt-4" onClick={onOpenSavedJobs} data-page-landing>
          Saved jobs
        </button>
      </section>
      <ScanAccessKey hasKey={hasAccessKey} onChange={onAccessKey} focusRequest={accessKeyFocus} />
      <LocalStoragePanel active={active} onCleaned={onCleaned} />
    </>
  );
});
