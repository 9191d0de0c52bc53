import type { HostEvent } from "../host";
import type { CoreEvents, EventName } from "../commands";

export type Handler = (cmd: string, args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  emit<E extends EventName>(event: E, payload: CoreEvents[E]): void;
}

// Installs a page bridge whose commands answer through `handler`: a returned value (or promise)
// resolves the call, a thrown value rejects it unchanged.
export function installFakeBridge(handler: Handler): FakeBridge {
  const calls: FakeBridge["calls"] = [];
  const callbacks = new Map<number, { event: string; fn: (event: HostEvent<unknown>) => void }>();
  const listeners = new Set<number>();
  let next = 1;
  const fake: FakeBridge = {
    calls,
    emit(event, payload) {
      for (const [id, listener] of callbacks) {
        if (listener.event === event) listener.fn({ event, id, payload });
      }
    },
  };
  window.__QEP_BRIDGE__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      if (cmd === "plugin:event|listen") {
        const eventId = next++;
        listeners.add(eventId);
        return Promise.resolve(eventId);
      }
      if (cmd === "plugin:event|unlisten") {
        listeners.delete(args.eventId as number);
        return Promise.resolve(null);
      }
      try {
        return Promise.resolve(handler(cmd, args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    registerListener(event, fn) {
      const id = next++;
      callbacks.set(id, { event, fn });
      return id;
    },
    unregisterListener(id) {
      callbacks.delete(id);
    },
  };
  return fake;
}

export function removeFakeBridge() {
  delete window.__QEP_BRIDGE__;
}
