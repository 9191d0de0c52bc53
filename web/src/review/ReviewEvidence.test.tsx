import { cleanup, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Evidence } from "../records";
import { ReviewEvidence } from "./ReviewEvidence";

afterEach(cleanup);

const item = (claim: string, candidateSource: Evidence["candidateSource"]): Evidence => ({
  claim,
  jdQuote: `jd of ${claim}`,
  candidateQuote: `candidate of ${claim}`,
  candidateSource,
});

const blocks = () =>
  screen.queryAllByRole("heading", { level: 4 }).map((heading) => ({
    heading: heading.textContent,
    error: heading.classList.contains("tw:text-error"),
    entries: within(heading.parentElement!)
      .getAllByRole("listitem")
      .map((li) => Array.from(li.querySelectorAll("p")).map((p) => p.textContent)),
  }));

describe("ReviewEvidence", () => {
  it("lists evidence, then conflicts, with source labels and inline quotations", () => {
    render(
      <ReviewEvidence
        review={{
          evidence: [item("Leads teams", "cv"), item("Speaks Mandarin", "supplemental")],
          constraintConflicts: [item("Needs a licence", "cv")],
        }}
      />,
    );
    expect(blocks()).toEqual([
      {
        heading: "Supporting evidence",
        error: false,
        entries: [
          ["Leads teams", "JD: jd of Leads teams", "CV: candidate of Leads teams"],
          ["Speaks Mandarin", "JD: jd of Speaks Mandarin", "Supplemental information: candidate of Speaks Mandarin"],
        ],
      },
      {
        heading: "Candidate constraint conflicts",
        error: true,
        entries: [["Needs a licence", "JD: jd of Needs a licence", "CV: candidate of Needs a licence"]],
      },
    ]);
    expect(document.querySelectorAll("q")).toHaveLength(6);
  });

  it.each([
    ["both lists empty", { evidence: [], constraintConflicts: [] }, []],
    [
      "only conflicts",
      { evidence: [], constraintConflicts: [item("Shift work", "cv")] },
      ["Candidate constraint conflicts"],
    ],
    ["lists missing (older review)", {}, []],
  ])("shows only non-empty blocks: %s", (_name, review, headings) => {
    const { container } = render(<ReviewEvidence review={review} />);
    expect(blocks().map((b) => b.heading)).toEqual(headings);
    if (headings.length === 0) expect(container.innerHTML).toBe("");
  });
});
