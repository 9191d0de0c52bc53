// A stand-in for the desktop core behind the page: it installs the same page bridge script the
// desktop host injects, answers every command of the core's table from fixtures, and refuses
// (and records) any call whose name or argument keys the table does not know.
import type { Frame, Page } from "playwright-core";
import { PLUGIN_COMMANDS, jobBoardHosts, refusal } from "./commandTable";
import { DEFAULT_ANSWERS } from "./fixtures";
import { hostPageScripts, receiveLiteral, receiveScript } from "./pageBridge";

// Fetches answer texts in a worker of the page from the moment the page starts, as a core holds
// its answer before it is asked; `window.__qepFakeCoreText(n)` hands text n to the page then. The
// worker reads the bytes and decodes them (chromium's text() of a response took three times as
// long, and decoding on the page's thread longer still); the page's thread only takes the
// decoded text over, one copy that stands for the host handing the text to the page.
const textFetcher = (paths: string[]) => `window.__qepFakeCoreText = (() => {
  const worker = new Worker(URL.createObjectURL(new Blob([
    "const texts = " + ${JSON.stringify(JSON.stringify(paths))} + ".map((path) => fetch(" + JSON.stringify(location.origin) + " + path)" +
      ".then((response) => response.arrayBuffer()).then((bytes) => new TextDecoder().decode(bytes)));" +
      "onmessage = ({ data }) => texts[data.text].then((text) => postMessage({ id: data.id, text }));",
  ], { type: "text/javascript" })));
  const waiting = new Map();
  let next = 1;
  worker.onmessage = ({ data }) => { waiting.get(data.id)(data.text); waiting.delete(data.id); };
  return (text) => new Promise((resolve) => {
    const id = next++;
    waiting.set(id, resolve);
    worker.postMessage({ id, text });
  });
})();`;

export type Answer = (args: Record<string, unknown>) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

// Decides like the host: the parsed address's serialisation must start with "https://" + a job
// board host + "/".
export function openUrlAllowed(url: string): boolean {
  let href: string;
  try {
    href = new URL(url).href;
  } catch {
    return false;
  }
  return jobBoardHosts().some((host) => href.startsWith(`https://${host}/`));
}

export class FakeCore {
  readonly calls: Call[] = [];
  readonly refused: string[] = [];
  readonly opened: string[] = [];
  // Commands whose answer the page has been handed, in the order the replies went out.
  readonly replied: string[] = [];
  private readonly answers = new Map<string, Answer>();
  private readonly served = new Map<string, number>();
  private readonly paths: string[] = [];
  private page: Page | null = null;
  private nextEventId = 1;

  constructor() {
    for (const [cmd, value] of Object.entries(DEFAULT_ANSWERS)) {
      this.answers.set(cmd, () => structuredClone(value));
    }
  }

  // Replaces the answer of one command. The function may return a promise; a thrown (or
  // rejected) value is the command's error, sent to the page unchanged.
  answer(cmd: string, fn: Answer): this {
    if (!this.answers.has(cmd)) throw new Error(`${cmd} is not a core command`);
    this.answers.set(cmd, fn);
    return this;
  }

  // Answers one command with the JSON text that the page's own server serves at `path` (call
  // this before install). The page bridge gets the text as a string, as from the host; the host
  // writes it into its reply script as a string literal, which the engine of the desktop window
  // reads quickly but chromium compiles for seconds at tens of megabytes, so here a worker of the
  // page fetches it instead.
  answerServed(cmd: string, path: string): this {
    if (!this.answers.has(cmd)) throw new Error(`${cmd} is not a core command`);
    if (this.page) throw new Error("served answers must be set before install");
    this.served.set(cmd, this.paths.push(path) - 1);
    return this;
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  async install(page: Page): Promise<void> {
    this.page = page;
    await page.exposeBinding("__qepFakeCorePost", (source: { frame: Frame }, text: string) => {
      void this.serve(source, text);
    });
    await page.addInitScript({ content: hostPageScripts("__qepFakeCorePost") });
    if (this.paths.length > 0) await page.addInitScript({ content: textFetcher(this.paths) });
  }

  // Sends an event to the page, as the host's event queue would.
  async emit(event: string, payload: unknown): Promise<void> {
    if (!this.page) throw new Error("fake core is not installed");
    await this.page.evaluate(receiveScript({ kind: "event", event }, payload));
  }

  private async serve(source: { frame: Frame }, text: string): Promise<void> {
    const { id, cmd, args } = JSON.parse(text) as { id: number; cmd: string; args: Record<string, unknown> };
    this.calls.push({ cmd, args });
    let ok: boolean;
    let value: unknown;
    const refused = refusal(cmd, args);
    const served = this.served.get(cmd);
    if (refused === null && served !== undefined) {
      const receive = receiveLiteral({ kind: "reply", id, ok: true }, "text").slice(0, -1);
      await this.reply(source, cmd, `window.__qepFakeCoreText(${served}).then((text) => ${receive})`);
      return;
    }
    if (refused !== null) {
      this.refused.push(refused);
      [ok, value] = [false, refused];
    } else {
      try {
        [ok, value] = [true, await this.run(cmd, args)];
      } catch (error) {
        [ok, value] = [false, error];
      }
    }
    await this.reply(source, cmd, receiveScript({ kind: "reply", id, ok }, value));
  }

  private async reply(source: { frame: Frame }, cmd: string, script: string): Promise<void> {
    try {
      await source.frame.evaluate(script);
      this.replied.push(cmd);
    } catch {
      // The page went away before its answer.
    }
  }

  private async run(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    if (cmd in PLUGIN_COMMANDS) {
      if (cmd === "plugin:event|listen") return this.nextEventId++;
      if (cmd === "plugin:event|unlisten") return null;
      const url = String(args.url);
      if (!openUrlAllowed(url)) throw `Not allowed to open url ${url}`;
      this.opened.push(url);
      return null;
    }
    return await this.answers.get(cmd)!(args);
  }
}

