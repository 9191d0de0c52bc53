import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { CollectedJob } from "../records";
import { deferred } from "../test/deferred";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { SAVED_JOBS_FAILED, useSavedJobs } from "./savedJobs";

afterEach(() => {
  cleanup();
  removeFakeBridge();
});

const job = (id: number) => ({ id, title: `Job ${id}` }) as CollectedJob;
const FAILED = "QEP could not read saved jobs. Restart QEP and try again.";

// Each saved_jobs call waits for the test to answer it; `answers[n]` answers the n-th call.
function serve() {
  const answers: ReturnType<typeof deferred<unknown>>[] = [];
  const fake = installFakeBridge((cmd) => {
    if (cmd !== "saved_jobs") throw `unexpected ${cmd}`;
    const answer = deferred<unknown>();
    answers.push(answer);
    return answer.promise;
  });
  const calls = () => fake.calls.filter((call) => call.cmd === "saved_jobs").length;
  return { answers, calls };
}

// The hook, with its start's reads answered (StrictMode asks twice at start: one read, then one
// after it).
async function started(core: ReturnType<typeof serve>) {
  const hook = renderHook(() => useSavedJobs());
  expect(core.calls()).toBe(1);
  await act(async () => core.answers[0].resolve({ jobs: [job(1)] }));
  expect(core.calls()).toBe(2);
  await act(async () => core.answers[1].resolve({ jobs: [job(1)] }));
  expect(core.calls()).toBe(2);
  return hook;
}

// Watches loads: whether each has settled, read after the test's next act.
function watch(...loads: Promise<void>[]) {
  const settled = loads.map(() => false);
  loads.forEach((load, at) => void load.then(() => (settled[at] = true)));
  return () => settled.map((done) => (done ? "settled" : "waiting"));
}

describe("useSavedJobs", () => {
  it("reads once more after the read on its way for every load asked meanwhile; the newest list wins", async () => {
    const core = serve();
    const { result } = await started(core);
    const first = watch(result.current.load());
    const meanwhile = watch(result.current.load(), result.current.load(), result.current.load());
    await act(async () => {});
    expect(core.calls()).toBe(3);
    expect(first()).toEqual(["waiting"]);

    await act(async () => core.answers[2].resolve({ jobs: [job(2), job(1)] }));
    expect(first()).toEqual(["settled"]);
    expect(result.current.state).toEqual({ status: "ready", jobs: [job(2), job(1)] });
    // The loads asked meanwhile share one read, sent only once the one before has answered.
    expect(core.calls()).toBe(4);
    expect(meanwhile()).toEqual(["waiting", "waiting", "waiting"]);
    // A load asked while that read is on its way waits for a read of its own after it.
    const later = watch(result.current.load());
    await act(async () => {});
    expect(core.calls()).toBe(4);

    await act(async () => core.answers[3].resolve({ jobs: [job(3), job(2), job(1)] }));
    expect(meanwhile()).toEqual(["settled", "settled", "settled"]);
    expect(later()).toEqual(["waiting"]);
    expect(result.current.state).toEqual({ status: "ready", jobs: [job(3), job(2), job(1)] });
    expect(core.calls()).toBe(5);

    await act(async () => core.answers[4].resolve({ jobs: [job(4), job(3), job(2), job(1)] }));
    expect(later()).toEqual(["settled"]);
    expect(result.current.state).toEqual({ status: "ready", jobs: [job(4), job(3), job(2), job(1)] });
    expect(core.calls()).toBe(5);
  });

  it.each([
    [
      "the read on its way fails, the one after it answers",
      [FAILED, { jobs: [job(2)] }],
      { status: "ready", jobs: [job(2)] },
    ],
    ["the read after it fails", [{ jobs: [job(2)] }, FAILED], { status: "error", message: FAILED }],
    ["both answer nothing readable", [new Error("x"), null], { status: "error", message: SAVED_JOBS_FAILED }],
  ])("settles every caller when %s", async (_name, outcomes, shown) => {
    const core = serve();
    const { result } = await started(core);
    const loads = watch(result.current.load(), result.current.load(), result.current.load());
    for (const [at, outcome] of outcomes.entries()) {
      const answer = core.answers[2 + at];
      await act(async () =>
        typeof outcome === "string" || outcome instanceof Error ? answer.reject(outcome) : answer.resolve(outcome),
      );
    }
    expect(loads()).toEqual(["settled", "settled", "settled"]);
    expect(result.current.state).toEqual(shown);
    expect(core.calls()).toBe(4);
  });

  it("keeps the loading state of a retry over the answer of a read asked before it", async () => {
    const core = serve();
    const { result } = await started(core);
    void result.current.load();
    let retried!: () => string[];
    act(() => {
      retried = watch(result.current.retry());
    });
    expect(result.current.state).toEqual({ status: "loading" });

    // The read on its way answers, and then fails: neither replaces the loading state.
    await act(async () => core.answers[2].resolve({ jobs: [job(2), job(1)] }));
    expect(result.current.state).toEqual({ status: "loading" });
    expect(retried()).toEqual(["waiting"]);
    expect(core.calls()).toBe(4);

    await act(async () => core.answers[3].reject(FAILED));
    expect(retried()).toEqual(["settled"]);
    expect(result.current.state).toEqual({ status: "error", message: FAILED });
  });
});
