// Type checks of the command list: `npm run typecheck` fails when a call marked as an expected
// error compiles, so each one shows a call that TypeScript refuses.
import { describe, expect, it } from "vitest";
import { invoke } from "./host";
import { CORE_COMMANDS } from "./commands";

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

describe("command list", () => {
  it("lists each command once with its arguments in reading order", () => {
    expect(typeof calls).toBe("function");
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
