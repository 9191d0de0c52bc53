// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { SavedReview } from "../records";
import {
  borderClass,
  filledStars,
  jobLine,
  jobIndex,
  jobTitle,
  matchLine,
  matchesWorkType,
  orderReviews,
  starShape,
  workTypeText,
  type WorkTypeFilter,
} from "./reviewOrder";
import type { ScanJob } from "./types";

const FILTERS: WorkTypeFilter[] = ["all", "fullTime", "partTimeCasual", "other", "unknown"];

describe("matchesWorkType", () => {
  it.each([
    ["Full-time", ["all", "fullTime"]],
    ["full time", ["all", "fullTime"]],
    ["FULL  TIME", ["all", "fullTime"]],
    ["Part time", ["all", "partTimeCasual"]],
    ["Casual/Vacation", ["all", "partTimeCasual"]],
    ["part-time", ["all", "partTimeCasual"]],
    ["Contract/Temp", ["all", "other"]],
    ["Fulltimer", ["all", "other"]],
    ["   ", ["all", "unknown"]],
    ["", ["all", "unknown"]],
    [null, ["all", "unknown"]],
    [undefined, ["all", "unknown"]],
  ])("%j passes %j", (employmentType, passing) => {
    expect(FILTERS.filter((filter) => matchesWorkType(employmentType, filter))).toEqual(passing);
  });
});

describe("card values", () => {
  it.each([
    [95, 4, 4, 20, "review-strong"],
    [90, 4, 4, 20, "review-strong"],
    [81, 3, 3, 14, "review-strong"],
    [80, 3, 3, 14, "review-potential"],
    [79, 2, 3, 14, "review-potential"],
    [60, 1, 3, 14, "review-potential"],
    [59, 0, 3, 14, "review-low"],
    [0, 0, 3, 14, "review-low"],
  ])("score %i: %i filled of %i stars at %i px, border %s", (score, filled, count, size, border) => {
    expect(filledStars(score)).toBe(filled);
    expect(starShape(score)).toEqual({ count, size });
    expect(borderClass(score)).toBe(border);
  });

  it("builds the job, match, work type and title lines", () => {
    const job: ScanJob = {
      id: 1,
      title: "",
      company: "Acme",
      location: null,
      salary: "$100k",
      employmentType: "  Full time ",
      canonicalUrl: "https://www.seek.com.au/job/1",
    };
    expect(jobLine(job)).toBe("Acme · $100k");
    expect(jobLine(undefined)).toBe("");
    expect(matchLine("strong_match", "Good fit.")).toBe("strong match · Good fit.");
    expect(workTypeText(job)).toBe("Full time");
    expect(workTypeText({ ...job, employmentType: " " })).toBe("Work type not provided");
    expect(workTypeText(undefined)).toBe("Work type not provided");
    expect(jobTitle(job)).toBe("Saved job");
    expect(jobTitle({ ...job, title: "Engineer" })).toBe("Engineer");
    expect(jobTitle(undefined)).toBe("Saved job");
  });
});

describe("orderReviews", () => {
  const review = (id: number, jobId: number, score: number) =>
    ({ id, jobId, result: { review: { score } } }) as unknown as SavedReview;
  const job = (id: number, employmentType: string | null) =>
    ({ id, employmentType, canonicalUrl: `https://www.seek.com.au/job/${id}` }) as ScanJob;

  it("sorts by score, keeps equal scores in answer order, and filters by the job's work type", () => {
    const reviews = [review(1, 10, 70), review(2, 11, 90), review(3, 12, 70), review(4, 99, 70)];
    const jobs = [job(10, "Full time"), job(11, "Casual"), job(12, "Full-time")];
    const ids = (filter: WorkTypeFilter) => orderReviews(reviews, jobs, filter).map((shown) => shown.review.id);
    expect(ids("all")).toEqual([2, 1, 3, 4]);
    expect(ids("fullTime")).toEqual([1, 3]);
    expect(ids("partTimeCasual")).toEqual([2]);
    expect(ids("other")).toEqual([]);
    expect(ids("unknown")).toEqual([4]);
    expect(orderReviews(reviews, jobs, "all")[3]!.job).toBeUndefined();
    expect(reviews.map((r) => r.id)).toEqual([1, 2, 3, 4]);
  });

  it("looks jobs up like a search of the list: the first of repeated ids, none for a missing one", () => {
    // The plain reading of the rules, against which the indexed one is checked.
    const reference = (reviews: SavedReview[], jobs: ScanJob[], filter: WorkTypeFilter) =>
      [...reviews]
        .sort((a, b) => b.result.review.score - a.result.review.score)
        .map((r) => ({ review: r, job: jobs.find((j) => j.id === r.jobId) }))
        .filter(({ job: j }) => matchesWorkType(j?.employmentType, filter));
    const types = ["Full time", "Casual", "Contract/Temp", " ", null];
    const jobs = Array.from({ length: 40 }, (_, i) => job(i % 30, types[i % types.length]));
    const reviews = Array.from({ length: 60 }, (_, i) => review(i, (i * 7) % 35, ((i * 13) % 5) * 20));
    for (const filter of FILTERS) {
      expect(orderReviews(reviews, jobs, filter)).toEqual(reference(reviews, jobs, filter));
    }
    expect(jobIndex(jobs)).toBe(jobIndex(jobs));
    expect(jobIndex(jobs).get(3)).toBe(jobs[3]);
    expect(jobIndex([...jobs])).not.toBe(jobIndex(jobs));
  });
});
