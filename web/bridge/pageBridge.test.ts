import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type WorkerPiece, type WorkerScope, startAnswerWorker } from "./answerWorker";
import {
  ANSWER_UNREADABLE,
  type BridgeTarget,
  type HostMessage,
  type PageBridge,
  SMALL_ANSWER,
  installPageBridge,
} from "./pageBridge";
import { heldAnswer, lineEnds, served } from "./testLines";

// The page bridge on a window of its own (it defines a global that cannot be removed), with the
// host's channel recording every message.
function install(readOnly: string[] = []) {
  const posted: Record<string, unknown>[] = [];
  const target: BridgeTarget = {
    webkit: { messageHandlers: { qep: { postMessage: (text: string) => posted.push(JSON.parse(text)) } } },
  };
  installPageBridge(target, { readOnly }, "worker source");
  const bridge = target.__QEP_BRIDGE__ as PageBridge;
  const page = posted[0].page as string;
  const calls = () => posted.slice(1) as { page: string; id: number; cmd: string; args: unknown }[];
  const reply = (id: number, value: unknown, ok = true) =>
    bridge.receive({ kind: "reply", page, id, ok, json: JSON.stringify(value) });
  return { bridge, posted, page, calls, reply };
}

const state = (promise: Promise<unknown>) => {
  const seen: { settled?: unknown } = {};
  promise.then(
    (value) => (seen.settled = { value }),
    (error: unknown) => (seen.settled = { error }),
  );
  return seen;
};

const flush = () => new Promise((resolve) => setTimeout(resolve));

describe("page bridge", () => {
  it("names its page first, then in every call, and settles calls and events from host records", async () => {
    const { bridge, posted, page } = install();
    expect(posted[0]).toEqual({ page, start: true });
    expect(page).toMatch(/^[0-9a-f]{32}$/);
    // Every load draws a name of its own.
    expect(install().page).not.toBe(page);

    const ok = bridge.invoke("app_info", {});
    const bad = bridge.invoke("nope", { a: 1 });
    expect(posted.slice(1)).toEqual([
      { page, id: 1, cmd: "app_info", args: {} },
      { page, id: 2, cmd: "nope", args: { a: 1 } },
    ]);
    // Values, errors and payloads come as JSON text.
    bridge.receive({ kind: "reply", page, id: 2, ok: false, json: '"Command nope not found"' });
    bridge.receive({ kind: "reply", page, id: 1, ok: true, json: '{"name":"QEP Desktop","version":"0.1.0"}' });
    await expect(ok).resolves.toEqual({ name: "QEP Desktop", version: "0.1.0" });
    await expect(bad).rejects.toBe("Command nope not found");
    // A broken answer still settles its call, with a sentence the page can show.
    const broken = bridge.invoke("app_info");
    expect(posted[3]).toEqual({ page, id: 3, cmd: "app_info", args: {} });
    bridge.receive({ kind: "reply", page, id: 3, ok: true, json: '{"name":' });
    await expect(broken).rejects.toBe(ANSWER_UNREADABLE);

    const handler = vi.fn();
    const other = vi.fn();
    const callback = bridge.registerListener("e", handler);
    bridge.registerListener("f", other);
    bridge.receive({ kind: "event", event: "e", json: '{"x":1}' });
    bridge.unregisterListener(callback);
    bridge.receive({ kind: "event", event: "e", json: '{"x":2}' });
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler).toHaveBeenCalledWith({ event: "e", id: callback, payload: { x: 1 } });
    expect(other).not.toHaveBeenCalled();
  });

  it("takes only the replies named for its own page", async () => {
    const { bridge, page, reply } = install();
    const call = state(bridge.invoke("job_scan_quota", { credential: "" }));
    // The answer to call 1 of an earlier load, and one that names no page.
    const earlier = "0".repeat(32);
    bridge.receive({ kind: "reply", page: earlier, id: 1, ok: true, json: '{"remaining":9}' });
    bridge.receive({ kind: "reply", id: 1, ok: true, json: '{"remaining":8}' } as HostMessage);
    bridge.receive({ kind: "reply", page: earlier, id: 1, ok: true, url: "/answers/1" });
    await flush();
    expect(call.settled).toBeUndefined();
    expect(page).not.toBe(earlier);
    reply(1, { remaining: 3, reserved: 0 });
    await flush();
    expect(call.settled).toEqual({ value: { remaining: 3, reserved: 0 } });
  });

  it("lets equal read-only calls made together, or while one is on its way, share one call", async () => {
    const { bridge, calls, reply } = install(["saved_jobs", "saved_job_reviews"]);
    // Made together: nothing has left yet when the second comes, so they go as one call.
    const first = state(bridge.invoke("saved_jobs", {}));
    const second = state(bridge.invoke("saved_jobs"));
    // Equal arguments whatever the order of their keys; other arguments are another call.
    const reviews = state(bridge.invoke("saved_job_reviews", { evidenceId: 1, credential: "k" }));
    const sameReviews = state(bridge.invoke("saved_job_reviews", { credential: "k", evidenceId: 1 }));
    const otherReviews = state(bridge.invoke("saved_job_reviews", { evidenceId: 2, credential: "k" }));
    expect(calls()).toEqual([]);
    await flush();
    expect(calls().map((call) => [call.id, call.cmd, call.args])).toEqual([
      [1, "saved_jobs", {}],
      [2, "saved_job_reviews", { evidenceId: 1, credential: "k" }],
      [3, "saved_job_reviews", { evidenceId: 2, credential: "k" }],
    ]);

    // Asked while a call is on its way: its answer may have been read before they asked, so they
    // share one more call after it.
    const third = state(bridge.invoke("saved_jobs"));
    const fourth = state(bridge.invoke("saved_jobs", {}));
    reply(1, { jobs: ["a"] });
    await flush();
    expect(first.settled).toEqual({ value: { jobs: ["a"] } });
    expect(second.settled).toEqual(first.settled);
    expect(third.settled).toBeUndefined();
    expect(calls().at(-1)).toMatchObject({ id: 4, cmd: "saved_jobs" });
    const fifth = state(bridge.invoke("saved_jobs"));
    reply(4, { jobs: ["a", "b"] });
    await flush();
    expect(third.settled).toEqual({ value: { jobs: ["a", "b"] } });
    expect(fourth.settled).toEqual(third.settled);
    expect(fifth.settled).toBeUndefined();
    expect(calls().at(-1)).toMatchObject({ id: 5, cmd: "saved_jobs" });
    // A failure reaches every caller of its call; nothing is left waiting.
    reply(5, "QEP could not read saved jobs. Restart QEP and try again.", false);
    reply(2, [{ id: 1 }]);
    reply(3, []);
    await flush();
    expect(fifth.settled).toEqual({ error: "QEP could not read saved jobs. Restart QEP and try again." });
    expect(reviews.settled).toEqual({ value: [{ id: 1 }] });
    expect(sameReviews.settled).toEqual(reviews.settled);
    expect(otherReviews.settled).toEqual({ value: [] });
    expect(calls()).toHaveLength(5);
    // With nothing on its way, the next call goes once the script is done.
    void bridge.invoke("saved_jobs");
    await flush();
    expect(calls().at(-1)).toMatchObject({ id: 6, cmd: "saved_jobs" });
  });

  it("never joins a command that is not read-only, and sends it at once", () => {
    const { bridge, calls } = install(["saved_jobs"]);
    void bridge.invoke("scan_saved_job", { jobId: 1 });
    void bridge.invoke("scan_saved_job", { jobId: 1 });
    void bridge.invoke("job_scan_profiles");
    void bridge.invoke("job_scan_profiles");
    expect(calls().map((call) => call.cmd)).toEqual([
      "scan_saved_job",
      "scan_saved_job",
      "job_scan_profiles",
      "job_scan_profiles",
    ]);
  });

  it("rejects every call when the host's channel is missing", async () => {
    const target: BridgeTarget = {};
    installPageBridge(target, { readOnly: ["saved_jobs"] }, "");
    const bridge = target.__QEP_BRIDGE__ as PageBridge;
    await expect(bridge.invoke("app_info")).rejects.toMatch(/channel is unavailable/);
    await expect(bridge.invoke("saved_jobs")).rejects.toMatch(/channel is unavailable/);
    await expect(bridge.invoke("saved_jobs")).rejects.toMatch(/channel is unavailable/);
  });
});

// Workers of the page, each the real answer worker reading the bytes that `bodies` holds for its
// address (none: the host has nothing there), once the test lets it.
class FakeWorkers {
  readonly started: string[] = [];
  readonly running = new Map<string, () => Promise<void>>();
  bodies = new Map<string, Uint8Array>();

  install() {
    // eslint-disable-next-line @typescript-eslint/no-this-alias
    const fakes = this;
    vi.stubGlobal("fetch", (url: string) => {
      const body = fakes.bodies.get(new URL(url).pathname);
      return Promise.resolve(body ? served(body) : new Response(null, { status: 404 }));
    });
    vi.stubGlobal(
      "Worker",
      class {
        onmessage: ((event: { data: WorkerPiece }) => void) | null = null;
        onerror: (() => void) | null = null;
        ended = false;
        postMessage(message: { url: string }) {
          const url = new URL(message.url).pathname;
          fakes.started.push(url);
          fakes.running.set(url, () => {
            fakes.running.delete(url);
            return new Promise((over) => {
              const scope: WorkerScope = {
                onmessage: null,
                postMessage: (piece) => {
                  // Each piece crosses as a message does; none after the page ended the worker.
                  if (!this.ended) this.onmessage?.({ data: structuredClone(piece) });
                  if ("done" in piece || "error" in piece) over();
                },
              };
              startAnswerWorker(scope);
              scope.onmessage?.({ data: message } as MessageEvent<{ url: string }>);
            });
          });
        }
        terminate() {
          this.ended = true;
        }
      },
    );
    URL.createObjectURL = () => "blob:answer-worker";
  }

  // Lets the worker of `url` read its answer; done once it has posted its last piece.
  finish(url: string): Promise<void> {
    const run = this.running.get(url);
    if (!run) throw new Error(`no worker fetches ${url}`);
    return run();
  }
}

describe("page bridge with large answers", () => {
  let workers: FakeWorkers;
  beforeEach(() => {
    workers = new FakeWorkers();
    workers.install();
  });
  afterEach(() => vi.unstubAllGlobals());

  it("fetches one long answer at a time and one short one beside it, in order, and holds events behind them", async () => {
    const { bridge, page } = install();
    const jobs = Array.from({ length: 250 }, (_, n) => ({ id: n, description: "d".repeat(300 + n) }));
    const hold = (path: string, value: unknown) => workers.bodies.set(path, heldAnswer(JSON.stringify(value)).body);
    hold("/answers/jobs", { jobs, total: 250 });
    hold("/answers/jobs-again", { jobs: [], total: 0 });
    hold("/answers/reviews", [{ id: 1, summary: "s".repeat(400) }]);
    const first = state(bridge.invoke("saved_jobs"));
    const second = state(bridge.invoke("saved_job_reviews", { evidenceId: 1 }));
    const third = state(bridge.invoke("local_storage_usage"));
    const fourth = state(bridge.invoke("saved_jobs", { again: true }));
    await flush();
    const heard: unknown[] = [];
    bridge.registerListener("e", (event) => heard.push(event.payload));
    const reply = (id: number, path: string, length: number) =>
      bridge.receive({ kind: "reply", page, id, ok: true, url: `qep://localhost/answers/${path}`, length });
    reply(1, "jobs", SMALL_ANSWER);
    reply(2, "reviews", SMALL_ANSWER - 1);
    reply(3, "missing", 600_000);
    reply(4, "jobs-again", 60_000_000);
    bridge.receive({ kind: "event", event: "e", json: "1" });
    expect(workers.started).toEqual(["/answers/jobs", "/answers/reviews"]);

    await workers.finish("/answers/reviews");
    await flush();
    expect(second.settled).toEqual({ value: [{ id: 1, summary: "s".repeat(400) }] });
    expect(workers.started).toEqual(["/answers/jobs", "/answers/reviews", "/answers/missing"]);
    await workers.finish("/answers/missing");
    await flush();
    // A caller is never left waiting, not even on an answer that cannot be read.
    expect(third.settled).toEqual({ error: ANSWER_UNREADABLE });
    expect(workers.started).toHaveLength(3);
    expect(heard).toEqual([]);

    await workers.finish("/answers/jobs");
    await flush();
    expect(first.settled).toEqual({ value: { jobs, total: 250 } });
    expect(workers.started.at(-1)).toBe("/answers/jobs-again");
    expect(heard).toEqual([]);
    await workers.finish("/answers/jobs-again");
    await flush();
    expect(fourth.settled).toEqual({ value: { jobs: [], total: 0 } });
    expect(heard).toEqual([1]);
  });

  it("fills kept runs with the items it holds, and names an earlier answer only while it holds its lists", async () => {
    // Weak references the test can clear, as a collection would once the page lets go of a list.
    const weak: { target?: object }[] = [];
    vi.stubGlobal(
      "WeakRef",
      class {
        target?: object;
        constructor(target: object) {
          this.target = target;
          weak.push(this);
        }
        deref() {
          return this.target;
        }
      },
    );
    const { bridge, page, calls } = install(["saved_jobs"]);
    let served = 0;
    // One call answered as the host answers it: by lines that refer to the lists of `earlier`
    // where given, else whole; `inline` as a small answer; `ok` false as a failure.
    const answer = async (
      args: object,
      value: unknown,
      how: { earlier?: unknown; inline?: boolean; ok?: boolean } = {},
    ): Promise<Jobs> => {
      const call = bridge.invoke("saved_jobs", args);
      await flush();
      const id = calls().at(-1)!.id;
      const ok = how.ok ?? true;
      if (how.inline) {
        bridge.receive({ kind: "reply", page, id, ok, json: JSON.stringify(value) });
      } else {
        const path = `/answers/${(served += 1)}`;
        const text = JSON.stringify(value);
        workers.bodies.set(path, heldAnswer(text, how.earlier).body);
        bridge.receive({ kind: "reply", page, id, ok, url: `qep://localhost${path}`, length: 1 << 20 });
        await workers.finish(path);
      }
      return call.then(
        (got) => got as Jobs,
        (error: unknown) => ({ jobs: [], tags: [], error }),
      );
    };
    const named = () => (calls().at(-1) as { earlier?: string }).earlier;
    const job = (id: number, text = `ad ${id}`) => ({ id, text, lines: [{ at: 1, text }], salary: null });

    const first = await answer({}, { jobs: [job(2), job(1), job(4)], tags: [job(9)] });
    expect(named()).toBeUndefined();
    const value = { jobs: [job(3), job(2), job(1), job(4, "changed"), job(9)], tags: [job(9)] };
    const second = await answer({}, value, { earlier: first });
    // The call named the first answer by its token, and got the value a whole answer gives.
    expect(named()).toBe("1");
    expect(JSON.stringify(second)).toBe(JSON.stringify(value));
    // Kept items are the very ones the page holds; a changed one, and one equal to an item of
    // another list, are the answer's own.
    expect(second.jobs[1]).toBe(first.jobs[0]);
    expect(second.jobs[2]).toBe(first.jobs[1]);
    expect(second.jobs[3]).not.toBe(first.jobs[2]);
    expect(second.jobs[4]).not.toBe(first.tags[0]);
    expect(second.tags[0]).toBe(first.tags[0]);

    // The lists are held from the call's sending until its answer is in, whatever the page does.
    const third = answer({}, value, { earlier: second });
    await flush();
    expect(named()).toBe("2");
    for (const ref of weak) ref.target = undefined;
    expect(await third).toEqual(value);
    expect((await third).jobs[0]).toBe(second.jobs[0]);
    // Once the page has let go of a list, no earlier answer is named.
    for (const ref of weak) if (ref.target === (await third).tags) ref.target = undefined;
    await answer({}, value);
    expect(named()).toBeUndefined();
    // A failure leaves the last answer named; a small answer has no token, and nothing is named
    // after it. Other arguments are a call of their own.
    await answer({}, "QEP could not read saved jobs.", { ok: false });
    expect(named()).toBe(String(served - 1));
    await answer({}, value);
    expect(named()).toBe(String(served - 2));
    await answer({ other: 1 }, value);
    expect(named()).toBeUndefined();
    await answer({}, value, { inline: true });
    await answer({}, value);
    expect(named()).toBeUndefined();
  });

  it("rejects an answer whose references it cannot fill", async () => {
    const { bridge, page, calls } = install(["saved_jobs"]);
    const held = { jobs: [{ id: 1 }, { id: 2 }] };
    const reply = async (path: string, body: Uint8Array) => {
      await flush();
      workers.bodies.set(path, body);
      bridge.receive({
        kind: "reply",
        page,
        id: calls().at(-1)!.id,
        ok: true,
        url: `qep://localhost${path}`,
        length: 1,
      });
      await workers.finish(path);
      await flush();
    };
    // `body` answers a call made after one answered with `earlier` (when given), whose lists it names.
    const answer = async (body: string, earlier?: unknown, args = {}) => {
      if (earlier !== undefined) {
        const first = bridge.invoke("saved_jobs");
        await reply("/answers/first", heldAnswer(JSON.stringify(earlier)).body);
        await first;
      }
      const call = state(bridge.invoke("saved_jobs", args));
      await reply("/answers/kept", new TextEncoder().encode(body));
      return call.settled;
    };
    expect(await answer('{"jobs":[]}\n{"kept":["jobs",0,2]}\n2\n', held)).toEqual({ value: held });
    const unfillable = [
      '{"jobs":[]}\n{"kept":["jobs",1,2]}\n2\n',
      '{"jobs":[]}\n{"kept":["tags",0,1]}\n2\n',
      '{"jobs":[]}\n{"kept":[null,0,1]}\n2\n',
      '{"jobs":[]}\n{"kept":["jobs",-1,1]}\n2\n',
      '{"jobs":[]}\n{"kept":["jobs",0,0]}\n2\n',
      '{"jobs":[]}\n{"kept":["jobs",0.5,1]}\n2\n',
      '{"jobs":[]}\n{"kept":["jobs",0,1],"x":1}\n2\n',
      '{"jobs":[]}\n{"kept":["jobs",0]}\n2\n',
    ];
    for (const body of unfillable) expect(await answer(body, held), body).toEqual({ error: ANSWER_UNREADABLE });
    // A call that named nothing holds nothing to fill from.
    expect(await answer('{"jobs":[]}\n{"kept":["jobs",0,1]}\n2\n', undefined, { other: 1 })).toEqual({
      error: ANSWER_UNREADABLE,
    });
  });

  it("rejects the caller of an answer that is damaged with a sentence for the user, and goes on", async () => {
    const { bridge, page } = install();
    const jobs = { jobs: Array.from({ length: 120 }, (_, n) => ({ id: n, text: "é—".repeat(200 + n) })) };
    const whole = heldAnswer(JSON.stringify(jobs)).body;
    const bytes = (text: string) => new TextEncoder().encode(text);
    const damaged: [string, Uint8Array | undefined][] = [
      ["taken already, or never held", undefined],
      ["empty", new Uint8Array()],
      ["cut short", whole.subarray(0, whole.length >> 1)],
      ["the text, not its lines", bytes(JSON.stringify(jobs))],
      ["lines without their last line break", bytes('{"jobs":[]}\n["jobs",1,2]')],
      ["a line that names no list", bytes('{"jobs":[]}\n{"jobs":3}\n')],
      ["a line with more after its value", bytes('{"jobs":[]}\n["jobs",1] [2]\n')],
      ["a line that is no JSON", bytes('{"jobs":[]}\n["jobs",1,\n')],
      // Whole lines, each of them JSON: cut before the end line, or after the first line.
      ["cut at its last line break", whole.subarray(0, lineEnds(whole).at(-2))],
      ["its first line alone", whole.subarray(0, lineEnds(whole)[0])],
    ];
    let id = 0;
    for (const [name, body] of [...damaged, ["whole", whole] as const]) {
      const path = `/answers/${name.replaceAll(" ", "-")}`;
      if (body) workers.bodies.set(path, body);
      const call = state(bridge.invoke("local_storage_usage"));
      bridge.receive({ kind: "reply", page, id: (id += 1), ok: true, url: `qep://localhost${path}`, length: 1 << 20 });
      await workers.finish(path);
      await flush();
      expect(call.settled, name).toEqual(name === "whole" ? { value: jobs } : { error: ANSWER_UNREADABLE });
    }
  });
});

interface Jobs {
  jobs: object[];
  tags: object[];
}
