// A saved job as `saved_jobs` lists it, every key present, for tests that need one.
import type { CollectedJob } from "../records";

// Job `id` from SEEK with nothing optional set; `over` gives what a test needs.
export const collectedJob = (id: number, over: Partial<CollectedJob> = {}): CollectedJob => ({
  id,
  source: "seek",
  sourceExternalId: String(id),
  canonicalUrl: `https://www.seek.com.au/job/${id}`,
  title: `Job ${id}`,
  company: null,
  location: null,
  employmentType: null,
  salary: null,
  postedAt: null,
  shortDescription: null,
  description: "",
  createdAt: "2026-12-13T09:30:00.000Z",
  updatedAt: "2026-12-13T09:30:00.000Z",
  ...over,
});
