// The page's client of the desktop host: the one module that talks to it, through the channel that
// the host's page bridge (bridge/pageBridge.ts) publishes on the window. Commands answer with their
// value or reject with the host's error value (for this program's commands always a plain text),
// which callers get unchanged. Command names, argument records and answers are typed by ./commands.
import type { ArgsParam, CommandName, CommandResult, CoreEvents, EventName, PLUGIN_COMMANDS } from "./commands";

export interface HostEvent<T> {
  event: string;
  id: number;
  payload: T;
}

// What the page sees of the host's page bridge.
interface HostChannel {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  registerListener(event: string, fn: (event: HostEvent<unknown>) => void): number;
  unregisterListener(id: number): void;
}

declare global {
  interface Window {
    __QEP_BRIDGE__?: HostChannel;
  }
}

export const BRIDGE_UNAVAILABLE = "QEP Desktop bridge is unavailable. Open this page in QEP Desktop.";

function hostChannel(): HostChannel | undefined {
  return typeof window === "undefined" ? undefined : window.__QEP_BRIDGE__;
}

function send(cmd: string, args: object): Promise<unknown> {
  const host = hostChannel();
  if (!host) return Promise.reject(BRIDGE_UNAVAILABLE);
  return host.invoke(cmd, args as Record<string, unknown>);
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
  const host = hostChannel();
  if (!host) throw BRIDGE_UNAVAILABLE;
  const callback = host.registerListener(event, handler as (event: HostEvent<unknown>) => void);
  let eventId: number;
  try {
    eventId = (await host.invoke("plugin:event|listen", { event, handler: callback })) as number;
  } catch (error) {
    host.unregisterListener(callback);
    throw error;
  }
  let ended = false;
  return async () => {
    if (ended) return;
    ended = true;
    host.unregisterListener(callback);
    await host.invoke("plugin:event|unlisten", { event, eventId });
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
