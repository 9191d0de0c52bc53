// The lines the host serves a large answer as, made here for tests: the page bridge's unit tests
// and the browser tests' fake core serve them where the host would. The host's AnswerLines makes
// them from the text as written; this makes them from the parsed value, so a repeated key is
// already its last value. What the lines are is stated once, in
// host/include/qep/host/answer_lines.hpp ("Reference answers" for the kept lines).
import { ReadableStream } from "node:stream/web";
import { listsOf } from "./pageBridge";

// Text of the items on one line, about (the host's AnswerLines::kLineItemBytes).
export const LINE_TEXT = 256 * 1024;

// The lines of the JSON `text`; with `earlier`, the value of the answer a call named, each run of
// items equal to consecutive items of the earlier list of the same name goes as one kept line
// (from the first equal item's place), as the host makes them from the digests it kept.
export function answerLines(text: string, earlier?: unknown): string {
  const value: unknown = JSON.parse(text);
  const lists = listsOf(value);
  const held = earlier === undefined ? new Map<string | null, unknown[]>() : listsOf(earlier);
  // The value with its lists emptied: own keys, "__proto__" among them, in their order.
  const head = Array.isArray(value)
    ? []
    : value !== null && typeof value === "object"
      ? Object.fromEntries(Object.entries(value).map(([key, member]) => [key, lists.has(key) ? [] : member]))
      : value;
  const lines = [JSON.stringify(head)];
  for (const [name, items] of lists) {
    const texts = items.map((item) => JSON.stringify(item));
    const earlierTexts = (held.get(name) ?? []).map((item) => JSON.stringify(item));
    const firstPlaces = new Map<string, number>();
    earlierTexts.forEach((item, place) => {
      if (!firstPlaces.has(item)) firstPlaces.set(item, place);
    });
    const keptAt = (at: number) => firstPlaces.get(texts[at]);
    for (let first = 0; first < items.length;) {
      const from = keptAt(first);
      if (from !== undefined) {
        let count = 1;
        while (first + count < items.length && earlierTexts[from + count] === texts[first + count]) count += 1;
        lines.push(JSON.stringify({ kept: [name, from, count] }));
        first += count;
        continue;
      }
      let last = first;
      let size = texts[first].length;
      while (last + 1 < items.length && size < LINE_TEXT && keptAt(last + 1) === undefined) {
        last += 1;
        size += texts[last].length + 1;
      }
      lines.push(`[${JSON.stringify(name)},${texts.slice(first, last + 1).join(",")}]`);
      first = last + 1;
    }
  }
  lines.push(String(lines.length));
  return lines.map((line) => `${line}\n`).join("");
}

// A large answer as the host serves it from its address: its lines, with the length in bytes of
// the answer's text, which the reply names.
export function heldAnswer(text: string, earlier?: unknown): { body: Buffer; length: number } {
  return { body: Buffer.from(answerLines(text, earlier), "utf8"), length: Buffer.byteLength(text, "utf8") };
}

// The host's bytes, arriving a few at a time as the engine hands them over.
export function served(bytes: Uint8Array, piece = 1000): Response {
  return new Response(
    new ReadableStream<Uint8Array>({
      start(controller) {
        for (let at = 0; at < bytes.length; at += piece) controller.enqueue(bytes.slice(at, at + piece));
        controller.close();
      },
    }) as unknown as BodyInit,
  );
}

// Where each line of a body ends: the index after its line break.
export function lineEnds(body: Uint8Array): number[] {
  const ends: number[] = [];
  for (let at = body.indexOf(0x0a); at >= 0; at = body.indexOf(0x0a, at + 1)) ends.push(at + 1);
  return ends;
}
