import { existsSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { RealCore } from "./realCore";
import { browser, server, useBrowserAndServer } from "./session";

// The built page over the real core: every call goes to a qep-harness process with a fresh data
// folder, so argument keys, answer shapes and stored state are the core's own.
let page: Page;
let core: RealCore;
let pageErrors: string[];

useBrowserAndServer();
beforeEach(() => {
  core = new RealCore();
});
afterEach(async () => {
  await page?.close();
  expect(await core.close()).toBe(0);
});

async function openPage(): Promise<void> {
  page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(error.message));
  await core.install(page);
  await page.goto(server.url);
}

// The core refused no call for its name or arguments: what the page sends is what it reads.
function argumentRefusals(): unknown[] {
  return core.answered
    .filter((a) => !a.ok && typeof a.value === "string" && /^(invalid args|Command .* not found)/.test(a.value))
    .map((a) => [a.cmd, a.value]);
}

const profilesPage = () => page.locator("#workspace-profiles");
const settingsPage = () => page.locator("#workspace-settings");
const nav = () => page.getByRole("navigation", { name: "Workspace navigation" });

describe("the page over the real core", () => {
  it("adds and selects a profile, gives consent, opens saved jobs and measures storage", async () => {
    await openPage();
    await page.locator(".to-check-card").click();
    await expect
      .poll(() => profilesPage().getByText("Save a CV and supplemental information to get started.").isVisible())
      .toBe(true);
    await profilesPage().getByRole("button", { name: "Add" }).click();
    await profilesPage().getByLabel("Profile name").fill("Support roles");
    await profilesPage().getByLabel("CV text").fill("Ten years of support.\nTeam lead.");
    await profilesPage().getByRole("button", { name: "Save Profile" }).click();
    const card = profilesPage().getByRole("article");
    await expect.poll(() => card.locator("h3").textContent()).toBe("Support roles");
    await card.getByRole("button", { name: "Use Profile" }).click();
    await expect.poll(() => card.getAttribute("class")).toContain("profile-card-selected");
    await expect.poll(() => page.locator(".to-check-card").count()).toBe(0);
    expect(existsSync(join(core.dataDir, "qep.sqlite3"))).toBe(true);

    await nav().getByRole("button", { name: "Job search" }).click();
    await expect.poll(() => page.getByRole("button", { name: "Current Profile Support roles" }).count()).toBe(1);
    const allow = page.getByRole("button", { name: "Allow AI data transfer" });
    await allow.click();
    await expect.poll(() => allow.count()).toBe(0);

    await nav().getByRole("button", { name: "Settings" }).click();
    // Opening Settings measures the data folder: a size, not the failure text.
    await expect
      .poll(() => settingsPage().locator("strong").first().textContent())
      .toMatch(/^\d+(\.\d\d)? (bytes|KB|MB)$/);
    expect(await settingsPage().getByRole("alert").count()).toBe(0);
    await settingsPage().getByRole("button", { name: "Saved jobs" }).click();
    await expect.poll(() => page.getByText("No saved jobs yet.").isVisible()).toBe(true);
    await page.getByRole("button", { name: "Back to Settings" }).click();

    // A new page over the same core finds the profile selected and the consent given.
    await page.close();
    await openPage();
    await expect.poll(() => page.getByRole("button", { name: "Current Profile Support roles" }).count()).toBe(1);
    await expect.poll(() => core.answered.some((a) => a.cmd === "ai_transfer_consent" && a.value === true)).toBe(true);
    expect(await page.getByRole("button", { name: "Allow AI data transfer" }).count()).toBe(0);

    expect(argumentRefusals()).toEqual([]);
    expect(pageErrors).toEqual([]);
  });
});
