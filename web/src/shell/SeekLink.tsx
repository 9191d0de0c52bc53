import { ExternalLink } from "lucide-react";
import { useState } from "react";
import { waitingButton } from "../components/focusReturn";
import { openExternalUrl } from "../host";

export const UNKNOWN_OPEN_ERROR = "Unknown browser-opening error";

function refusalText(refusal: unknown): string {
  if (refusal instanceof Error) return refusal.message;
  if (typeof refusal === "string") return refusal;
  return UNKNOWN_OPEN_ERROR;
}

// Opens a job ad in the system browser; a refusal shows next to this one button only.
export function SeekLink({ url }: { url: string }) {
  const [opening, setOpening] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const open = async () => {
    setOpening(true);
    setError(null);
    try {
      await openExternalUrl(url);
    } catch (refusal) {
      setError(refusalText(refusal));
    } finally {
      setOpening(false);
    }
  };

  return (
    <div className="seek-link">
      <button
        type="button"
        className="tw:btn tw:btn-neutral tw:btn-sm"
        aria-label="Open SEEK in browser"
        title={url}
        // It keeps the focus while the browser is asked to open the page.
        {...waitingButton(opening, false, () => void open())}
      >
        <ExternalLink size={16} aria-hidden="true" />
        {opening ? "Opening…" : "SEEK"}
      </button>
      {error !== null && (
        <div role="alert" className="tw:alert tw:alert-error tw:mt-2">
          <div>
            <p>Could not open SEEK in your browser. Try again. {url}</p>
            <p>Browser opening error: {error}</p>
          </div>
        </div>
      )}
    </div>
  );
}
