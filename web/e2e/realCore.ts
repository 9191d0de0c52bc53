// The desktop core itself behind the page: a qep-harness process (the program's entry path on the
// headless backend) over a temporary data folder, with every call of the page written to it as a
// JSON line and every event and answer it prints handed back to the page bridge.
import { type ChildProcessWithoutNullStreams, execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import type { Frame, Page } from "playwright-core";
import { harnessPath } from "./coreTable";
import { type BridgeMessage, hostPageScripts, receiveScript } from "./hostScripts";

// Nothing answers here: scan-service calls fail at once instead of reaching the network.
const CLOSED_SCAN_SERVICE = "http://127.0.0.1:9/";

// The default scan concurrency, whatever the calling shell has set.
function withoutConcurrency(env: NodeJS.ProcessEnv): NodeJS.ProcessEnv {
  const copy = { ...env };
  delete copy.QEP_SCAN_CONCURRENCY;
  return copy;
}

export interface Answered {
  cmd: string;
  ok: boolean;
  value: unknown;
}

type HarnessLine = { event: string; payload: unknown } | { id: number; ok: boolean; value?: unknown; error?: unknown };

export interface RealCoreOptions {
  // The scan service's address; by default one where nothing answers.
  scanService?: string;
  // A data folder filled by qep-fill-store (beside the harness) with this many saved jobs and
  // reviews of its selected profile, before the core starts.
  fill?: { jobs: number; reviews: number };
}

export class RealCore {
  readonly folder = mkdtempSync(join(tmpdir(), "qep-real-core-"));
  readonly dataDir = join(this.folder, "data");
  readonly answered: Answered[] = [];
  readonly stderr: string[] = [];
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly exited: Promise<number | null>;
  private readonly waiting = new Map<number, { cmd: string; frame: Frame; page: string; pageId: number }>();
  private nextId = 1;
  private page: Page | null = null;

  constructor({ scanService = CLOSED_SCAN_SERVICE, fill }: RealCoreOptions = {}) {
    const resources = join(this.folder, "resources");
    if (fill) {
      execFileSync(join(dirname(harnessPath()), "qep-fill-store"), [
        this.dataDir,
        String(fill.jobs),
        String(fill.reviews),
      ]);
    }
    this.child = spawn(harnessPath(), ["--data-dir", this.dataDir, "--resource-dir", resources], {
      cwd: this.folder,
      env: { ...withoutConcurrency(process.env), QEP_API_URL: scanService },
    });
    this.exited = new Promise((resolve) => this.child.on("exit", (code) => resolve(code)));
    createInterface({ input: this.child.stdout }).on("line", (line) => void this.deliver(line));
    createInterface({ input: this.child.stderr }).on("line", (line) => this.stderr.push(line));
  }

  async install(page: Page): Promise<void> {
    this.page = page;
    await page.exposeBinding("__qepRealCorePost", (source: { frame: Frame }, text: string) => {
      const message = JSON.parse(text) as BridgeMessage;
      if ("start" in message) return;
      const { page, id, cmd, args } = message;
      const ours = this.nextId++;
      this.waiting.set(ours, { cmd, frame: source.frame, page, pageId: id });
      this.child.stdin.write(`${JSON.stringify({ id: ours, cmd, args })}\n`);
    });
    await page.addInitScript({ content: hostPageScripts("__qepRealCorePost") });
  }

  // Ends the harness (end of input: it answers what is open, runs its exit hook and exits) and
  // removes the data folder; the exit status.
  async close(): Promise<number | null> {
    this.child.stdin.end();
    const code = await this.exited;
    rmSync(this.folder, { recursive: true, force: true });
    return code;
  }

  private async deliver(line: string): Promise<void> {
    const message = JSON.parse(line) as HarnessLine;
    try {
      if ("event" in message) {
        await this.page?.evaluate(receiveScript({ kind: "event", event: message.event }, message.payload));
        return;
      }
      const call = this.waiting.get(message.id);
      if (!call) return;
      this.waiting.delete(message.id);
      const value = message.ok ? message.value : message.error;
      this.answered.push({ cmd: call.cmd, ok: message.ok, value });
      await call.frame.evaluate(
        receiveScript({ kind: "reply", page: call.page, id: call.pageId, ok: message.ok }, value),
      );
    } catch {
      // The page went away before its answer.
    }
  }
}
