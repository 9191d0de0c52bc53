// The worker that reads one large answer for the page bridge (pageBridge.ts). The host holds a
// large answer's JSON text at a one-time address; the worker fetches it off the page's main
// thread and cuts it, without parsing it, into JSON texts small enough for the page to parse
// within a frame:
//   1. {head}: the value with its long lists written empty: the value itself when it is a list,
//      else the lists of more than SLICE items it holds at the top (the record keeps its keys in
//      their order);
//   2. per SLICE items of such a list, a Slice: the list's key and the items as one JSON list;
//   3. {done: true}; or, at any point, {error} with a text for the caller.
// The page parses the pieces and puts them together in order (pageBridge.ts). Only the page
// parses: the worker never holds the value, and strings cross to the page as they are, which is
// a plain copy.

// Items per slice. Measured in the window (WebKitGTK) handing over 10,000 saved jobs (ads of
// about 4.5 KB): with 100 items (about 450 KB of text) per slice the page's longest pause was
// 28-33 ms and the whole handover took 0.8-0.9 s; with 1,000 the page stopped for 230 ms at a
// time; with 50 or 25 it still paused 22-33 ms, its own drawing in between, for twice and four
// times the messages.
export const SLICE = 100;

export interface Slice {
  // The list the items belong to: null for the value itself, else the key of the list in it.
  key: string | null;
  // The items as a JSON list.
  items: string;
}

export type WorkerPiece = { head: string } | Slice | { done: true } | { error: string };

// What the worker needs of its global scope.
export interface WorkerScope {
  onmessage: ((event: MessageEvent<{ url: string }>) => void) | null;
  postMessage(piece: WorkerPiece): void;
}

const QUOTE = 34;
const BACKSLASH = 92;
const COMMA = 44;
const COLON = 58;
const OPEN_LIST = 91;
const CLOSE_LIST = 93;
const OPEN_RECORD = 123;
const CLOSE_RECORD = 125;

class Malformed extends Error {}

// Reads the structure of a JSON text: where its values begin and end. Strings are skipped with
// indexOf, so a text made mostly of long strings is read at the speed of a search.
class Scanner {
  constructor(readonly text: string) {}

  space(at: number): number {
    for (;;) {
      const code = this.text.charCodeAt(at);
      if (code !== 32 && code !== 9 && code !== 10 && code !== 13) return at;
      at += 1;
    }
  }

  // `at` is the opening quote; the place after the closing one.
  string(at: number): number {
    for (let from = at + 1; ; ) {
      const quote = this.text.indexOf('"', from);
      if (quote < 0) throw new Malformed();
      let backslashes = 0;
      while (this.text.charCodeAt(quote - 1 - backslashes) === BACKSLASH) backslashes += 1;
      if (backslashes % 2 === 0) return quote + 1;
      from = quote + 1;
    }
  }

  // The place after the value that begins at `at`.
  value(at: number): number {
    const code = this.text.charCodeAt(at);
    if (code === QUOTE) return this.string(at);
    if (code === OPEN_LIST || code === OPEN_RECORD) {
      let depth = 0;
      for (let i = at; i < this.text.length; ) {
        const inner = this.text.charCodeAt(i);
        if (inner === QUOTE) {
          i = this.string(i);
          continue;
        }
        if (inner === OPEN_LIST || inner === OPEN_RECORD) depth += 1;
        else if (inner === CLOSE_LIST || inner === CLOSE_RECORD) depth -= 1;
        i += 1;
        if (depth === 0) return i;
      }
      throw new Malformed();
    }
    // A number, true, false or null: up to the next delimiter.
    let end = at;
    while (end < this.text.length && !",]} \t\n\r".includes(this.text[end])) end += 1;
    if (end === at) throw new Malformed();
    return end;
  }

  // The items of the list that begins at `at`, each as [begin, end], and the place after the list.
  items(at: number): { spans: [number, number][]; end: number } {
    const spans: [number, number][] = [];
    let i = this.space(at + 1);
    if (this.text.charCodeAt(i) === CLOSE_LIST) return { spans, end: i + 1 };
    for (;;) {
      const end = this.value(i);
      spans.push([i, end]);
      i = this.space(end);
      const next = this.text.charCodeAt(i);
      if (next === CLOSE_LIST) return { spans, end: i + 1 };
      if (next !== COMMA) throw new Malformed();
      i = this.space(i + 1);
    }
  }
}

interface List {
  key: string | null;
  spans: [number, number][];
}

// Cuts `text` into its pieces (see the top) and posts them; a text that is not JSON goes whole,
// so that the page's parser says what is wrong with it.
export function post(scope: WorkerScope, text: string): void {
  let head = text;
  const lists: List[] = [];
  try {
    const scanner = new Scanner(text);
    const start = scanner.space(0);
    const first = text.charCodeAt(start);
    if (first === OPEN_LIST) {
      lists.push({ key: null, spans: scanner.items(start).spans });
      head = "[]";
    } else if (first === OPEN_RECORD) {
      // The record again, with its long lists written empty.
      const parts: string[] = [];
      let copied = start;
      let i = scanner.space(start + 1);
      while (text.charCodeAt(i) === QUOTE) {
        const keyEnd = scanner.string(i);
        const key = JSON.parse(text.slice(i, keyEnd)) as string;
        const colon = scanner.space(keyEnd);
        if (text.charCodeAt(colon) !== COLON) throw new Malformed();
        const valueStart = scanner.space(colon + 1);
        let valueEnd: number;
        if (text.charCodeAt(valueStart) === OPEN_LIST) {
          const list = scanner.items(valueStart);
          valueEnd = list.end;
          if (list.spans.length > SLICE) {
            lists.push({ key, spans: list.spans });
            parts.push(text.slice(copied, valueStart), "[]");
            copied = valueEnd;
          }
        } else {
          valueEnd = scanner.value(valueStart);
        }
        i = scanner.space(valueEnd);
        if (text.charCodeAt(i) === COMMA) i = scanner.space(i + 1);
      }
      parts.push(text.slice(copied));
      head = parts.join("");
    }
  } catch (error) {
    if (!(error instanceof Malformed)) throw error;
    head = text;
    lists.length = 0;
  }
  scope.postMessage({ head });
  for (const list of lists) {
    for (let at = 0; at < list.spans.length; at += SLICE) {
      const last = Math.min(at + SLICE, list.spans.length) - 1;
      scope.postMessage({ key: list.key, items: `[${text.slice(list.spans[at][0], list.spans[last][1])}]` });
    }
  }
  scope.postMessage({ done: true });
}

export function startAnswerWorker(scope: WorkerScope): void {
  scope.onmessage = (event) => {
    const url = event.data.url;
    fetch(url)
      .then((response) => {
        if (!response.ok) throw `The answer at ${url} could not be read (${response.status}).`;
        // Decoded by the engine straight from the body: no copy of the bytes in between. The host
        // writes no character beyond U+00FF in a large answer (escape_beyond_latin1), so the
        // engine keeps the text at one byte per character.
        return response.text();
      })
      .then((text) => post(scope, text))
      .catch((error: unknown) => scope.postMessage({ error: String(error) }));
  };
}
