import { type FormEvent, useEffect, useRef, useState } from "react";
import { useFocusReturn } from "../components/focusReturn";

export const ACCESS_KEY_TITLE = "Scan service access key";
export const ACCESS_KEY_INTRO =
  "Job Scan and Cover Letters use this key to reach the scan service. QEP keeps it in memory only and asks for it again after a restart.";
export const ACCESS_KEY_SET = "An access key is in use.";
export const ACCESS_KEY_UNSET = "No access key is in use.";

export interface ScanAccessKeyProps {
  hasKey: boolean;
  onChange: (key: string) => void;
  // Each change after the first render moves the focus to the key field.
  focusRequest?: number;
}

// Where the user hands QEP the bearer key for the scan service. The key never reaches browser
// storage; the page only learns whether one is set.
export function ScanAccessKey({ hasKey, onChange, focusRequest = 0 }: ScanAccessKeyProps) {
  const [draft, setDraft] = useState("");
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (focusRequest > 0) field.current?.focus();
  }, [focusRequest]);
  // "Use key" is disabled once the field is emptied and "Forget key" goes away once used: the focus
  // goes to the field, where the next key is typed.
  const focusBack = useFocusReturn(true);
  const toField = () => [field.current];

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const key = draft.trim();
    if (key === "") return;
    setDraft("");
    focusBack(toField);
    onChange(key);
  };

  return (
    <section className="settings-access-key" aria-labelledby="settings-access-key-title">
      <h2 id="settings-access-key-title">{ACCESS_KEY_TITLE}</h2>
      <p className="intro">{ACCESS_KEY_INTRO}</p>
      <form className="tw:mt-4 tw:flex tw:flex-wrap tw:items-center tw:gap-2" onSubmit={submit}>
        <label htmlFor="access-key" className="access-key-label">
          Access key
        </label>
        <input
          ref={field}
          id="access-key"
          type="password"
          className="tw:input tw:input-bordered"
          autoComplete="off"
          spellCheck={false}
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
        />
        <button type="submit" className="tw:btn tw:btn-neutral" disabled={draft.trim() === ""}>
          Use key
        </button>
        {hasKey && (
          <button
            type="button"
            className="tw:btn tw:btn-ghost"
            onClick={() => {
              focusBack(toField);
              onChange("");
            }}
          >
            Forget key
          </button>
        )}
      </form>
      <p className="tw:mt-2" role="status">
        {hasKey ? ACCESS_KEY_SET : ACCESS_KEY_UNSET}
      </p>
    </section>
  );
}
