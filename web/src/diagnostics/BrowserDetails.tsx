import { Copy } from "lucide-react";
import { useId, useState } from "react";
import type { BrowserDiagnostics } from "../records";
import { waitingButton } from "../components/focusReturn";
import { copyToClipboard } from "./copyToClipboard";
import { copyText, detailLines } from "./detailLines";

export const COPY_FAILED = "Could not copy. Select the details and copy manually.";

export interface BrowserDetailsProps {
  diagnostics?: BrowserDiagnostics | null;
  message: string;
}

type CopyState = "idle" | "copying" | "copied" | "error";

// The page facts the browser helper saw, folded away and copyable for a report.
export function BrowserDetails({ diagnostics, message }: BrowserDetailsProps) {
  const contentId = useId();
  const [expanded, setExpanded] = useState(false);
  const [copy, setCopy] = useState<CopyState>("idle");
  const lines = detailLines(message, diagnostics);

  const copyDetails = async () => {
    setCopy("copying");
    setCopy((await copyToClipboard(copyText(lines))) ? "copied" : "error");
  };

  return (
    <div className="browser-details">
      <button
        type="button"
        className="tw:btn tw:btn-ghost tw:btn-xs"
        aria-expanded={expanded}
        aria-controls={contentId}
        onClick={() => setExpanded((open) => !open)}
      >
        {expanded ? "Hide details" : "View details"}
      </button>
      <div id={contentId} className="browser-details-content" hidden={!expanded}>
        {expanded && (
          <>
            <div className="browser-details-actions">
              {copy === "copied" && <span role="status">Copied</span>}
              {copy === "error" && <span role="alert">{COPY_FAILED}</span>}
              <button
                type="button"
                className="tw:btn tw:btn-ghost tw:btn-xs"
                aria-label="Copy details"
                title="Copy details"
                {...waitingButton(copy === "copying", false, () => void copyDetails())}
              >
                <Copy size={14} aria-hidden="true" />
              </button>
            </div>
            <div>
              {lines.map((line, index) =>
                line.kind === "pre" ? <pre key={index}>{line.text}</pre> : <p key={index}>{line.text}</p>,
              )}
            </div>
          </>
        )}
      </div>
    </div>
  );
}
