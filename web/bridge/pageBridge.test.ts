import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ReadableStream } from "node:stream/web";
import { heldAnswer } from "../e2e/hostScripts";
import { SLICE, type WorkerPiece, type WorkerScope, relay, startAnswerWorker } from "./answerWorker";
import {
  ANSWER_UNREADABLE,
  type BridgeTarget,
  type HostMessage,
  type Load,
  type PageBridge,
  SMALL_ANSWER,
  installPageBridge,
  sameJson,
  takePiece,
} from "./pageBridge";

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

// The host's bytes, arriving a few at a time as the engine hands them over.
function served(bytes: Uint8Array, piece = 1000): Response {
  return new Response(
    new ReadableStream<Uint8Array>({
      start(controller) {
        for (let at = 0; at < bytes.length; at += piece) controller.enqueue(bytes.slice(at, at + piece));
        controller.close();
      },
    }) as unknown as BodyInit,
  );
}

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

  it("keeps the items of a read-only call's earlier answer that are equal, and only those", async () => {
    const { bridge, page, calls } = install(["saved_jobs"]);
    let held = 0;
    // One call answered with `value` as the host answers a large one.
    const answer = async (cmd: string, args: object, value: unknown) => {
      const call = bridge.invoke(cmd, args);
      await flush();
      const path = `/answers/${(held += 1)}`;
      workers.bodies.set(path, heldAnswer(JSON.stringify(value)).body);
      bridge.receive({
        kind: "reply",
        page,
        id: calls().at(-1)!.id,
        ok: true,
        url: `qep://localhost${path}`,
        length: 1,
      });
      await workers.finish(path);
      return (await call) as { jobs: unknown[]; tags: unknown[] };
    };
    const job = (id: number | string, text = `ad ${id}`) => ({ id, text, lines: [{ at: 1, text }], salary: null });
    const noId = { text: "no id" };
    const first = await answer("saved_jobs", {}, { jobs: [job(2), job(1), job("x"), noId], tags: [job(9)] });

    const value = { jobs: [job(3), job(2), job(1, "changed"), job("x"), noId, job(9)], tags: [job(9)] };
    const second = await answer("saved_jobs", {}, value);
    expect(second).toEqual(value);
    expect(second.jobs[1]).toBe(first.jobs[0]);
    expect(second.jobs[3]).toBe(first.jobs[2]);
    // A changed item, one without an id, and one of another list are the answer's own.
    expect(second.jobs[2]).not.toBe(first.jobs[1]);
    expect(second.jobs[4]).not.toBe(first.jobs[3]);
    expect(second.jobs[5]).not.toBe(first.tags[0]);
    expect(second.tags[0]).toBe(first.tags[0]);

    // Other arguments, or a command that is not read-only, keep nothing of another call's answer.
    const others = [
      await answer("saved_jobs", { page: 2 }, { jobs: [job(2)] }),
      await answer("local_storage_usage", {}, { jobs: [job(2)] }),
      await answer("local_storage_usage", {}, { jobs: [job(2)] }),
    ];
    for (const other of others) expect(other.jobs[0]).not.toBe(second.jobs[1]);
    expect(others[2].jobs[0]).not.toBe(others[1].jobs[0]);
  });

  it.each([
    [1, 1, true],
    [1, "1", false],
    [null, null, true],
    [null, {}, false],
    [[], {}, false],
    [{ 0: 1 }, [1], false],
    [[1, [2, "b"]], [1, [2, "b"]], true],
    [[1], [1, 2], false],
    [{ a: 1, b: [{ c: null }] }, { b: [{ c: null }], a: 1 }, true],
    [{ a: 1 }, { a: 1, b: 2 }, false],
    [{ a: 1, b: 2 }, { a: 1, c: 2 }, false],
    [{ a: { b: "x" } }, { a: { b: "y" } }, false],
  ])("compares JSON values: %j and %j are equal: %s", (a, b, equal) => {
    expect(sameJson(a, b)).toBe(equal);
    expect(sameJson(b, a)).toBe(equal);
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

// Where each line of a body ends: the index after its line break.
function lineEnds(body: Uint8Array): number[] {
  const ends: number[] = [];
  for (let at = body.indexOf(0x0a); at >= 0; at = body.indexOf(0x0a, at + 1)) ends.push(at + 1);
  return ends;
}

// The worker's pieces of an answer as the host serves it, each crossing as a message does, put
// together as the page does.
async function roundTrip(body: Uint8Array, piece?: number): Promise<{ value: unknown; pieces: WorkerPiece[] }> {
  const pieces: WorkerPiece[] = [];
  await relay({ onmessage: null, postMessage: (sent) => pieces.push(structuredClone(sent)) }, served(body, piece));
  const load: Load = { value: undefined };
  for (const sent of pieces) if ("head" in sent || "items" in sent) takePiece(load, sent);
  expect(pieces.at(-1)).toEqual({ done: true });
  return { value: load.value, pieces };
}

describe("answer worker", () => {
  const many = (count: number, make: (n: number) => unknown) => Array.from({ length: count }, (_, n) => make(n));
  const long = (n: number) => "é".repeat(300 + n);
  const failure = (bytes: Uint8Array) =>
    relay({ onmessage: null, postMessage: () => undefined }, served(bytes)).then(
      () => "read",
      (error: unknown) => String(error),
    );
  const encode = (text: string) => new TextEncoder().encode(text);

  const shapes: [string, string, number][] = [
    // [name, JSON text, items in its lists]
    ["a list at the top", JSON.stringify(many(250, (n) => ({ id: n, text: long(n), short: `"q\\" ${n}` }))), 250],
    ["an empty list at the top", "[]", 0],
    [
      "a record with a long list",
      JSON.stringify({ jobs: many(101, (n) => ({ id: n, tags: [n, [long(n)]] })), total: 101 }),
      101,
    ],
    [
      "a record with lists of SLICE items and fewer",
      JSON.stringify({ hundred: many(SLICE, (n) => long(n)), few: [1], none: [] }),
      SLICE + 1,
    ],
    [
      "a list of strings, numbers and literals",
      JSON.stringify(many(150, (n) => [long(n), `s${n}`, -n / 3, 1e21, true, null][n % 6])),
      150,
    ],
    [
      "a key named __proto__ holding a long list",
      `{"__proto__":${JSON.stringify(many(150, (n) => ({ n })))},"items":[]}`,
      150,
    ],
    [
      "an item with a long string under __proto__",
      JSON.stringify(many(120, (n) => ({ n }))).replace('{"n":7}', `{"__proto__":"${long(0)}","n":7}`),
      120,
    ],
    ["a list over several lines", JSON.stringify(many(1200, (n) => long(n % 50))), 1200],
    ["a plain value", '"text"', 0],
  ];
  it.each(shapes)("hands over %s as it went out", async (_name, text, items) => {
    const { value, pieces } = await roundTrip(heldAnswer(text).body);
    expect(JSON.stringify(value)).toBe(JSON.stringify(JSON.parse(text)));
    // Every item in a slice of at most SLICE.
    const sliced = pieces.filter((piece) => "items" in piece);
    expect(sliced.reduce((sum, piece) => sum + piece.items.length, 0)).toBe(items);
    expect(sliced.length).toBeGreaterThanOrEqual(Math.ceil(items / SLICE));
    for (const piece of sliced) expect(piece.items.length).toBeLessThanOrEqual(SLICE);
  });

  it("reads an answer as its bytes arrive, and refuses one cut short or malformed", async () => {
    // Lines, and characters of two to four bytes, cut anywhere: byte by byte through a short
    // answer, a thousand bytes at a time through a longer one.
    const value = { jobs: many(300, (n) => ({ id: n, text: long(n), dash: "— 🚀" })) };
    const { body } = heldAnswer(JSON.stringify(value));
    const short = { jobs: many(3, (n) => ({ id: n, dash: "é — 🚀" })), total: 3 };
    expect((await roundTrip(heldAnswer(JSON.stringify(short)).body, 1)).value).toEqual(short);
    for (const piece of [1000, body.length]) expect((await roundTrip(body, piece)).value).toEqual(value);
    expect(await failure(body.subarray(0, body.length >> 1))).not.toBe("read");
    expect(await failure(encode(JSON.stringify(value)))).not.toBe("read");
    // Whole lines, but not the last of them; a line that names no list.
    expect(await failure(encode('{"jobs":[]}\n["jobs",1,2]'))).toBe("The answer was cut short.");
    expect(await failure(encode('{"jobs":[]}\n{"jobs":3}\n'))).toBe("The answer is malformed.");
  });

  it("refuses an answer cut at any line break, or with a line missing or added, and reads it whole", async () => {
    const value = { jobs: many(2000, (n) => ({ id: n, text: long(n % 50) })), few: [1, 2], total: 2000 };
    const { body } = heldAnswer(JSON.stringify(value));
    const ends = lineEnds(body);
    // The first line, three of jobs, one of the few, the end line.
    expect(ends).toHaveLength(6);
    expect(new TextDecoder().decode(body.subarray(ends.at(-2)))).toBe("5\n");
    for (const end of [0, ...ends.slice(0, -1)]) {
      expect(await failure(body.subarray(0, end)), `cut at ${end}`).toBe("The answer was cut short.");
    }
    const starts = [0, ...ends];
    const line = (n: number) => body.subarray(starts[n], starts[n + 1]);
    const lines = ends.map((_, n) => line(n));
    const join = (parts: Uint8Array[]) => Buffer.concat(parts);
    for (let n = 0; n < ends.length - 1; n++) {
      const missing = join(lines.filter((_, at) => at !== n));
      expect(await failure(missing), `without line ${n}`).toBe("The answer has lines missing or added.");
      if (n === 0) continue;
      const twice = join([...lines.slice(0, n + 1), line(n), ...lines.slice(n + 1)]);
      expect(await failure(twice), `line ${n} twice`).toBe("The answer has lines missing or added.");
    }
    // Nothing may follow the end line.
    expect(await failure(join([body, encode('["jobs",1]\n')]))).toBe("The answer goes on after its end.");
    expect(await failure(join([body, encode(" ")]))).toBe("The answer goes on after its end.");
    expect((await roundTrip(body)).value).toEqual(value);
  });

  it("reads a repeated key as the engine's JSON.parse does, and refuses a raw control character in a string", async () => {
    // The lines the host makes of {"b":[1],"a":[2],"\u0062":[3],"a":"x"}: every member as written
    // in the first line, and lines only for a list whose key does not come again.
    const { value } = await roundTrip(encode('{"b":[],"a":[],"\\u0062":[],"a":"x"}\n["\\u0062",3]\n2\n'));
    expect(JSON.stringify(value)).toBe(JSON.stringify(JSON.parse('{"b":[1],"a":[2],"\\u0062":[3],"a":"x"}')));
    expect(JSON.stringify(value)).toBe('{"b":[3],"a":"x"}');
    // A raw line break in a string stays in the host's lines and cuts its line; any other raw
    // control character stays as it is.
    for (const raw of ["\n", "\t", "\r", "\u0000", "\u001f"]) {
      const name = JSON.stringify(raw);
      expect(await failure(encode(`{"jobs":[]}\n["jobs","a${raw}b"]\n2\n`)), name).not.toBe("read");
      expect(await failure(encode(`{"t":"a${raw}b","jobs":[]}\n1\n`)), name).not.toBe("read");
    }
  });
});
