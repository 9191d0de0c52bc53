// The worker that reads one large answer for the page bridge (pageBridge.ts). The host holds a
// large answer's JSON text at a one-time address and sends it deflated (raw DEFLATE); the worker
// fetches, inflates and parses it off the page's main thread and posts the value back in pieces,
// each small enough for the page to take over within a frame:
//   1. {head}: the value with its long lists emptied: the value itself when it is a list, else
//      the lists it holds at the top (emptied in place, so the record keeps its keys in order);
//   2. per SLICE items of such a list, a Slice: the items, with their long strings cut out and
//      carried joined in one text;
//   3. {done: true}; or, at any point, {error} with a text for the caller.
// The page puts the pieces back together in order (pageBridge.ts, takePiece).

// Items per slice. Measured in the window (WebKitGTK) handing over 10,000 saved jobs (ads of
// about 4.5 KB): with 100 items per slice the page's longest pause between two slices was 13-28
// ms, about one frame; with 1,000 it was 100 ms, six frames; 25 paused no less and only sent four
// times the messages.
export const SLICE = 100;

// Strings of this many characters or more travel joined into the slice's one text and are cut out
// again on the page: a slice then carries a few hundred short strings and one long text instead
// of every ad as a string of its own. Descriptions and summaries are far longer than this;
// titles, names and addresses are shorter. Measured as above: with the long strings joined the
// longest pause was 13-15 ms; with each ad sent as its own string 23-24 ms, more than a frame,
// though the whole handover took 420-460 ms instead of 740-770.
export const LONG_TEXT = 256;

// Where a long string goes back: the path of keys from the slice's item list, and its place in
// the slice's text.
export interface Place {
  path: (string | number)[];
  start: number;
  end: number;
}

export interface Slice {
  // The list the items belong to: null for the value itself, else the key of the list in it.
  key: string | null;
  items: unknown[];
  text: string;
  places: Place[];
}

export type WorkerPiece = { head: unknown } | Slice | { done: true } | { error: string };

// What the worker needs of its global scope.
export interface WorkerScope {
  onmessage: ((event: MessageEvent<{ url: string }>) => void) | null;
  postMessage(piece: WorkerPiece): void;
}

type Holder = Record<string | number, unknown>;

// Cuts the long strings out of `items` (in place) into one text.
function slice(key: string | null, items: unknown[]): Slice {
  const texts: string[] = [];
  const places: Place[] = [];
  let length = 0;
  const lift = (holder: Holder, at: string | number, path: (string | number)[]) => {
    // A key named "__proto__" is an own key here (JSON.parse makes it so), which reads and writes
    // as any other: the prototype stays as it is.
    const item = holder[at];
    if (typeof item === "string" && item.length >= LONG_TEXT) {
      texts.push(item);
      places.push({ path, start: length, end: length + item.length });
      length += item.length;
      holder[at] = null;
    } else if (item !== null && typeof item === "object") {
      for (const inner of Object.keys(item)) lift(item as Holder, inner, [...path, inner]);
    }
  };
  for (let i = 0; i < items.length; i += 1) lift(items as unknown as Holder, i, [i]);
  return { key, items, text: texts.join(""), places };
}

export function post(scope: WorkerScope, value: unknown): void {
  const lists: { key: string | null; items: unknown[] }[] = [];
  let head = value;
  if (Array.isArray(value)) {
    lists.push({ key: null, items: value });
    head = [];
  } else if (value !== null && typeof value === "object") {
    const record = value as Record<string, unknown>;
    for (const key of Object.keys(record)) {
      const list = record[key];
      if (Array.isArray(list) && list.length > SLICE) {
        lists.push({ key, items: list });
        record[key] = [];
      }
    }
  }
  scope.postMessage({ head });
  for (const list of lists) {
    const items = list.items;
    for (let at = 0; at < items.length; at += SLICE) {
      const end = Math.min(at + SLICE, items.length);
      scope.postMessage(slice(list.key, items.slice(at, end)));
      // The page has its copy: the worker's can go as the slices leave, not only once the last has.
      items.fill(null, at, end);
    }
  }
  scope.postMessage({ done: true });
}

// The answer's value, inflated as its bytes arrive. The engine decodes and parses the text
// without handing it to the worker's heap, so text and bytes go as soon as the value is made
// rather than at the worker's next collection: 20 saved_jobs calls on their way at 10,000 jobs
// took the window's process tree to 933-934 MB with the text decoded here, 895-901 MB so.
export function readAnswer(response: Response): Promise<unknown> {
  if (!response.body) return Promise.reject("The answer is empty.");
  return new Response(response.body.pipeThrough(new DecompressionStream("deflate-raw"))).json() as Promise<unknown>;
}

export function startAnswerWorker(scope: WorkerScope): void {
  scope.onmessage = (event) => {
    const url = event.data.url;
    fetch(url)
      .then((response) => {
        if (!response.ok) throw `The answer at ${url} could not be read (${response.status}).`;
        return readAnswer(response);
      })
      .then((value) => post(scope, value))
      .catch((error: unknown) => scope.postMessage({ error: String(error) }));
  };
}
