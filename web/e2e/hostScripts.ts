// The scripts the desktop host adds to the page (its command bridge, then the plugins' page
// scripts), with the bridge's channel forwarded to a Playwright binding, and the scripts with
// which the host hands one reply or event to the bridge. The lines of a large answer are made in
// ../bridge/testLines.ts.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { buildPageBridge } from "../bridge/build.mjs";
import { readCoreTable } from "./coreTable";

const hostScript = (path: string) => readFileSync(fileURLToPath(new URL(path, import.meta.url)), "utf8");
const OPENER_CLICK = hostScript("../../host/plugins/opener_click.js");

let bridge: string | undefined;
let readOnly: readonly string[] | undefined;

// The core's read-only commands, as the host passes them to the bridge.
export function coreReadOnly(): readonly string[] {
  readOnly ??= readCoreTable().readOnly;
  return readOnly;
}

// The page bridge installed as the host installs it, with the host's settings or others.
export function pageBridgeScript(settings: { readOnly: readonly string[] } = { readOnly: coreReadOnly() }): string {
  bridge ??= buildPageBridge();
  return `(${bridge})(window, ${JSON.stringify(settings)});`;
}

// The page bridge posts to window.webkit.messageHandlers.qep in the desktop window; here that
// channel calls the binding `binding`.
export function hostPageScripts(binding: string, bridgeScript = pageBridgeScript()): string {
  const channel = `window.webkit = { messageHandlers: { qep: { postMessage: (text) => window.${binding}(text) } } };`;
  return `${channel}\n${bridgeScript}\n${OPENER_CLICK}`;
}

// A JSON text as the host writes it into its script: a string literal, U+2028 and U+2029 escaped.
export function jsonLiteral(json: string): string {
  return JSON.stringify(json)
    .replace(/\u2028/g, "\\u2028")
    .replace(/\u2029/g, "\\u2029");
}

export interface ReplyHead {
  kind: "reply";
  page: string;
  id: number;
  ok: boolean;
}

// The script the host evaluates to hand one message to the page bridge: the value travels as a
// string literal of its JSON text, and the bridge parses it.
export function receiveScript(head: ReplyHead | { kind: "event"; event: string }, value: unknown): string {
  const literal = jsonLiteral(JSON.stringify(value ?? null));
  return `window.__QEP_BRIDGE__.receive(${JSON.stringify(head).slice(0, -1)},"json":${literal}});`;
}

// The script with which the host hands over a large reply: the address where it holds the text,
// and the text's length.
export function receiveAddress(head: ReplyHead & { url: string; length: number }): string {
  return `window.__QEP_BRIDGE__.receive(${JSON.stringify(head)});`;
}

// One message of the page bridge: a page load's start, or a call.
export type BridgeMessage =
  { page: string; start: true } | { page: string; id: number; cmd: string; args: Record<string, unknown> };
