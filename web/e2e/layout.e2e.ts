import { describe, expect, it } from "vitest";
import { NO_ACCESS_KEY, OPEN_ACCESS_KEY } from "../src/scan/texts";
import { AUTO_REVIEW_NOT_READY } from "../src/search/searchRules";
import { core, page, server, useCoreSession } from "./session";

useCoreSession();

const nav = () => page.getByRole("navigation", { name: "Workspace navigation" });

// The focused element's ring (its outline, drawn outline-offset + outline-width outside it) and
// every box around it that clips what overflows or what it paints: the ring must lie inside each.
const focusRing = () =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement;
    const style = getComputedStyle(el);
    // No outline, no ring to clip (the work-type trigger shows its focus by its border).
    if (style.outlineStyle === "none") return { text: el.textContent, outline: "none", outside: [] };
    const grow = parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth);
    const r = el.getBoundingClientRect();
    const ring = { left: r.left - grow, top: r.top - grow, right: r.right + grow, bottom: r.bottom + grow };
    const outside: string[] = [];
    for (let box = el.parentElement; box; box = box.parentElement) {
      const s = getComputedStyle(box);
      const clipsPaint = /paint|content|strict/.test(s.contain) || s.contentVisibility === "auto";
      if (s.overflowX === "visible" && s.overflowY === "visible" && !clipsPaint) continue;
      const b = box.getBoundingClientRect();
      if (ring.left < b.left || ring.top < b.top || ring.right > b.right || ring.bottom > b.bottom) {
        outside.push(`${box.className} clips ${JSON.stringify(ring)} to ${JSON.stringify(b)}`);
      }
    }
    return { text: el.textContent, outline: style.outlineStyle, outside };
  });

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
    await expect.poll(() => page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.labels?.[0]?.textContent)).toBe("Access key");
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

  it("shows the whole focus ring of the first control on CV & Profile and on Settings", async () => {
    await page.goto(server.url);
    for (const [entry, first] of [
      ["CV & Profile", "Add"],
      ["Settings", "Saved jobs"],
    ] as const) {
      await nav().getByRole("button", { name: entry }).click();
      // The "Add" button waits for the profile list.
      await expect.poll(() => page.getByRole("button", { name: first, exact: true }).isEnabled()).toBe(true);
      // From the sidebar entry on, Tab reaches the page's first control after the entries below.
      const inPage = () => page.evaluate(() => document.activeElement?.closest(".management-page") != null);
      while (!(await inPage())) await page.keyboard.press("Tab");
      expect(await focusRing()).toEqual({ text: first, outline: "solid", outside: [] });
    }
  });

  it("shows the whole focus ring of every control on the search page, a review card open, wide and narrow", async () => {
    await page.goto(server.url);
    await page.locator(".review-card summary").click();
    await expect.poll(() => page.getByRole("button", { name: "Delete Review" }).count()).toBe(1);
    for (const width of [1280, 360]) {
      await page.setViewportSize({ width, height: width === 1280 ? 900 : 640 });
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
