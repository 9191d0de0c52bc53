import { describe, expect, it } from "vitest";
import { SLICE, type WorkerPiece, relay } from "./answerWorker";
import { type Load, listsOf, takePiece } from "./pageBridge";
import { heldAnswer, lineEnds, served } from "./testLines";

// The worker's pieces of an answer as the host serves it, each crossing as a message does, put
// together as the page does, with the lists of `earlier` held.
async function roundTrip(
  body: Uint8Array,
  piece?: number,
  earlier?: unknown,
): Promise<{ value: unknown; pieces: WorkerPiece[] }> {
  const pieces: WorkerPiece[] = [];
  await relay({ onmessage: null, postMessage: (sent) => pieces.push(structuredClone(sent)) }, served(body, piece));
  const load: Load = { value: undefined, earlier: earlier === undefined ? undefined : listsOf(earlier) };
  for (const sent of pieces) if (!("done" in sent) && !("error" in sent)) takePiece(load, sent);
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

  it("reads kept lines as runs of the held items, and refuses every cut of an answer with them", async () => {
    const earlier = { jobs: many(40, (n) => ({ id: n, dash: "é — 🚀" })), tags: ["a", "b"] };
    const value = {
      jobs: [{ id: 99 }, ...earlier.jobs.slice(0, 20), { id: 98 }, ...earlier.jobs.slice(21)],
      tags: ["b"],
    };
    const { body } = heldAnswer(JSON.stringify(value), earlier);
    const { value: read, pieces } = await roundTrip(body, 7, earlier);
    expect(JSON.stringify(read)).toBe(JSON.stringify(value));
    expect(pieces.filter((sent) => "kept" in sent)).toEqual([
      { key: "jobs", kept: [0, 20] },
      { key: "jobs", kept: [21, 19] },
      { key: "tags", kept: [1, 1] },
    ]);
    for (let end = 0; end < body.length; end += 1) {
      expect(await failure(body.subarray(0, end)), `cut at ${end}`).not.toBe("read");
    }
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
