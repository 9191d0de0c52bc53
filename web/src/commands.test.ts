// Type checks of the command list: `npm run typecheck` fails when a call marked as an expected
// error compiles, so each one shows a call that TypeScript refuses.
import { describe, expect, it } from "vitest";
import { invoke } from "./host";
import { CORE_COMMANDS } from "./commands";
import { type SavedJobsLoad, loadedJobs } from "./saved/savedJobs";
import type { JobScanState } from "./scan/useJobScan";

// Never called: the calls only need to type-check (or not).
function calls() {
  void invoke("select_job_scan_profile", { id: 7 });
  void invoke("cleanup_local_reviews");
  void invoke("cleanup_local_reviews", { reviewId: null });
  void invoke("live_seek_query", { keyword: "k", location: "", limit: 20 });
  // @ts-expect-error an unknown command
  void invoke("select_profile", { id: 7 });
  // @ts-expect-error a renamed argument
  void invoke("select_job_scan_profile", { profileId: 7 });
  // @ts-expect-error an integer sent as text
  void invoke("select_job_scan_profile", { id: "7" });
  // @ts-expect-error a required argument left out
  void invoke("scan_saved_job", { jobId: 1, scanAgain: false, evidenceId: 1, language: "en" });
  // @ts-expect-error a work type the core does not know
  void invoke("live_seek_query", { keyword: "k", location: "", limit: 20, workType: "casual" });
  // @ts-expect-error a command with a required argument takes a record
  void invoke("saved_cover_letters");
  return async () => {
    const profiles = await invoke("job_scan_profiles");
    const selected: number | null = profiles.selectedId;
    // @ts-expect-error the answer's type follows the command
    const wrong: string = await invoke("ai_transfer_consent");
    return [selected, wrong];
  };
}

// Never called: the answers of the read-only commands, and the state that keeps them, refuse every
// change in place, since a later answer may refer to the very lists and items the page holds.
function heldAnswers(saved: SavedJobsLoad, scan: JobScanState) {
  const byScore = (a: { result: { review: { score: number } } }, b: { result: { review: { score: number } } }) =>
    b.result.review.score - a.result.review.score;
  return async () => {
    const { jobs } = await invoke("saved_jobs");
    const reviews = await invoke("saved_job_reviews", { evidenceId: 1 });
    // A copy may be sorted.
    const sorted = [...reviews].sort(byScore);
    // @ts-expect-error a held list is sorted only as a copy
    reviews.sort(byScore);
    // @ts-expect-error nor reversed, nor added to
    jobs.reverse();
    // @ts-expect-error the state that keeps a list keeps it read-only
    scan.reviews.sort(byScore);
    // @ts-expect-error the saved jobs as every page gets them
    loadedJobs(saved).splice(0, 1);
    if (saved.status === "ready") {
      // @ts-expect-error the ready state's list
      saved.jobs.push(jobs[0]);
    }
    // @ts-expect-error an item of a held list is never changed
    jobs[0].title = "Another title";
    // @ts-expect-error nor a record or list inside one
    reviews[0].result.review.score = 0;
    // @ts-expect-error the lists of a review too
    reviews[0].validity.push("Profile changed");
    return sorted;
  };
}

describe("command list", () => {
  it("lists each command once with its arguments in reading order", () => {
    expect(typeof calls).toBe("function");
    expect(typeof heldAnswers).toBe("function");
    expect(Object.keys(CORE_COMMANDS)).toHaveLength(34);
    expect(Object.keys(CORE_COMMANDS.collect_and_scan.args)).toEqual([
      "credential",
      "maxCredits",
      "urls",
      "evidenceId",
      "language",
    ]);
  });
});
