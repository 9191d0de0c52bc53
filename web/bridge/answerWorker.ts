// The worker that reads one large answer for the page bridge (pageBridge.ts). The host holds a
// large answer's JSON text at a one-time address and sends it as lines, deflated (raw DEFLATE):
// the value with its lists emptied (the value itself when it is a list, else each list a record
// holds as a member), then lines that each hold the name of a list (null for the value itself,
// else the member's key) and the next items of that list. The worker fetches, inflates and parses
// the lines off the page's main thread as they arrive, and posts the value on in pieces, each
// small enough for the page to take over within a frame:
//   1. {head}: the first line's value;
//   2. per SLICE items of a line, a Slice: the name of the list and the items;
//   3. {done: true}; or, at any point, {error} with a text for the caller.
// The page puts the pieces back together in order (pageBridge.ts, takePiece).

// Items per slice. Measured in the window (WebKitGTK) handing over 10,000 saved jobs (ads of
// about 4.5 KB): a slice of 100 took the page 23-24 ms to take, more than a frame; 50 take half
// that. (Long strings cut out of the items into one text per slice made a slice cheaper to take,
// but each slice's text then stayed in memory as long as any of its strings did: 20 saved_jobs
// calls at once took the window's processes to 1.6 times their idle memory, 1.45 times without.)
export const SLICE = 50;

// Inflated bytes decoded at a time (see relay).
const DECODE_BYTES = 1 << 20;

export interface Slice {
  // The list the items belong to: null for the value itself, else the key of the list in it.
  key: string | null;
  items: unknown[];
}

export type WorkerPiece = { head: unknown } | Slice | { done: true } | { error: string };

// What the worker needs of its global scope.
export interface WorkerScope {
  onmessage: ((event: MessageEvent<{ url: string }>) => void) | null;
  postMessage(piece: WorkerPiece): void;
}

// Reads the answer's lines as their bytes arrive and posts its pieces. Each line is parsed as
// soon as it is in, so the value reaches the page about as soon as its last bytes do, and neither
// the whole text nor the whole value is ever held here: at 10,000 saved jobs in the window,
// parsing the whole text once it was in took 1.1-1.5 s more, and held the text, in the worker's
// heap until its next collection, beside the value.
export async function relay(scope: WorkerScope, response: Response): Promise<void> {
  if (!response.body) throw "The answer is empty.";
  const reader = response.body.pipeThrough(new DecompressionStream("deflate-raw")).getReader();
  const decoder = new TextDecoder();
  let head = true;
  const line = (text: string) => {
    const value: unknown = JSON.parse(text);
    if (head) {
      head = false;
      scope.postMessage({ head: value });
      return;
    }
    if (!Array.isArray(value) || (typeof value[0] !== "string" && value[0] !== null)) throw "The answer is malformed.";
    const key = value[0] as string | null;
    for (let at = 1; at < value.length; at += SLICE) scope.postMessage({ key, items: value.slice(at, at + SLICE) });
  };
  // The start of a line whose end has not come yet, in the pieces it came in: joined once the
  // line is whole, so a long line costs no more than a short one however it is cut.
  const partial: string[] = [];
  const take = (text: string) => {
    let start = 0;
    for (let end = text.indexOf("\n"); end >= 0; end = text.indexOf("\n", start)) {
      partial.push(text.slice(start, end));
      line(partial.join(""));
      partial.length = 0;
      start = end + 1;
    }
    if (start < text.length) partial.push(text.slice(start));
  };
  // Inflated bytes are decoded DECODE_BYTES at a time: some engines inflate in pieces of a few
  // kilobytes, and decoding each on its own took longer than parsing the text.
  let batch: Uint8Array[] = [];
  let batched = 0;
  const decode = (final: boolean) => {
    let bytes = batch[0] ?? new Uint8Array();
    if (batch.length > 1) {
      bytes = new Uint8Array(batched);
      let at = 0;
      for (const chunk of batch) {
        bytes.set(chunk, at);
        at += chunk.length;
      }
    }
    batch = [];
    batched = 0;
    take(decoder.decode(bytes, { stream: !final }));
  };
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    batch.push(value);
    batched += value.length;
    if (batched >= DECODE_BYTES) decode(false);
  }
  decode(true);
  if (head || partial.length > 0) throw "The answer was cut short.";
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
