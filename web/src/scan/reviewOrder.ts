// Ordering, filtering and card values of the saved Job Reviews.
import type { SavedReview } from "../records";
import type { ScanJob } from "./types";

export type WorkTypeFilter = "all" | "fullTime" | "partTimeCasual" | "other" | "unknown";

export const WORK_TYPE_FILTERS: readonly { value: WorkTypeFilter; label: string }[] = [
  { value: "all", label: "All work types" },
  { value: "fullTime", label: "Full time" },
  { value: "partTimeCasual", label: "Part time / Casual" },
  { value: "other", label: "Other work types" },
  { value: "unknown", label: "Not provided" },
];

export const WORK_TYPE_NOT_PROVIDED = "Work type not provided";
export const SAVED_JOB_TITLE = "Saved job";

const FULL_TIME = /\bfull[\s-]*time\b/i;
const PART_TIME_OR_CASUAL = /\bpart[\s-]*time\b|\bcasual\b/i;

export function matchesWorkType(employmentType: string | null | undefined, filter: WorkTypeFilter): boolean {
  if (filter === "all") return true;
  const text = employmentType ?? "";
  if (text.trim() === "") return filter === "unknown";
  const fullTime = FULL_TIME.test(text);
  const partTimeOrCasual = PART_TIME_OR_CASUAL.test(text);
  switch (filter) {
    case "fullTime":
      return fullTime;
    case "partTimeCasual":
      return partTimeOrCasual;
    case "other":
      return !fullTime && !partTimeOrCasual;
    case "unknown":
      return false;
  }
}

export interface ShownReview {
  review: SavedReview;
  job: ScanJob | undefined;
}

const indexes = new WeakMap<readonly ScanJob[], ReadonlyMap<number, ScanJob>>();

// The saved jobs by id, built once per list; with repeated ids the first one counts.
export function jobIndex(jobs: readonly ScanJob[]): ReadonlyMap<number, ScanJob> {
  let index = indexes.get(jobs);
  if (!index) {
    const byId = new Map<number, ScanJob>();
    for (const job of jobs) if (!byId.has(job.id)) byId.set(job.id, job);
    index = byId;
    indexes.set(jobs, index);
  }
  return index;
}

// Highest score first; equal scores keep the answer's order (Array.prototype.sort is stable).
export function orderReviews(
  reviews: readonly SavedReview[],
  jobs: readonly ScanJob[],
  filter: WorkTypeFilter,
): ShownReview[] {
  const byId = jobIndex(jobs);
  return [...reviews]
    .sort((a, b) => b.result.review.score - a.result.review.score)
    .map((review) => ({ review, job: byId.get(review.jobId) }))
    .filter(({ job }) => matchesWorkType(job?.employmentType, filter));
}

export function filledStars(score: number): number {
  if (score >= 90) return 4;
  if (score >= 80) return 3;
  if (score >= 70) return 2;
  if (score >= 60) return 1;
  return 0;
}

export function starShape(score: number): { count: number; size: number } {
  return score >= 90 ? { count: 4, size: 20 } : { count: 3, size: 14 };
}

export function borderClass(score: number): string {
  if (score > 80) return "review-strong";
  if (score >= 60) return "review-potential";
  return "review-low";
}

export function matchLine(matchLevel: string, summary: string): string {
  return `${matchLevel.replaceAll("_", " ")} · ${summary}`;
}

export function jobLine(job: ScanJob | undefined): string {
  if (!job) return "";
  return [job.company, job.location, job.salary].filter((part): part is string => !!part).join(" · ");
}

export function workTypeText(job: ScanJob | undefined): string {
  const text = job?.employmentType?.trim() ?? "";
  return text === "" ? WORK_TYPE_NOT_PROVIDED : text;
}

export function jobTitle(job: ScanJob | undefined): string {
  return job?.title ? job.title : SAVED_JOB_TITLE;
}
