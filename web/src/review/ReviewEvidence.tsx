import type { Evidence } from "../records";

export interface ReviewEvidenceProps {
  review: {
    evidence?: readonly Evidence[] | null;
    constraintConflicts?: readonly Evidence[] | null;
  };
}

export const SUPPORTING_EVIDENCE = "Supporting evidence";
export const CONSTRAINT_CONFLICTS = "Candidate constraint conflicts";

function sourceLabel(source: Evidence["candidateSource"]): string {
  return source === "cv" ? "CV" : "Supplemental information";
}

function EvidenceBlock({
  heading,
  items,
  conflicts,
}: {
  heading: string;
  items: readonly Evidence[];
  conflicts: boolean;
}) {
  if (items.length === 0) return null;
  return (
    <div className="review-evidence">
      <h4 className={conflicts ? "tw:text-error" : undefined}>{heading}</h4>
      <ul>
        {items.map((item, index) => (
          <li key={index}>
            <p>{item.claim}</p>
            <p>
              JD: <q>{item.jdQuote}</q>
            </p>
            <p>
              {sourceLabel(item.candidateSource)}: <q>{item.candidateQuote}</q>
            </p>
          </li>
        ))}
      </ul>
    </div>
  );
}

// The quoted evidence of one Job Review and the candidate's constraint conflicts.
export function ReviewEvidence({ review }: ReviewEvidenceProps) {
  return (
    <>
      <EvidenceBlock heading={SUPPORTING_EVIDENCE} items={review.evidence ?? []} conflicts={false} />
      <EvidenceBlock heading={CONSTRAINT_CONFLICTS} items={review.constraintConflicts ?? []} conflicts={true} />
    </>
  );
}
