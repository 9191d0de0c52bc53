// Saved jobs and reviews as the Job Scan panel reads them, and its usual properties, for its tests.
import type { SavedReview } from "../records";
import type { JobScanPanelProps } from "../scan/JobScanPanel";
import type { ScanJob } from "../scan/types";

// As the search page gives them: profile 7 selected, key "token-a", no saved job, no placeholder.
export function panelProps(overrides: Partial<JobScanPanelProps> = {}): JobScanPanelProps {
  return {
    revision: 0,
    credential: "token-a",
    profile: { evidenceId: 7, language: "en", name: "Main" },
    jobs: [],
    enabled: true,
    onEnabled: () => {},
    collecting: false,
    listingLimit: 20,
    ...overrides,
  };
}

export const scanJob = (id: number, employmentType: string | null, title = `Job ${id}`): ScanJob => ({
  id,
  title,
  company: "Acme",
  location: "Melbourne VIC",
  salary: null,
  employmentType,
  canonicalUrl: `https://www.seek.com.au/job/${id}`,
});

export const savedReview = (
  id: number,
  jobId: number,
  score: number,
  extra: Partial<SavedReview> = {},
): SavedReview => ({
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
