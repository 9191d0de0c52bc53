// The Job Scan panel's reads while a run raises the revision faster than the core answers: one
// read of each list on its way, answers shown in order, reads for an old profile or key left unseen,
// and readiness (and whether a balance read is pending) following the balance read after the rise.
import { act, fireEvent } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { deferred } from "../test/deferred";
import { savedReview as review, scanJob as job } from "../test/scanRecords";
import {
  alerts,
  answers,
  cardTitles,
  callsOf,
  controls,
  renderPanel,
  setUpJobScanPanel,
} from "../test/jobScanPanelKit";
import * as T from "./texts";

setUpJobScanPanel();

describe("JobScanPanel while a run raises the revision faster than the core answers", () => {
  const LISTS = ["saved_job_reviews", "pending_job_scans", "job_scan_quota"] as const;
  type List = (typeof LISTS)[number];

  // From here on each read of the lists held waits for the test to answer it, oldest first.
  function hold(...lists: List[]) {
    const held = new Map(lists.map((cmd) => [cmd, [] as ReturnType<typeof deferred<unknown>>[]]));
    for (const [cmd, reads] of held) {
      answers[cmd] = () => {
        const answer = deferred<unknown>();
        reads.push(answer);
        return answer.promise;
      };
    }
    return {
      onTheirWay: () => lists.map((cmd) => held.get(cmd)!.length),
      answer: (cmd: List, value: unknown) =>
        act(async () => {
          const read = held.get(cmd)!.shift()!;
          if (value instanceof Error) read.reject(value);
          else read.resolve(value);
        }),
    };
  }
  const asked = () => LISTS.map((cmd) => callsOf(cmd).length);
  const balanceLine = () => controls().getByText(/^Credit/).textContent;
  const notice = () =>
    controls()
      .queryAllByText(/^Operation /)
      .map((line) => line.textContent);

  it("shows each answer in order as it arrives, with one read of each list on its way", async () => {
    const jobs = [job(10, "Full time"), job(11, "Full time"), job(12, "Full time")];
    const onCompleted = vi.fn();
    const { ref, rerender } = await renderPanel({ jobs, onCompleted });
    expect(ref.current!.ready).toBe(true);
    const core = hold(...LISTS);
    let revision = 0;
    const rise = () => rerender({ revision: ++revision });
    const before = asked();

    await rise();
    await rise();
    await rise();
    expect(asked()).toEqual(before.map((count) => count + 1));
    // The balance shown stays, but a run may not start from it.
    expect(balanceLine()).toBe("Credits Remaining: 5");
    expect(ref.current!.ready).toBe(false);
    expect(ref.current!.maxCredits).toBe(0);
    // The refresh goes through the same reads.
    await act(async () => fireEvent.click(controls().getByRole("button", { name: "Refresh balance" })));
    expect(core.onTheirWay()).toEqual([1, 1, 1]);

    await core.answer("saved_job_reviews", [review(1, 10, 70)]);
    expect(cardTitles()).toEqual(["Job 10, Full time, Match score: 70%"]);
    await core.answer("pending_job_scans", [["op-1", true]]);
    expect(notice()).toEqual([`Operation op-1: ${T.PENDING_HELD}`]);
    // Read before the last two rises: shown, still not counted.
    await core.answer("job_scan_quota", { remaining: 4, reserved: 0 });
    expect(balanceLine()).toBe("Credits Remaining: 4");
    expect(ref.current!.ready).toBe(false);
    // The loads asked meanwhile went out together, one read each, once the reads before answered.
    expect(core.onTheirWay()).toEqual([1, 1, 1]);
    expect(asked()).toEqual(before.map((count) => count + 2));

    await rise();
    expect(core.onTheirWay()).toEqual([1, 1, 1]);
    await core.answer("pending_job_scans", []);
    expect(notice()).toEqual([]);
    await core.answer("saved_job_reviews", [review(1, 10, 70), review(2, 11, 80)]);
    expect(cardTitles()).toHaveLength(2);
    await core.answer("job_scan_quota", { remaining: 3, reserved: 0 });
    expect(balanceLine()).toBe("Credits Remaining: 3");
    expect(ref.current!.ready).toBe(false);
    await core.answer("saved_job_reviews", [review(1, 10, 70), review(2, 11, 80), review(3, 12, 90)]);
    expect(cardTitles()).toHaveLength(3);
    await core.answer("pending_job_scans", []);
    // Read after the last rise: this balance counts.
    await core.answer("job_scan_quota", { remaining: 2, reserved: 0 });
    expect(ref.current!.ready).toBe(true);
    expect(ref.current!.maxCredits).toBe(2);
    expect(onCompleted).not.toHaveBeenCalled();

    // Left: the refresh's own balance read, asked while the one before was on its way.
    expect(core.onTheirWay()).toEqual([0, 0, 1]);
    await core.answer("job_scan_quota", { remaining: 2, reserved: 0 });
    expect(onCompleted).toHaveBeenCalledTimes(1);
    expect(asked()).toEqual(before.map((count, at) => count + [3, 3, 4][at]));
  });

  const OTHER = { evidenceId: 8, language: "en" as const, name: "Other" };
  const NEW_KEY = {
    saved_job_reviews: {
      change: { profile: OTHER },
      asked: { evidenceId: 8, credential: "token-a" },
      shown: () => cardTitles(),
      gone: [],
      stale: [review(2, 10, 40)],
      fresh: [review(3, 10, 95)],
      freshShown: ["Job 10, Full time, Match score: 95%"],
    },
    job_scan_quota: {
      change: { credential: "token-b" },
      asked: { credential: "token-b" },
      shown: () => [balanceLine()],
      gone: [T.BALANCE_UNAVAILABLE],
      stale: { remaining: 9, reserved: 0 },
      fresh: { remaining: 2, reserved: 0 },
      freshShown: ["Credits Remaining: 2"],
    },
  };

  it.each([
    ["saved_job_reviews", "answers"],
    ["saved_job_reviews", "fails"],
    ["job_scan_quota", "answers"],
    ["job_scan_quota", "fails"],
  ] as const)("%s for a new profile or key is read at once; the old read on its way %s unseen", async (cmd, old) => {
    const list = NEW_KEY[cmd];
    answers.saved_job_reviews = [review(1, 10, 70)];
    const { ref, rerender } = await renderPanel({ jobs: [job(10, "Full time")] });
    const core = hold(cmd);
    await rerender({ revision: 1 });
    await rerender({ revision: 2 });
    const before = callsOf(cmd).length;

    await rerender({ revision: 2, ...list.change });
    expect(core.onTheirWay()).toEqual([2]);
    expect(callsOf(cmd).slice(before)).toEqual([list.asked]);
    expect(list.shown()).toEqual(list.gone);
    await core.answer(cmd, old === "answers" ? list.stale : new Error("late"));
    expect(list.shown()).toEqual(list.gone);
    expect(alerts()).toEqual([]);
    expect(controls().queryByRole("alert")).toBeNull();
    // The load asked after the old read was for the old key: it reads nothing.
    expect(callsOf(cmd)).toHaveLength(before + 1);

    await core.answer(cmd, list.fresh);
    expect(list.shown()).toEqual(list.freshShown);
    expect(ref.current!.ready).toBe(true);
  });

  it("keeps the balance shown when a read after a rise fails, and is ready only once one loads", async () => {
    const onReady = vi.fn();
    // Says whether readiness may still come by itself: a balance read is on its way.
    const onBalancePending = vi.fn();
    const { ref, rerender } = await renderPanel({ onReady, onBalancePending });
    expect(onReady).toHaveBeenLastCalledWith(true);
    expect(onBalancePending).toHaveBeenLastCalledWith(false);
    const core = hold("job_scan_quota");
    await rerender({ revision: 1 });
    expect(onReady).toHaveBeenLastCalledWith(false);
    expect(onBalancePending).toHaveBeenLastCalledWith(true);
    await core.answer("job_scan_quota", new Error("down"));
    expect(onBalancePending).toHaveBeenLastCalledWith(false);
    expect(balanceLine()).toBe("Credits Remaining: 5");
    expect(controls().getByRole("alert").textContent).toBe(T.ERR_BALANCE_LOAD);
    expect(ref.current!.ready).toBe(false);

    await act(async () => fireEvent.click(controls().getByRole("button", { name: "Refresh balance" })));
    await core.answer("job_scan_quota", { remaining: 4, reserved: 0 });
    expect(controls().queryByRole("alert")).toBeNull();
    expect(balanceLine()).toBe("Credits Remaining: 4");
    expect(ref.current!.ready).toBe(true);
    expect(onReady).toHaveBeenLastCalledWith(true);
  });
});
