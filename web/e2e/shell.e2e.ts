import { describe, expect, it } from "vitest";
import { CORE_COMMANDS } from "./commandTable";
import { openUrlAllowed } from "./fakeCore";
import { DEFAULT_ANSWERS } from "./fixtures";
import { ANSWER_UNREADABLE } from "../bridge/pageBridge";
import { heldAnswer } from "../bridge/testLines";
import { browser, core, page, server, useCoreSession } from "./session";

useCoreSession();

const indicator = () => page.locator(".api-server-status");
const tooltip = () =>
  page.evaluate(() => {
    const tip = document.querySelector(".api-server-status")!.closest<HTMLElement>("[data-tip]")!;
    return { text: tip.dataset.tip, shown: getComputedStyle(tip, "::before").opacity === "1" };
  });
// Where the indicator's tooltip bubble (the wrapper's ::before) lies in the window.
const tooltipBox = () =>
  page.evaluate(() => {
    const tip = document.querySelector(".api-server-status")!.closest<HTMLElement>("[data-tip]")!;
    const style = getComputedStyle(tip, "::before");
    const move = new DOMMatrix(style.transform === "none" ? undefined : style.transform);
    const anchor = tip.getBoundingClientRect();
    const left = anchor.left + parseFloat(style.left) + move.e;
    const top = anchor.top + parseFloat(style.top) + move.f;
    const width = parseFloat(style.width);
    const height = parseFloat(style.height);
    return {
      box: { left, top, right: left + width, bottom: top + height },
      indicatorBottom: document.querySelector(".api-server-status")!.getBoundingClientRect().bottom,
      lines: Math.round(
        (height - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom)) / parseFloat(style.lineHeight),
      ),
    };
  });
const shownPages = () =>
  page.evaluate(() =>
    ["workspace-search", "workspace-profiles", "workspace-settings"].filter(
      (id) =>
        !(document.getElementById(id) as HTMLElement).hidden && document.getElementById(id)!.offsetParent !== null,
    ),
  );
const currentEntries = () =>
  page.locator('nav[aria-label="Workspace navigation"] [aria-current="page"]').allTextContents();

describe("shell", () => {
  it("renders the header and sidebar and moves between pages", async () => {
    // No profile is selected, so the profile check stays open.
    core.answer("job_scan_profiles", () => ({ profiles: [], selectedId: null }));
    await page.goto(server.url);
    expect(await page.title()).toBe("QEP Desktop");
    await expect.poll(() => page.getByRole("heading", { level: 1 }).textContent()).toBe("QEP");
    expect(await page.getByLabel("Alpha version").textContent()).toBe("ALPHA");
    expect(await currentEntries()).toEqual(["Job search"]);
    expect(await shownPages()).toEqual(["workspace-search"]);
    expect(await page.locator(".to-check-card").textContent()).toBe("To check (1)Add Profile");

    const nav = page.getByRole("navigation", { name: "Workspace navigation" });
    await nav.getByRole("button", { name: "CV & Profile" }).click();
    expect(await currentEntries()).toEqual(["CV & Profile"]);
    expect(await shownPages()).toEqual(["workspace-profiles"]);

    await nav.getByRole("button", { name: "Settings" }).click();
    expect(await shownPages()).toEqual(["workspace-settings"]);
    await page.locator("#workspace-settings").getByRole("button", { name: "Saved jobs" }).click();
    expect(await currentEntries()).toEqual(["Settings"]);
    expect(await shownPages()).toEqual(["workspace-search"]);
    await page.getByRole("button", { name: "Back to Settings" }).click();
    expect(await shownPages()).toEqual(["workspace-settings"]);

    await nav.getByRole("button", { name: "Job search" }).click();
    expect(await currentEntries()).toEqual(["Job search"]);
    expect(await shownPages()).toEqual(["workspace-search"]);

    // The theme reaches the shell: dark background and the sidebar's 224 px column.
    const look = await page.evaluate(() => ({
      background: getComputedStyle(document.querySelector(".app-shell")!).backgroundColor,
      sidebar: document.querySelector(".management-sidebar")!.getBoundingClientRect().width,
    }));
    expect(look).toEqual({ background: "rgb(29, 30, 44)", sidebar: 224 });
  });

  it("shows the health indicator's states and checks again 30 seconds after each answer", async () => {
    await page.clock.install({ time: new Date("2026-01-01T00:00:00Z") });
    const answers: ((value: unknown) => void)[] = [];
    core.answer("api_server_health", () => new Promise((resolve) => answers.push(resolve)));
    await page.goto(server.url);
    await page.clock.pauseAt(new Date("2026-01-01T00:01:00Z"));

    await expect
      .poll(() => indicator().getAttribute("aria-label"))
      .toBe("Checking API server connection via /healthz…");
    expect(await indicator().getAttribute("data-state")).toBe("checking");
    answers.shift()!({ reachable: true, url: "http://127.0.0.1:9/healthz", message: "ok" });
    await expect.poll(() => indicator().getAttribute("aria-label")).toBe("API server connected");
    expect(await indicator().getAttribute("data-state")).toBe("online");

    await page.clock.runFor(29_000);
    expect(core.callsOf("api_server_health")).toHaveLength(1);
    await page.clock.runFor(1_000);
    await expect.poll(() => core.callsOf("api_server_health").length).toBe(2);
    answers.shift()!({ reachable: false, url: "http://127.0.0.1:9/healthz", message: "Connection refused." });
    await expect
      .poll(() => indicator().getAttribute("aria-label"))
      .toBe("API server unavailable — http://127.0.0.1:9/healthz. Connection refused. Retrying every 30 seconds.");
    expect(await indicator().getAttribute("data-state")).toBe("offline");
    // Offline the dot pulses, unless the user prefers reduced motion.
    const pulse = () =>
      indicator()
        .locator(".tw\\:status")
        .evaluate((dot) => getComputedStyle(dot).animationName);
    expect(await pulse()).toBe("qep-pulse");
    await page.emulateMedia({ reducedMotion: "reduce" });
    expect(await pulse()).toBe("none");
    await page.emulateMedia({ reducedMotion: "no-preference" });

    core.answer("api_server_health", () => {
      throw "QEP_API_URL must be an absolute HTTPS or loopback HTTP URL.";
    });
    await page.clock.runFor(30_000);
    await expect
      .poll(() => indicator().getAttribute("aria-label"))
      .toBe(
        "API connection status unavailable. Desktop health check unavailable: QEP_API_URL must be an absolute HTTPS or loopback HTTP URL.. Restart QEP Desktop to load native changes. Retrying every 30 seconds.",
      );
    // The indicator is the first tab stop, and keyboard focus shows its tooltip with the same text.
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("role"))).toBe("img");
    await expect.poll(tooltip).toEqual({ text: await indicator().getAttribute("aria-label"), shown: true });
    // The long message wraps onto several lines and still lies wholly inside the window, below
    // the indicator; also in a narrow window.
    for (const viewport of [
      { width: 1280, height: 900 },
      { width: 360, height: 640 },
    ]) {
      await page.setViewportSize(viewport);
      const { box, indicatorBottom, lines } = await tooltipBox();
      expect(lines, JSON.stringify(viewport)).toBeGreaterThan(2);
      expect(box.top).toBeGreaterThanOrEqual(indicatorBottom);
      expect(box.left).toBeGreaterThanOrEqual(0);
      expect(box.right).toBeLessThanOrEqual(viewport.width);
      expect(box.bottom).toBeLessThanOrEqual(viewport.height);
    }
  });
});

describe("fake core", () => {
  it("refuses names and argument keys outside the table and opens only job-board pages", async () => {
    await page.goto(server.url);
    const outcome = await page.evaluate(async () => {
      const bridge = (window as unknown as { __QEP_BRIDGE__: { invoke(c: string, a: unknown): Promise<unknown> } })
        .__QEP_BRIDGE__;
      const settle = (p: Promise<unknown>) =>
        p.then(
          (v) => ({ ok: v }),
          (e) => ({ error: e }),
        );
      return {
        info: await settle(bridge.invoke("app_info", {})),
        unknown: await settle(bridge.invoke("App_info", {})),
        extra: await settle(bridge.invoke("saved_jobs", { limit: 1 })),
        missing: await settle(bridge.invoke("scan_saved_job", {})),
        allowed: await settle(bridge.invoke("plugin:opener|open_url", { url: "https://www.seek.com.au/job/123" })),
        denied: await settle(bridge.invoke("plugin:opener|open_url", { url: "http://www.seek.com.au/job/123" })),
      };
    });
    expect(outcome).toEqual({
      info: { ok: { name: "QEP Desktop", version: "0.1.0" } },
      unknown: { error: "Command App_info not found" },
      extra: { error: "command saved_jobs has no argument limit" },
      missing: {
        error:
          "invalid args `credential` for command `scan_saved_job`: command scan_saved_job missing required key credential",
      },
      allowed: { ok: null },
      denied: { error: "Not allowed to open url http://www.seek.com.au/job/123" },
    });
    expect(core.opened).toEqual(["https://www.seek.com.au/job/123"]);

    // The opener's click script: a new-window link opens through the plugin, not in the page.
    await page.evaluate(() => {
      const link = document.createElement("a");
      link.href = "https://au.seek.com/job/456";
      link.target = "_blank";
      link.id = "ad-link";
      link.textContent = "ad";
      document.body.append(link);
    });
    await page.click("#ad-link");
    await expect.poll(() => core.opened).toEqual(["https://www.seek.com.au/job/123", "https://au.seek.com/job/456"]);
    expect(page.url()).toBe(server.url);
    expect(browser.contexts()[0].pages()).toHaveLength(1);

    expect(Object.keys(CORE_COMMANDS)).toHaveLength(34);
    expect(Object.keys(DEFAULT_ANSWERS).sort()).toEqual(Object.keys(CORE_COMMANDS).sort());
    // The same decision as the host's: on the parsed address, so case and a missing path do not matter.
    for (const [url, allowed] of [
      ["https://au.seek.com/job/1", true],
      ["HTTPS://WWW.SEEK.COM.AU", true],
      ["https://www.seek.com.au.example.com/job/1", false],
      ["https://user@www.seek.com.au/job/1", false],
      ["tel:123", false],
    ] as const) {
      expect(openUrlAllowed(url), url).toBe(allowed);
    }
    core.refused.length = 0;
  });
});

describe("page bridge", () => {
  it("takes a large answer from its address, the same value, with later events held behind it", async () => {
    const jobs = Array.from({ length: 250 }, (_, n) => ({
      id: n,
      title: `Job ${n}`,
      description: `“Café” — 🚀 "quoted" \\ line\n\n`.repeat(12 + (n % 3)) + n,
      notes: ["x".repeat(300 + n), "short", { deeper: "é".repeat(256) }],
      salary: n % 2 ? null : -0.5,
    }));
    // A key named __proto__ stays an own key of the record, as JSON.parse makes it.
    const text = JSON.stringify({ jobs, total: 250 }).replace('{"id":7,', '{"__proto__":{"polluted":true},"id":7,');
    let asked!: () => void;
    const requested = new Promise<void>((done) => (asked = done));
    let release!: () => void;
    const released = new Promise<void>((done) => (release = done));
    await page.route("**/answers/jobs.json", async (route) => {
      asked();
      await released;
      await route.fulfill({ status: 200, contentType: "application/octet-stream", body: heldAnswer(text).body });
    });
    await page.route("**/answers/missing.json", (route) => route.fulfill({ status: 404, body: "" }));
    core
      .answerServed("saved_jobs", "/answers/jobs.json", heldAnswer(text).length)
      .answerServed("local_storage_usage", "/answers/jobs.json", heldAnswer(text).length)
      .answerServed("job_scan_profiles", "/answers/missing.json", 0);
    await page.goto(server.url);
    await page.evaluate(() => {
      const bridge = (window as unknown as { __QEP_BRIDGE__: QepBridge }).__QEP_BRIDGE__;
      const log: unknown[] = [];
      (window as unknown as { __log: unknown[] }).__log = log;
      bridge.registerListener("qep-test", (event) => log.push(["event", event.payload]));
      // Another command than the page's own saved jobs: an equal saved_jobs call would wait for
      // the page's and share the one after it.
      (window as unknown as { __jobs: Promise<void> }).__jobs = bridge
        .invoke("local_storage_usage", {})
        .then((value) => {
          const seven = (value as { jobs: object[] }).jobs[7];
          log.push(["reply", JSON.stringify(value), Object.getPrototypeOf(seven) === Object.prototype]);
        });
    });
    await requested;
    // While the large answers are on their way (one fetched at a time), other replies go on; an
    // event waits behind them.
    await page.evaluate(async () => {
      const bridge = (window as unknown as { __QEP_BRIDGE__: QepBridge }).__QEP_BRIDGE__;
      const log = (window as unknown as { __log: unknown[] }).__log;
      log.push(["other reply", await bridge.invoke("app_info", {})]);
    });
    await core.emit("qep-test", 1);
    release();
    // The event waits for every fetch that was on its way, the page's own saved jobs among them.
    const log = () => page.evaluate(() => (window as unknown as { __log: unknown[] }).__log);
    await expect.poll(async () => (await log()).length).toBe(3);
    expect(await log()).toEqual([
      ["other reply", DEFAULT_ANSWERS.app_info],
      ["reply", text, true],
      ["event", 1],
    ]);

    const missing = await page.evaluate(() =>
      (window as unknown as { __QEP_BRIDGE__: QepBridge }).__QEP_BRIDGE__.invoke("job_scan_profiles", {}).then(
        () => "answered",
        (error: unknown) => error,
      ),
    );
    expect(missing).toBe(ANSWER_UNREADABLE);
  });

  it("hands over values of every shape from their address as they went out", async () => {
    for (const [name, text] of Object.entries(SHAPES)) {
      await page.route(`**/answers/${name}.json`, (route) =>
        route.fulfill({ status: 200, contentType: "application/octet-stream", body: heldAnswer(text).body }),
      );
    }
    await page.goto(server.url);
    for (const [name, text] of Object.entries(SHAPES)) {
      core.answerServed("local_storage_usage", `/answers/${name}.json`, heldAnswer(text).length);
      const seen = await page.evaluate(async () => {
        const bridge = (window as unknown as { __QEP_BRIDGE__: QepBridge }).__QEP_BRIDGE__;
        const value = await bridge.invoke("local_storage_usage", {});
        // Keys named __proto__ stay own keys, and no record's prototype changed.
        const prototypes = JSON.stringify(value, function (this: unknown, _key, inner: unknown) {
          if (
            inner !== null &&
            typeof inner === "object" &&
            !Array.isArray(inner) &&
            Object.getPrototypeOf(inner) !== Object.prototype
          ) {
            throw new Error("a record's prototype changed");
          }
          return inner;
        });
        return { text: JSON.stringify(value), checked: prototypes.length > 0, polluted: "polluted" in {} };
      });
      expect(seen, name).toEqual({ text, checked: true, polluted: false });
    }
  });
});

// Values of every shape, as JSON texts: each comes back from its address as it went out. The
// worker sends long lists (more than 100 items) in slices and long strings (256 characters or
// more) cut out and joined: each shape crosses those lines.
const many = <T>(count: number, make: (n: number) => T) => Array.from({ length: count }, (_, n) => make(n));
const SHAPES: Record<string, string> = {
  // The shape of saved_job_reviews: a list at the top.
  topLevelList: JSON.stringify(
    many(250, (n) => ({ id: n, summary: "r".repeat(250 + n), title: `Review ${n}`, notes: [] })),
  ),
  topLevelStrings: JSON.stringify(many(101, (n) => (n % 2 ? "s" : "l".repeat(256 + n)))),
  // The shape of saved_jobs: a record with a long list and others.
  recordWithLists: JSON.stringify({
    jobs: many(150, (n) => ({
      id: n,
      description: `“Café” — 🚀 "quoted" \\ line\n`.repeat(10 + (n % 3)),
      salary: n % 2 ? null : -0.5,
    })),
    few: [1, 2],
    hundred: many(100, (n) => n),
    oneMore: many(101, (n) => ({ n })),
    none: [],
    total: 150,
  }),
  longStrings: JSON.stringify({
    text: "é".repeat(5000) + "🚀",
    near: ["x".repeat(256), "y".repeat(255)],
    deep: { a: [{ b: "z".repeat(300) }] },
  }),
  shortAndEmptyLists: JSON.stringify({ empty: [], one: [1], nested: [[], [[]]], emptyAtTop: [] }),
  emptyTopLevelList: "[]",
  protoKeys: JSON.stringify({ items: many(120, (n) => ({ id: n, long: "l".repeat(300) })) })
    .replace('{"id":7,', '{"__proto__":{"polluted":true},"id":7,')
    .replace('{"id":8,', `{"__proto__":"${"q".repeat(300)}","id":8,`)
    .replace('{"items":', `{"__proto__":${JSON.stringify(many(150, (n) => ({ n })))},"items":`),
};

interface QepBridge {
  invoke(cmd: string, args: unknown): Promise<unknown>;
  registerListener(event: string, fn: (event: { payload: unknown }) => void): number;
}
