// The page side of the command bridge. The desktop host adds it to every page of its own before
// any of the page's scripts run (build.mjs makes the script; the host passes `settings`).
//
// Calls go to the host as one JSON text per message on the "qep" channel; the host answers by
// calling receive() with one record per reply or event. A value (or error, or event payload)
// comes as JSON text in "json": parsing it is much cheaper than compiling a large value as a
// script literal. A large reply comes as an address in "url" instead, where the host holds its
// JSON text for one fetch, as lines (host/include/qep/host/answer_lines.hpp), and the text's
// length in "length": a worker (answerWorker.ts) fetches and parses the lines as they arrive and
// hands the value over in slices, so the page stays responsive while tens of megabytes arrive.
//
// Every page load is a page of its own: the bridge draws a random name for its page, says it to
// the host before any call, and sends it with every call; a reply names the page it is for, and
// the bridge takes only its own page's replies (the host drops the others already), so a call is
// never settled with the answer to a call of an earlier load that had the same number.
//
// Bounds on what is on its way at once:
// - one large answer is fetched at a time, and beside it one of under SMALL_ANSWER bytes; the
//   others wait at the host, which holds only text;
// - calls of a command that only reads (settings.readOnly) with equal arguments share one call:
//   those made together (before the page's running script is done) go as one call once it is
//   done, and those made while such a call is on its way go as one more call after it. The
//   answer is always read after every caller it goes to had asked, so a burst of reloads costs
//   one or two answers, not one per reload. A command with effects is never joined: each call
//   gets its own answer.
// - a large answer of such a call may refer to the items of the call's last large answer that
//   the page still holds, rather than carry them again (a run reloads 10,000 saved jobs to add
//   one). The rules of both sides stand in host/include/qep/host/answer_lines.hpp, "Reference
//   answers". Here: `readOnlyJoining` keeps weak references to that answer's lists with its token
//   and names it ("earlier") only while it holds every list, holding them until the answer is in;
//   `takePiece` fills the references with the very items held, or refuses the answer. The page's
//   types keep those answers read-only (src/records.ts).
//
// Replies are settled as their values are ready, as the host's commands finish in their own time;
// an event waits until every reply that came before it has been handed over, and whatever came
// after a waiting event waits behind it. Events go to every page; the listeners registered here
// for the event's name get them.
import type { KeptRun, Slice, WorkerPiece } from "./answerWorker";

export interface BridgeSettings {
  // Commands without effects: equal calls may share an answer read after the last of them asked.
  readOnly: readonly string[];
}

// A reply or event as the host hands it over.
export interface HostMessage {
  kind: "reply" | "event";
  page?: string;
  id?: number;
  ok?: boolean;
  json?: string;
  url?: string;
  // With "url": the length in bytes of the answer's text.
  length?: number;
  event?: string;
}

export interface HostEvent {
  event: string;
  id: number;
  payload: unknown;
}

export interface PageBridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  registerListener(event: string, fn: (event: HostEvent) => void): number;
  unregisterListener(id: number): void;
  receive(message: HostMessage): void;
}

// The window as the bridge uses it: the host's channel, and where the bridge is published.
export interface BridgeTarget {
  webkit?: { messageHandlers?: { qep?: { postMessage(text: string): unknown } } };
  __QEP_BRIDGE__?: PageBridge;
}

// Held messages are handed over for at most this long per task: half a frame at 60 Hz, so a pile
// of them that waited behind a large answer leaves the other half to the page's own drawing.
export const RELEASE_MS = 8;

// Large answers shorter than this (bytes of text) go in a lane of their own, one at a time beside
// the one longer answer being fetched: at launch the reviews (3 MB at a thousand) then reach the
// page while the saved jobs (50 MB at ten thousand) still move, rather than seconds after them,
// and the page holds at most this much more at once.
export const SMALL_ANSWER = 8 * 1024 * 1024;

// The rejection of a call whose answer cannot be read (cut short, empty, or not what the host
// sent). The page shows a text it is rejected with as it stands, so this is a sentence for the
// user, never the engine's own error.
export const ANSWER_UNREADABLE = "QEP could not read the answer to this request. Try again.";

// Bytes drawn for the page's name: enough that two loads never draw the same.
const PAGE_NAME_BYTES = 16;

interface Call {
  // `token` names a value that came as lines (the last part of the address it was fetched from).
  resolve(value: unknown, token?: string): void;
  reject(error: unknown): void;
  // The earlier answer this read-only call names to the host, held until the call is answered.
  earlier?: Earlier;
}

// An answer's lists by name: null for the value itself when it is a list, else the key of each
// list a record holds as a member (as answerWorker.ts names them).
export type Lists = Map<string | null, unknown[]>;

// A large answer that a call names by its token, and its lists, which the answer's references
// point into.
export interface Earlier {
  token: string;
  lists: Lists;
}

interface LargeReply {
  call: Call;
  ok: boolean;
  url: string;
  length: number;
}

// Large replies not fetched yet, in the order they came.
type Lane = LargeReply[];

export interface Load {
  value: unknown;
  // The lists of the earlier answer the call named.
  earlier?: Lists;
}

function settle(call: Call, ok: boolean | undefined, value: unknown, token?: string): void {
  if (ok) call.resolve(value, token);
  else call.reject(value);
}

// Throws the error of a listener or a message in a task of its own: the engine reports it, and the
// work after it goes on.
function rethrowLater(error: unknown): void {
  setTimeout(() => {
    throw error;
  });
}

// The arguments as one text, with every record's keys in order: equal arguments give equal texts.
function canonical(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonical).join(",")}]`;
  if (value !== null && typeof value === "object") {
    const record = value as Record<string, unknown>;
    const keys = Object.keys(record).sort();
    return `{${keys.map((key) => `${JSON.stringify(key)}:${canonical(record[key])}`).join(",")}}`;
  }
  return JSON.stringify(value) ?? "null";
}

// The name of this page load, said to the host before any call and sent with every call.
function pageName(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(PAGE_NAME_BYTES));
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

// Calls sent to the host and not answered yet, by number. Calls and listeners draw their numbers
// from one counter (`nextId`).
function hostCalls(page: string, post: (message: Record<string, unknown>) => void, nextId: () => number) {
  const pending = new Map<number, Call>();
  return {
    send(cmd: string, args: unknown, call: Call): void {
      const id = nextId();
      pending.set(id, call);
      try {
        post(call.earlier ? { page, id, cmd, args, earlier: call.earlier.token } : { page, id, cmd, args });
      } catch (error) {
        pending.delete(id);
        call.reject(String(error));
      }
    },
    // The call a reply answers, taken off the table; none for a reply of another page load (the
    // host drops those already, but one would settle the wrong call) or of no call.
    take(message: HostMessage): Call | undefined {
      if (message.page !== page || message.id === undefined) return undefined;
      const call = pending.get(message.id);
      if (call) pending.delete(message.id);
      return call;
    },
  };
}

// The callers of one joined read-only call: those of the call not sent yet, and those of the one
// after the call on its way.
interface JoinedLine {
  unsent: Call[] | null;
  after: Call[] | null;
}

// The lists of `value`.
export function listsOf(value: unknown): Lists {
  const lists: Lists = new Map();
  if (Array.isArray(value)) lists.set(null, value);
  else if (typeof value === "object" && value !== null) {
    for (const [name, member] of Object.entries(value)) if (Array.isArray(member)) lists.set(name, member);
  }
  return lists;
}

// Calls of a read-only command with equal arguments share one call (see the top of this file);
// any other call goes at once with its own answer.
function readOnlyJoining(readOnly: ReadonlySet<string>, send: (cmd: string, args: unknown, call: Call) => void) {
  const joined = new Map<string, JoinedLine>();
  // The last large answer of each line: its token and, weakly, its lists.
  const answered = new Map<string, { token: string; lists: Map<string | null, WeakRef<unknown[]>> }>();

  // The last large answer of a line, while the page still holds every one of its lists.
  function earlier(key: string): Earlier | undefined {
    const last = answered.get(key);
    if (!last) return undefined;
    const lists: Lists = new Map();
    for (const [name, list] of last.lists) {
      const held = list.deref();
      if (held === undefined) {
        answered.delete(key);
        return undefined;
      }
      lists.set(name, held);
    }
    return { token: last.token, lists };
  }

  // Sends one read-only call once the running script is done, for its callers so far; the callers
  // that come while it is on its way go in the one call after it.
  function sendJoined(key: string, cmd: string, args: unknown, line: JoinedLine): void {
    queueMicrotask(() => {
      const callers = line.unsent ?? [];
      line.unsent = null;
      const settleAll = (ok: boolean, value: unknown) => {
        for (const caller of callers) settle(caller, ok, value);
        if (line.after) {
          line.unsent = line.after;
          line.after = null;
          sendJoined(key, cmd, args, line);
        } else {
          joined.delete(key);
        }
      };
      const resolve = (value: unknown, token?: string) => {
        if (token === undefined) answered.delete(key);
        else {
          const lists = new Map([...listsOf(value)].map(([name, list]) => [name, new WeakRef(list)]));
          answered.set(key, { token, lists });
        }
        settleAll(true, value);
      };
      send(cmd, args, { resolve, reject: (error) => settleAll(false, error), earlier: earlier(key) });
    });
  }

  return function call(cmd: string, args: unknown, caller: Call): void {
    if (!readOnly.has(cmd)) {
      send(cmd, args, caller);
      return;
    }
    const key = `${cmd}\n${canonical(args)}`;
    const line = joined.get(key);
    if (!line) {
      const fresh = { unsent: [caller], after: null };
      joined.set(key, fresh);
      sendJoined(key, cmd, args, fresh);
    } else if (line.unsent) {
      line.unsent.push(caller);
    } else {
      (line.after ??= []).push(caller);
    }
  };
}

// The listeners registered for events, by number.
function eventListeners(nextId: () => number) {
  const listeners = new Map<number, { event: string; fn: (event: HostEvent) => void }>();
  return {
    register(event: string, fn: (event: HostEvent) => void): number {
      const id = nextId();
      listeners.set(id, { event, fn });
      return id;
    },
    unregister(id: number): void {
      listeners.delete(id);
    },
    dispatch(name: string, payload: unknown): void {
      listeners.forEach((listener, id) => {
        if (listener.event !== name) return;
        try {
          listener.fn({ event: name, id, payload });
        } catch (error) {
          // One failing listener must not keep the event from the others.
          rethrowLater(error);
        }
      });
    },
  };
}

// Puts one piece of a large answer in place (see answerWorker.ts for the order of pieces): a kept
// run as the very items of the earlier answer's list of that name. Throws where it cannot.
export function takePiece(load: Load, piece: { head: unknown } | Slice | KeptRun): void {
  if ("head" in piece) {
    load.value = piece.head;
    return;
  }
  const list = (piece.key === null ? load.value : (load.value as Record<string, unknown>)[piece.key]) as unknown[];
  if ("kept" in piece) {
    const [first, count] = piece.kept;
    const held = load.earlier?.get(piece.key);
    if (!held || first + count > held.length)
      throw new RangeError("The answer refers to items the page does not hold.");
    for (let at = first; at < first + count; at += 1) list.push(held[at]);
    return;
  }
  for (const item of piece.items) list.push(item);
}

// Fetches one large answer through a worker of its own, ended once the value is over: its heap
// (bytes, text and parsed value) goes with it. The worker's script becomes an address once.
function answerFetcher(workerSource: string): (url: string, earlier?: Lists) => Promise<unknown> {
  let workerAddress: string | null = null;
  return (url, earlier) =>
    new Promise((resolve, reject) => {
      workerAddress ??= URL.createObjectURL(new Blob([workerSource], { type: "text/javascript" }));
      const worker = new Worker(workerAddress);
      const load: Load = { value: undefined, earlier };
      const end = (read: boolean) => {
        worker.terminate();
        if (read) resolve(load.value);
        else reject(ANSWER_UNREADABLE);
      };
      worker.onmessage = (event: MessageEvent<WorkerPiece>) => {
        const piece = event.data;
        if ("error" in piece) end(false);
        else if ("done" in piece) end(true);
        else {
          try {
            takePiece(load, piece);
          } catch {
            end(false);
          }
        }
      };
      worker.onerror = (event) => {
        event.preventDefault();
        end(false);
      };
      // The worker runs from a blob: address, against which a relative address means nothing.
      worker.postMessage({ url: new URL(url, location.href).href });
    });
}

// The token of the answer at `url`: the last part of its address.
const tokenOf = (url: string) => url.slice(url.lastIndexOf("/") + 1);

// The large replies: one long answer fetched at a time, and beside it one under SMALL_ANSWER; the
// others wait in their lane in the order they came. `unsettled()` counts those not handed over
// yet; `settled` runs after each is.
function largeAnswerLanes(fetchValue: (url: string, earlier?: Lists) => Promise<unknown>, settled: () => void) {
  const big: Lane = [];
  const small: Lane = [];
  const fetching = new Set<Lane>();
  let unsettled = 0;

  // Starts the next large answer of each lane when none of that lane is being fetched.
  function fetchNext(): void {
    for (const lane of [big, small]) {
      if (fetching.has(lane)) continue;
      const reply = lane.shift();
      if (!reply) continue;
      fetching.add(lane);
      fetchValue(reply.url, reply.call.earlier?.lists)
        .then(
          (value) => settle(reply.call, reply.ok, value, tokenOf(reply.url)),
          // A caller must never be left waiting, not even on an answer that cannot be read.
          () => reply.call.reject(ANSWER_UNREADABLE),
        )
        .then(() => {
          fetching.delete(lane);
          unsettled -= 1;
          settled();
          fetchNext();
        });
    }
  }

  return {
    add(reply: LargeReply): void {
      unsettled += 1;
      (reply.length < SMALL_ANSWER ? small : big).push(reply);
      fetchNext();
    },
    unsettled: () => unsettled,
  };
}

// Messages from the host in the order they came: an event waits while a large reply before it is
// not handed over, and whatever came after a waiting message waits behind it. Held messages are
// handed over RELEASE_MS' worth per task.
function messageHold(handle: (message: HostMessage) => void, largeUnsettled: () => number) {
  const held: HostMessage[] = [];
  let releasing = false;

  const mustWait = (message: HostMessage) => message.kind === "event" && largeUnsettled() > 0;

  function handleNow(message: HostMessage): void {
    try {
      handle(message);
    } catch (error) {
      // A message that cannot be read must not hold back the ones after it.
      rethrowLater(error);
    }
  }

  // Hands over the held messages that may go now.
  function release(): void {
    if (releasing) return;
    const started = performance.now();
    while (held.length > 0 && !mustWait(held[0])) {
      if (performance.now() - started > RELEASE_MS) {
        releasing = true;
        setTimeout(() => {
          releasing = false;
          release();
        });
        return;
      }
      handleNow(held.shift()!);
    }
  }

  return {
    receive(message: HostMessage): void {
      if (held.length > 0 || mustWait(message)) held.push(message);
      else handleNow(message);
    },
    release,
  };
}

export function installPageBridge(target: BridgeTarget, settings: BridgeSettings, workerSource: string): void {
  if (target.__QEP_BRIDGE__) return;
  const channel = target.webkit?.messageHandlers?.qep;
  const page = pageName();
  let next = 1;
  const nextId = () => next++;

  function post(message: Record<string, unknown>): void {
    if (!channel) throw new TypeError("The QEP Desktop channel is unavailable.");
    channel.postMessage(JSON.stringify(message));
  }

  const calls = hostCalls(page, post, nextId);
  const call = readOnlyJoining(new Set(settings.readOnly), calls.send);
  const listeners = eventListeners(nextId);
  const large = largeAnswerLanes(answerFetcher(workerSource), () => hold.release());
  const hold = messageHold(handle, large.unsettled);

  function handle(message: HostMessage): void {
    if (message.kind === "reply") {
      const reply = calls.take(message);
      if (!reply) return;
      if (message.url !== undefined) {
        large.add({ call: reply, ok: message.ok === true, url: message.url, length: message.length ?? 0 });
        return;
      }
      let value: unknown;
      try {
        value = JSON.parse(message.json ?? "");
      } catch {
        reply.reject(ANSWER_UNREADABLE);
        return;
      }
      settle(reply, message.ok, value);
    } else if (message.kind === "event") {
      const payload: unknown = JSON.parse(message.json ?? "");
      listeners.dispatch(message.event ?? "", payload);
    }
  }

  function invoke(cmd: string, args?: unknown): Promise<unknown> {
    const given = args === undefined ? {} : args;
    return new Promise((resolve, reject) => call(cmd, given, { resolve, reject }));
  }

  try {
    // The host learns the new page before its first call, and forgets the calls of the last.
    post({ page, start: true });
  } catch {
    // Outside the desktop window there is no host: every call fails on its own.
  }

  Object.defineProperty(target, "__QEP_BRIDGE__", {
    value: Object.freeze({
      invoke,
      registerListener: listeners.register,
      unregisterListener: listeners.unregister,
      receive: hold.receive,
    }),
    writable: false,
    configurable: false,
  });
}
