import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import type { Browser, Page } from "playwright-core";
import { build } from "vite";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { type StaticServer, connectChromium, serveFolder } from "./browser";

let out: string;
let browser: Browser;
let server: StaticServer;
let page: Page;

beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), "qep-dropdown-"));
  await build({
    configFile: false,
    root: fileURLToPath(new URL("./harness", import.meta.url)),
    base: "/",
    logLevel: "silent",
    plugins: [react(), tailwindcss()],
    build: { outDir: out, emptyOutDir: true },
  });
  server = await serveFolder(out);
  browser = await connectChromium();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
  if (out) rmSync(out, { recursive: true, force: true });
});
beforeEach(async () => {
  page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
});
afterEach(async () => {
  await page.close();
});

const trigger = () => page.getByRole("combobox");
const focusedText = () => page.evaluate(() => document.activeElement?.textContent ?? "");
const focusedId = () => page.evaluate(() => document.activeElement?.id ?? "");
const activeOption = () => page.locator("[role=option][data-active]").textContent();
const changes = () => page.locator("#changes").textContent();

describe("work-type dropdown", () => {
  it("moves by type-ahead: keys within 700 ms add up, a pause starts again", async () => {
    // The page's clock stands still unless moved, so the key timing is exact.
    await page.clock.install({ time: new Date("2026-01-01T00:00:00Z") });
    await page.goto(server.url);
    await page.clock.pauseAt(new Date("2026-01-01T00:01:00Z"));
    await trigger().focus();
    await page.keyboard.press("ArrowDown");
    await expect.poll(() => page.getByRole("listbox").count()).toBe(1);
    expect(await focusedText()).toBe("Any");
    await page.keyboard.press("p");
    await page.clock.runFor(699);
    await page.keyboard.press("a");
    expect(await activeOption()).toBe("Part time / Casual");
    expect(await focusedText()).toBe("Part time / Casual");
    await page.clock.runFor(1000);
    await page.keyboard.press("f");
    expect(await activeOption()).toBe("Full time");
    await page.clock.runFor(1000);
    await page.keyboard.press("a");
    expect(await activeOption()).toBe("Any");
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    expect(await changes()).toBe('["partTimeCasual"]');
    expect(await focusedId()).toBe("work-type");
    expect(await trigger().textContent()).toBe("Part time / Casual");
  });

  it("closes on Escape and on Tab with the focus back on the trigger", async () => {
    await page.goto(server.url);
    await trigger().click();
    await expect.poll(() => page.getByRole("listbox").count()).toBe(1);
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Escape");
    expect(await page.getByRole("listbox").count()).toBe(0);
    expect(await focusedId()).toBe("work-type");
    expect(await trigger().getAttribute("aria-expanded")).toBe("false");
    expect(await changes()).toBe("[]");

    await page.keyboard.press("Enter");
    await expect.poll(() => page.getByRole("listbox").count()).toBe(1);
    await page.keyboard.press("Tab");
    expect(await page.getByRole("listbox").count()).toBe(0);
    expect(await focusedId()).toBe("after");
  });

  it("opens downwards with room below and upwards near the bottom, in the theme", async () => {
    await page.goto(server.url);
    await trigger().click();
    let box = (await trigger().boundingBox())!;
    let list = (await page.getByRole("listbox").boundingBox())!;
    expect(list.y).toBeCloseTo(box.y + box.height + 6, 0);

    await page.goto(`${server.url}?at=bottom`);
    await trigger().click();
    box = (await trigger().boundingBox())!;
    list = (await page.getByRole("listbox").boundingBox())!;
    expect(list.y + list.height).toBeLessThanOrEqual(box.y);
    expect(list.y).toBeCloseTo(box.y - (3 * 40 + 12) - 6, 0);
    expect(list.width).toBeCloseTo(box.width, 0);
    const look = await page.getByRole("listbox").evaluate((element) => ({
      theme: element.getAttribute("data-theme"),
      parent: element.parentElement?.tagName,
      background: getComputedStyle(element).backgroundColor,
    }));
    // At the end of the main landmark, outside the card that holds the trigger.
    expect(look).toEqual({ theme: "qep", parent: "MAIN", background: "rgb(33, 35, 47)" });

    // A press outside closes it and leaves the focus where the press put it.
    await page.mouse.click(5, 5);
    expect(await page.getByRole("listbox").count()).toBe(0);
  });
});
