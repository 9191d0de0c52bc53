// The one module that talks to the desktop host. Commands answer with their value or reject with
// the host's error value (for this program's commands always a plain text), which callers get
// unchanged. Command names, argument records and answers are typed by ./commands.
import type { ArgsParam, CommandName, CommandResult, CoreEvents, EventName, PLUGIN_COMMANDS } from "./commands";

export interface HostEvent<T> {
  event: string;
  id: number;
  payload: T;
}

interface PageBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  registerListener(event: string, fn: (event: HostEvent<unknown>) => void): number;
  unregisterListener(id: number): void;
}

declare global {
  interface Window {
    __QEP_BRIDGE__?: PageBridge;
  }
}

export const BRIDGE_UNAVAILABLE = "QEP Desktop bridge is unavailable. Open this page in QEP Desktop.";

function pageBridge(): PageBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__QEP_BRIDGE__;
}

function send(cmd: string, args: object): Promise<unknown> {
  const bridge = pageBridge();
  if (!bridge) return Promise.reject(BRIDGE_UNAVAILABLE);
  return bridge.invoke(cmd, args as Record<string, unknown>);
}

// Invokes one of the core's commands.
export function invoke<C extends CommandName>(cmd: C, ...args: ArgsParam<C>): Promise<CommandResult<C>> {
  return send(cmd, args[0] ?? {}) as Promise<CommandResult<C>>;
}

function invokePlugin(cmd: keyof typeof PLUGIN_COMMANDS, args: Record<string, unknown>): Promise<unknown> {
  return send(cmd, args);
}

export type Unlisten = () => Promise<void>;

// Subscribes to one of the core's events; the returned function ends the subscription.
export async function listen<E extends EventName>(
  event: E,
  handler: (event: HostEvent<CoreEvents[E]>) => void,
): Promise<Unlisten> {
  const bridge = pageBridge();
  if (!bridge) throw BRIDGE_UNAVAILABLE;
  const callback = bridge.registerListener(event, handler as (event: HostEvent<unknown>) => void);
  let eventId: number;
  try {
    eventId = await bridge.invoke("plugin:event|listen", { event, handler: callback }) as number;
  } catch (error) {
    bridge.unregisterListener(callback);
    throw error;
  }
  let ended = false;
  return async () => {
    if (ended) return;
    ended = true;
    bridge.unregisterListener(callback);
    await bridge.invoke("plugin:event|unlisten", { event, eventId });
  };
}

// Opens an address in the user's default browser; the host allows only the job board's pages.
export function openExternalUrl(url: string): Promise<void> {
  return invokePlugin("plugin:opener|open_url", { url }).then(() => undefined);
}

// The text of a failure: an error object's message, else the value itself as text.
export function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return String(failure);
}
