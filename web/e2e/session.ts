// A connection to the run's chromium and a static server of the built page per test file, and a
// fresh page with the fake core installed for every test. After each test nothing may have been
// refused by the fake core and the page may have thrown nothing.
//
// The bindings below are live: a test file imports them and sees the values of the running test.
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, expect } from "vitest";
import { DIST, type StaticServer, connectChromium, serveFolder } from "./browser";
import { FakeCore } from "./fakeCore";

export let browser: Browser;
export let server: StaticServer;
export let page: Page;
export let core: FakeCore;

// The run's chromium and a server of the built page for the calling test file.
export function useBrowserAndServer(): void {
  beforeAll(async () => {
    server = await serveFolder(DIST);
    browser = await connectChromium();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
}

// Enters the scan service's access key in Settings and goes back to the search page, as a user does
// before anything that reaches the scan service (without a key the page asks the service nothing).
export async function enterAccessKey(key: string, on: Page = page): Promise<void> {
  const nav = on.getByRole("navigation", { name: "Workspace navigation" });
  await nav.getByRole("button", { name: "Settings" }).click();
  await on.getByLabel("Access key", { exact: true }).fill(key);
  await on.keyboard.press("Enter");
  await nav.getByRole("button", { name: "Job search" }).click();
}

export function useCoreSession(): void {
  let pageErrors: string[];

  useBrowserAndServer();

  beforeEach(async () => {
    page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    core = new FakeCore();
    await core.install(page);
  });
  afterEach(async () => {
    await page.close();
    expect(core.refused).toEqual([]);
    expect(pageErrors).toEqual([]);
  });
}
