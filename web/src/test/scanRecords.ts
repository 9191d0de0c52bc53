// Saved jobs and reviews as the Job Scan panel reads them, for its tests.
import type { SavedReview } from "../records";
import type { ScanJob } from "../scan/types";

export const scanJob = (id: number, employmentType: string | null, title = `Job ${id}`): ScanJob => ({
  id,
  title,
  company: "Acme",
  location: "Melbourne VIC",
  salary: null,
  employmentType,
  canonicalUrl: `https://www.seek.com.au/job/${id}`,
});

export const savedReview = (id: number, jobId: number, score: number, extra: Partial<SavedReview> = {}): SavedReview => ({
  id,
  jobId,
  evidenceId: 7,
  protected: false,
  validity: [],
  result: {
    matchLevel: "potential_match",
    review: { score, summary: `Summary ${id}`, keyRequirements: [], matches: [], gaps: [], unknowns: [] },
  },
  ...extra,
});
