// A page with only the work-type dropdown, for browser tests of its keyboard and placement rules.
// "?at=bottom" puts the field near the bottom of the window.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { WorkTypeDropdown } from "../../src/components/WorkTypeDropdown";
import "../../src/styles.css";

const OPTIONS = [
  { value: "", label: "Any" },
  { value: "fullTime", label: "Full time" },
  { value: "partTimeCasual", label: "Part time / Casual" },
];

function Harness() {
  const [value, setValue] = useState("");
  const [changes, setChanges] = useState<string[]>([]);
  const atBottom = new URLSearchParams(location.search).get("at") === "bottom";
  return (
    <main className="app-shell" data-theme="qep">
      <div style={atBottom ? { position: "fixed", left: 16, right: 16, bottom: 16 } : { width: 320 }}>
        <label id="work-type-label" htmlFor="work-type">
          Work type
        </label>
        <WorkTypeDropdown
          id="work-type"
          value={value}
          options={OPTIONS}
          onChange={(next) => {
            setValue(next);
            setChanges((list) => [...list, next]);
          }}
        />
        <button type="button" id="after">
          After
        </button>
        <output id="changes">{JSON.stringify(changes)}</output>
      </div>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(<Harness />);
