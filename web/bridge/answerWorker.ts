// The worker that reads one large answer for the page bridge (pageBridge.ts): it fetches the
// lines the host serves at a one-time address, parses each off the page's main thread as it
// arrives, and refuses what the rules of the lines refuse. Those rules stand once, in
// host/include/qep/host/answer_lines.hpp (its "Reference answers" for the kept lines).
// It posts the value on in pieces, each small enough for the page to take over within a frame:
//   1. {head}: the first line's value;
//   2. per SLICE items of a line, a Slice: the name of the list and the items; per kept line, a
//      KeptRun: the name of the list and the places of the items;
//   3. {done: true} once the end line is in and nothing follows it; or, at any point, {error} with
//      a text for the caller.
// The page puts the pieces back together in order (pageBridge.ts, takePiece), filling a KeptRun
// from the list it holds, and takes the value only at {done}.

// Items per slice. Measured in the window (WebKitGTK) handing over 10,000 saved jobs (ads of
// about 4.5 KB): a slice of 100 took the page 23-24 ms to take, more than a frame; 50 take half
// that.
export const SLICE = 50;

// The byte that ends a line ("\n"). The host turns the line breaks between a text's tokens into
// spaces; one inside a string is no JSON, and cuts its line so that the line is refused. No other
// character's encoding holds this byte.
const LINE_BREAK = 0x0a;

export interface Slice {
  // The list the items belong to: null for the value itself, else the key of the list in it.
  key: string | null;
  items: unknown[];
}

// Items the page holds: `count` of the earlier answer's list of that name from place `first`.
export interface KeptRun {
  key: string | null;
  kept: [first: number, count: number];
}

export type WorkerPiece = { head: unknown } | Slice | KeptRun | { done: true } | { error: string };

// The run of a kept line, {"kept":[name,first,count]}; nothing for any other value.
function keptRun(value: unknown): KeptRun | undefined {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return undefined;
  const line = value as Record<string, unknown>;
  const kept = line.kept;
  if (Object.keys(line).length !== 1 || !Array.isArray(kept) || kept.length !== 3) return undefined;
  const [key, first, count] = kept as unknown[];
  if (typeof key !== "string" && key !== null) return undefined;
  if (!Number.isSafeInteger(first) || !Number.isSafeInteger(count)) return undefined;
  if ((first as number) < 0 || (count as number) < 1) return undefined;
  return { key, kept: [first as number, count as number] };
}

// What the worker needs of its global scope.
export interface WorkerScope {
  onmessage: ((event: MessageEvent<{ url: string }>) => void) | null;
  postMessage(piece: WorkerPiece): void;
}

// Reads the answer's lines as their bytes arrive and posts its pieces. Each line is parsed as
// soon as it is in, so the value reaches the page about as soon as its last bytes do (at 10,000
// saved jobs in the window, parsing the whole text once it was in took 1.1-1.5 s more), and
// neither the whole text nor the whole value is ever held here. The engine decodes and parses a
// line's bytes itself (Response.json), so no text enters the worker's heap, where it would stay
// until the next collection: 20 saved_jobs calls on their way at 10,000 jobs took the window's
// processes to 1.5 times their idle memory with each line decoded here, 1.35 times so.
export async function relay(scope: WorkerScope, response: Response): Promise<void> {
  if (!response.body) throw "The answer is empty.";
  const reader = response.body.getReader();
  // Lines parsed so far, and whether the last was the end line.
  let lines = 0;
  let ended = false;
  const line = async (bytes: Uint8Array) => {
    if (ended) throw "The answer goes on after its end.";
    const value: unknown = await new Response(bytes as Uint8Array<ArrayBuffer>).json();
    lines += 1;
    if (lines === 1) {
      scope.postMessage({ head: value });
      return;
    }
    if (typeof value === "number") {
      if (value !== lines - 1) throw "The answer has lines missing or added.";
      ended = true;
      return;
    }
    const run = keptRun(value);
    if (run) {
      scope.postMessage(run);
      return;
    }
    if (!Array.isArray(value) || (typeof value[0] !== "string" && value[0] !== null)) throw "The answer is malformed.";
    const key = value[0] as string | null;
    for (let at = 1; at < value.length; at += SLICE) scope.postMessage({ key, items: value.slice(at, at + SLICE) });
  };
  // The start of a line whose end has not come yet, in the pieces it came in.
  let partial: Uint8Array[] = [];
  const joined = (last: Uint8Array) => {
    if (partial.length === 0) return last;
    const bytes = new Uint8Array(partial.reduce((size, piece) => size + piece.length, last.length));
    let at = 0;
    for (const piece of [...partial, last]) {
      bytes.set(piece, at);
      at += piece.length;
    }
    partial = [];
    return bytes;
  };
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    let start = 0;
    for (let end = value.indexOf(LINE_BREAK); end >= 0; end = value.indexOf(LINE_BREAK, start)) {
      await line(joined(value.subarray(start, end)));
      start = end + 1;
    }
    if (start < value.length) partial.push(value.subarray(start));
  }
  if (!ended) throw "The answer was cut short.";
  if (partial.length > 0) throw "The answer goes on after its end.";
  scope.postMessage({ done: true });
}

export function startAnswerWorker(scope: WorkerScope): void {
  scope.onmessage = (event) => {
    const url = event.data.url;
    fetch(url)
      .then((response) => {
        if (!response.ok) throw `The answer at ${url} could not be read (${response.status}).`;
        return relay(scope, response);
      })
      .catch((error: unknown) => scope.postMessage({ error: String(error) }));
  };
}
