// A stand-in for the desktop core behind the page: it installs the same page bridge script the
// desktop host injects, answers every command of the core's table from fixtures, and refuses
// (and records) any call whose name or argument keys the table does not know.
import type { Frame, Page } from "playwright-core";
import { PLUGIN_COMMANDS, jobBoardHosts, refusal } from "./commandTable";
import { DEFAULT_ANSWERS } from "./fixtures";
import { type BridgeMessage, hostPageScripts, pageBridgeScript, receiveAddress, receiveScript } from "./hostScripts";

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
  private readonly served = new Map<string, { path: string; length: number }>();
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

  // Answers one command with the address `path`, where its JSON text of `length` bytes is served
  // as lines (heldAnswer), as the host answers with a large text: the page bridge fetches and
  // parses it in a worker.
  answerServed(cmd: string, path: string, length: number): this {
    if (!this.answers.has(cmd)) throw new Error(`${cmd} is not a core command`);
    this.served.set(cmd, { path, length });
    return this;
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  // `readOnly` replaces the core's read-only commands in the bridge's settings.
  async install(page: Page, readOnly?: readonly string[]): Promise<void> {
    this.page = page;
    await page.exposeBinding("__qepFakeCorePost", (source: { frame: Frame }, text: string) => {
      void this.serve(source, text);
    });
    const bridge = readOnly === undefined ? pageBridgeScript() : pageBridgeScript({ readOnly });
    await page.addInitScript({ content: hostPageScripts("__qepFakeCorePost", bridge) });
  }

  // Sends an event to the page, as the host's event queue would.
  async emit(event: string, payload: unknown): Promise<void> {
    if (!this.page) throw new Error("fake core is not installed");
    await this.page.evaluate(receiveScript({ kind: "event", event }, payload));
  }

  private async serve(source: { frame: Frame }, text: string): Promise<void> {
    const message = JSON.parse(text) as BridgeMessage;
    if ("start" in message) return;
    const { page, id, cmd, args } = message;
    this.calls.push({ cmd, args });
    let ok: boolean;
    let value: unknown;
    const refused = refusal(cmd, args);
    const served = this.served.get(cmd);
    if (refused === null && served !== undefined) {
      await this.reply(
        source,
        cmd,
        receiveAddress({ kind: "reply", page, id, ok: true, url: served.path, length: served.length }),
      );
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
    await this.reply(source, cmd, receiveScript({ kind: "reply", page, id, ok }, value));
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
