import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { BRIDGE_UNAVAILABLE, failureText, invoke, listen, openExternalUrl } from "./bridge";
import { installFakeBridge, removeFakeBridge } from "./test/fakeBridge";

const pageBridgeSource = readFileSync(join(__dirname, "../../host/gtk/page_bridge.js"), "utf8");

// The page bridge as the host script defines it: the page's side plus the host's way in.
type HostBridge = NonNullable<Window["__QEP_BRIDGE__"]> & { receive(record: Record<string, unknown>): void };

afterEach(() => removeFakeBridge());

describe("bridge module", () => {
  it("passes answers and error texts through unchanged", async () => {
    installFakeBridge((cmd) => {
      if (cmd === "saved_jobs") return { jobs: [] };
      throw "QEP could not read saved jobs. Restart QEP and try again.";
    });
    await expect(invoke("saved_jobs")).resolves.toEqual({ jobs: [] });
    await expect(invoke("job_scan_profiles")).rejects.toBe(
      "QEP could not read saved jobs. Restart QEP and try again.",
    );
  });

  it("refuses every call outside the desktop host", async () => {
    await expect(invoke("app_info")).rejects.toBe(BRIDGE_UNAVAILABLE);
  });

  it("subscribes through the event plugin and ends the subscription once", async () => {
    const fake = installFakeBridge(() => null);
    const seen: unknown[] = [];
    const handled = (url: string) => ({ url, outcome: null, error: null, diagnostics: null });
    const unlisten = await listen("seek-collection-progress", (event) => seen.push(event.payload));
    fake.emit("seek-collection-progress", handled("a"));
    fake.emit("scan-pipeline-progress", { queued: 1, running: 0, reserved: 0, completed: 0, reused: 0, failed: 0 });
    await unlisten();
    await unlisten();
    fake.emit("seek-collection-progress", handled("c"));
    expect(seen).toEqual([handled("a")]);
    const listenCall = fake.calls.find((call) => call.cmd === "plugin:event|listen");
    expect(listenCall?.args.event).toBe("seek-collection-progress");
    expect(fake.calls.filter((call) => call.cmd === "plugin:event|unlisten")).toHaveLength(1);
  });

  it("opens addresses through the opener plugin with only the url", async () => {
    const fake = installFakeBridge(() => null);
    await openExternalUrl("https://www.seek.com.au/job/123");
    expect(fake.calls).toEqual([{ cmd: "plugin:opener|open_url", args: { url: "https://www.seek.com.au/job/123" } }]);
  });

  it("describes failures by message or as text", () => {
    expect(failureText(new Error("boom"))).toBe("boom");
    expect(failureText("plain")).toBe("plain");
    expect(failureText(42)).toBe("42");
  });
});

describe("page bridge script", () => {
  it("posts one JSON message per call and settles calls and events from host records", async () => {
    const posted: string[] = [];
    const win = window as unknown as { webkit?: unknown };
    win.webkit = { messageHandlers: { qep: { postMessage: (text: string) => posted.push(text) } } };
    // The script defines a non-configurable global, so run it in a fresh scope object.
    const scope = { webkit: win.webkit } as Record<string, unknown> & { __QEP_BRIDGE__?: HostBridge };
    new Function("window", pageBridgeSource)(scope);
    delete win.webkit;
    const bridge = scope.__QEP_BRIDGE__!;

    const ok = bridge.invoke("app_info", {});
    const bad = bridge.invoke("nope", { a: 1 });
    expect(posted.map((text) => JSON.parse(text))).toEqual([
      { id: 1, cmd: "app_info", args: {} },
      { id: 2, cmd: "nope", args: { a: 1 } },
    ]);
    // Values, errors and payloads come as JSON text.
    bridge.receive({ kind: "reply", id: 2, ok: false, json: '"Command nope not found"' });
    bridge.receive({ kind: "reply", id: 1, ok: true, json: '{"name":"QEP Desktop","version":"0.1.0"}' });
    await expect(ok).resolves.toEqual({ name: "QEP Desktop", version: "0.1.0" });
    await expect(bad).rejects.toBe("Command nope not found");
    // A broken answer still settles its call.
    const broken = bridge.invoke("app_info", {});
    bridge.receive({ kind: "reply", id: 3, ok: true, json: '{"name":' });
    await expect(broken).rejects.toMatch(/SyntaxError/);

    const handler = vi.fn();
    const other = vi.fn();
    const callback = bridge.registerListener("e", handler);
    bridge.registerListener("f", other);
    bridge.receive({ kind: "event", event: "e", json: '{"x":1}' });
    bridge.unregisterListener(callback);
    bridge.receive({ kind: "event", event: "e", json: '{"x":2}' });
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler).toHaveBeenCalledWith({ event: "e", id: callback, payload: { x: 1 } });
    expect(other).not.toHaveBeenCalled();
  });
});
