import { afterEach, describe, expect, it } from "vitest";
import { BRIDGE_UNAVAILABLE, failureText, invoke, listen, openExternalUrl } from "./host";
import { installFakeBridge, removeFakeBridge } from "./test/fakeBridge";

afterEach(() => removeFakeBridge());

describe("bridge module", () => {
  it("passes answers and error texts through unchanged", async () => {
    installFakeBridge((cmd) => {
      if (cmd === "saved_jobs") return { jobs: [] };
      throw "QEP could not read saved jobs. Restart QEP and try again.";
    });
    await expect(invoke("saved_jobs")).resolves.toEqual({ jobs: [] });
    await expect(invoke("job_scan_profiles")).rejects.toBe("QEP could not read saved jobs. Restart QEP and try again.");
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
