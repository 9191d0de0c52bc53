import { describe, expect, it } from "vitest";
import { NO_ACCESS_KEY, OPEN_ACCESS_KEY } from "../src/scan/texts";
import { AUTO_REVIEW_NOT_READY } from "../src/search/searchRules";
import { focusRing as focusRingOf } from "./audit";
import { core, page, server, useCoreSession } from "./session";

useCoreSession();

const nav = () => page.getByRole("navigation", { name: "Workspace navigation" });

const WIDE = [1280, 900] as const;
const NARROW = [360, 640] as const;

const focusRing = () => focusRingOf(page);

// Presses Tab until the focused element matches `selector` (at most 40 times).
async function tabTo(selector: string): Promise<void> {
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press("Tab");
    if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return;
  }
  throw new Error(`Tab never reached ${selector}`);
}

// The tooltip text of `selector` while its bubble is shown, else null.
const shownTip = (selector: string) =>
  page.evaluate((s) => {
    const tip = document.querySelector<HTMLElement>(s)!;
    return getComputedStyle(tip, "::before").opacity === "1" ? tip.dataset.tip : null;
  }, selector);

describe("keyboard", () => {
  it("shows the search button's requirements on Tab while auto review is not ready", async () => {
    // No credits: the panel is not ready, so the search button waits behind its wrapper.
    core.answer("job_scan_quota", () => ({ remaining: 0, reserved: 0 }));
    await page.goto(server.url);
    await expect.poll(() => page.locator(".search-button-wrap[data-tip]").count()).toBe(1);
    expect(await shownTip(".search-button-wrap")).toBeNull();
    await tabTo(".search-button-wrap");
    await expect.poll(() => shownTip(".search-button-wrap")).toBe(AUTO_REVIEW_NOT_READY);
  });

  it("shows a review's match score on Tab onto its summary line", async () => {
    await page.goto(server.url);
    const title = ".review-card summary > .tw\\:tooltip:not(.review-match-stars)";
    await expect.poll(() => page.locator(title).count()).toBe(1);
    expect(await shownTip(title)).toBeNull();
    await tabTo(".review-card summary");
    await expect.poll(() => shownTip(title)).toBe("Match score: 72%");
    // One bubble: the stars' tooltip says the same and stays hidden.
    expect(await shownTip(".review-card .review-match-stars")).toBeNull();
  });
});

describe("access key", () => {
  it("says once that scans need the key and leads to its field in Settings", async () => {
    await page.goto(server.url);
    const note = page.locator(".access-key-note");
    await expect.poll(() => note.count()).toBe(1);
    expect(await note.textContent()).toBe(`${NO_ACCESS_KEY} ${OPEN_ACCESS_KEY}`);
    expect(await page.getByText(NO_ACCESS_KEY).count()).toBe(1);
    // Nor is usage asked for: the note says what to do.
    const viewUsage = page.getByRole("button", { name: "View usage" });
    expect(await viewUsage.isDisabled()).toBe(true);
    expect(await viewUsage.getAttribute("aria-describedby")).toBe(await note.getAttribute("id"));
    await note.getByRole("button", { name: OPEN_ACCESS_KEY }).click();
    await expect
      .poll(() => page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.labels?.[0]?.textContent))
      .toBe("Access key");
    expect(await page.locator("#workspace-settings").isVisible()).toBe(true);

    await page.keyboard.type("key-1");
    await page.keyboard.press("Enter");
    await nav().getByRole("button", { name: "Job search" }).click();
    await expect.poll(() => core.callsOf("job_scan_quota").some((c) => c.args.credential === "key-1")).toBe(true);
    expect(await note.count()).toBe(0);
    await viewUsage.click();
    await expect.poll(() => core.callsOf("job_scan_usage").map((c) => c.args)).toEqual([{ credential: "key-1" }]);
  });
});

describe("layout", () => {
  it("gives the document root the page's colours over the theme's root rule", async () => {
    await page.goto(server.url);
    const root = await page.evaluate(() => {
      const style = getComputedStyle(document.documentElement);
      return { color: style.color, background: style.backgroundColor };
    });
    expect(root).toEqual({ color: "rgb(247, 235, 236)", background: "rgb(29, 30, 44)" });
  });

  it("reaches the first control of each page from the sidebar in a few Tabs, its whole ring shown, wide and narrow", async () => {
    await page.goto(server.url);
    // Whatever takes the focus inside the search page while it is parked.
    await page.evaluate(() => {
      const parked = ((window as { parkedFocus?: string[] }).parkedFocus = [] as string[]);
      addEventListener("focusin", (event) => {
        const target = event.target as HTMLElement;
        if (target.closest("#workspace-search[hidden], .search-workspace[hidden]"))
          parked.push(target.textContent ?? "");
      });
    });
    for (const [width, height] of [WIDE, NARROW]) {
      await page.setViewportSize({ width, height });
      for (const [entry, first, through] of [
        ["CV & Profile", "Add", null],
        ["Settings", "Saved jobs", null],
        ["Settings", "Back to Settings", "Saved jobs"],
      ] as const) {
        await nav().getByRole("button", { name: entry }).click();
        if (through) await page.getByRole("button", { name: through, exact: true }).click();
        // The "Add" button waits for the profile list.
        await expect.poll(() => page.getByRole("button", { name: first, exact: true }).isEnabled()).toBe(true);
        // From the sidebar entry on, Tab reaches the page's first control after the entries below.
        await nav().getByRole("button", { name: entry }).focus();
        for (
          let press = 0;
          press < 3 && (await page.evaluate(() => document.activeElement?.closest("nav") != null));
          press++
        ) {
          await page.keyboard.press("Tab");
        }
        expect(await focusRing(), `${first} at ${width} px`).toEqual({ text: first, outline: "solid", outside: [] });
        // And Shift+Tab goes back to the sidebar.
        await page.keyboard.press("Shift+Tab");
        expect(await page.evaluate(() => document.activeElement?.closest("nav") != null)).toBe(true);
      }
    }
    expect(await page.evaluate(() => (window as { parkedFocus?: string[] }).parkedFocus)).toEqual([]);

    // Nor is the parked page in the accessibility tree (the names of its nodes that are not ignored).
    const cdp = await page.context().newCDPSession(page);
    const { nodes } = (await cdp.send("Accessibility.getFullAXTree")) as {
      nodes: { ignored: boolean; name?: { value?: unknown } }[];
    };
    const names = nodes.filter((node) => !node.ignored).map((node) => String(node.name?.value ?? ""));
    expect(names).toContain("Back to Settings");
    for (const parked of ["Search SEEK", "Job Scan results"]) expect(names).not.toContain(parked);
  });

  it("shows the whole focus ring of every control on the search page, a review card open, wide and narrow", async () => {
    await page.goto(server.url);
    await page.locator(".review-card summary").click();
    await expect.poll(() => page.getByRole("button", { name: "Delete Review" }).count()).toBe(1);
    for (const width of [1280, 360]) {
      await page.setViewportSize({ width, height: width === 1280 ? 900 : 640 });
      // The open card's text takes most of a narrow window's width.
      const text = await page
        .locator(".review-card details[open] > p")
        .first()
        .evaluate((p) => p.getBoundingClientRect().width);
      expect(text / width, `${width} px`).toBeGreaterThan(0.6);
      // Once round every tab stop of the page (about 30), from wherever the focus stands.
      const clipped = new Set<string>();
      const seen = new Set<string>();
      for (let presses = 0; presses < 40; presses++) {
        await page.keyboard.press("Tab");
        const inWorkspace = await page.evaluate(() => document.activeElement?.closest(".search-workspace") != null);
        if (!inWorkspace) continue;
        const ring = await focusRing();
        seen.add(ring.text ?? "");
        if (ring.outside.length > 0) clipped.add(`${ring.text}: ${ring.outside.join("; ")}`);
      }
      expect(seen.size, `${width} px`).toBeGreaterThan(15);
      expect([...clipped], `${width} px`).toEqual([]);
    }
  });
});
