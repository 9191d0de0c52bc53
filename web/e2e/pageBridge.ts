// The scripts the desktop host adds to the page (its command bridge, then the plugins' page
// scripts), with the bridge's channel forwarded to a Playwright binding, and the script with
// which the host hands one reply or event to the bridge.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const hostScript = (path: string) => readFileSync(fileURLToPath(new URL(path, import.meta.url)), "utf8");
const PAGE_BRIDGE = hostScript("../../host/gtk/page_bridge.js");
const OPENER_CLICK = hostScript("../../host/plugins/opener_click.js");

// The page bridge posts to window.webkit.messageHandlers.qep in the desktop window; here that
// channel calls the binding `binding`.
export function hostPageScripts(binding: string): string {
  const channel = `window.webkit = { messageHandlers: { qep: { postMessage: (text) => window.${binding}(text) } } };`;
  return `${channel}\n${PAGE_BRIDGE}\n${OPENER_CLICK}`;
}

// The value travels as a string literal of its JSON text, U+2028 and U+2029 escaped, and the
// bridge parses it.
export function receiveScript(head: Record<string, unknown>, value: unknown): string {
  const literal = JSON.stringify(JSON.stringify(value ?? null))
    .replace(/\u2028/g, "\\u2028")
    .replace(/\u2029/g, "\\u2029");
  return `window.__QEP_BRIDGE__.receive(${JSON.stringify(head).slice(0, -1)},"json":${literal}});`;
}
