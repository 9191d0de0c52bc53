// What a page shows, audited in the browser: axe-core's rules, the contrast of every text that
// can be seen, and scroll boxes that are wider inside than out, tooltips and focus rings that a
// box cuts (the checks in inPage.js, which the window's layout test runs in WebKitGTK too).
import { fileURLToPath } from "node:url";
import axe from "axe-core";
import type { Page } from "playwright-core";

interface InPageChecks {
  focusRing(): { text: string | null; outline: string; outside: string[] };
  cutTooltips(within?: ParentNode): string[];
  widerThanTheirBox(): string[];
}

declare global {
  interface Window {
    qepChecks: InPageChecks;
  }
}

const IN_PAGE = fileURLToPath(new URL("./inPage.js", import.meta.url));

// The checks of inPage.js, loaded into the page once.
async function inPage(page: Page): Promise<void> {
  if (!(await page.evaluate(() => "qepChecks" in window))) await page.addScriptTag({ path: IN_PAGE });
}

// The focused element's outline and every box around it that cuts the ring it draws.
export async function focusRing(page: Page): Promise<ReturnType<InPageChecks["focusRing"]>> {
  await inPage(page);
  return page.evaluate(() => window.qepChecks.focusRing());
}

// Every visible tooltip whose bubble, shown, a box or the window's side cuts, as "tip: box" lines.
export async function cutTooltips(page: Page): Promise<string[]> {
  await inPage(page);
  return page.evaluate(() => window.qepChecks.cutTooltips());
}

// axe-core's violations as "rule: target …" lines (empty when there are none).
export async function axeViolations(page: Page): Promise<string[]> {
  if (!(await page.evaluate(() => "axe" in window))) await page.addScriptTag({ content: axe.source });
  return page.evaluate(async () => {
    const { violations } = await (window as unknown as { axe: typeof axe }).axe.run(document, {
      resultTypes: ["violations"],
    });
    return violations.flatMap((rule) =>
      rule.nodes.map((node) => `${rule.id}: ${node.target.join(" ")} ${node.failureSummary ?? ""}`.trim()),
    );
  });
}

// Every text on screen whose colour stands below 4.5:1 against what lies behind it (3:1 for large
// text: 24 px, or 18.66 px bold), as "ratio: text" lines. The background is the nearest box
// behind the text that paints one, each translucent layer blended over the next; controls that are
// disabled, or wait for their work (aria-disabled), are left out, as the contrast rule leaves out
// inactive controls.
export function lowContrastTexts(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    type Rgba = [number, number, number, number];
    const parse = (css: string): Rgba => {
      const probe = document.createElement("canvas").getContext("2d")!;
      probe.fillStyle = "#000";
      probe.fillStyle = css;
      probe.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = probe.getImageData(0, 0, 1, 1).data;
      return [r, g, b, a / 255];
    };
    const over = (top: Rgba, bottom: Rgba): Rgba => {
      const a = top[3] + bottom[3] * (1 - top[3]);
      if (a === 0) return [0, 0, 0, 0];
      const mix = (i: number) => (top[i] * top[3] + bottom[i] * bottom[3] * (1 - top[3])) / a;
      return [mix(0), mix(1), mix(2), a];
    };
    const luminance = ([r, g, b]: Rgba) => {
      const channel = (v: number) => {
        const c = v / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
    };
    const ratio = (a: Rgba, b: Rgba) => {
      const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (light + 0.05) / (dark + 0.05);
    };
    const backgroundOf = (element: Element): Rgba => {
      const layers: Rgba[] = [];
      for (let box: Element | null = element; box; box = box.parentElement) {
        const style = getComputedStyle(box);
        const colour = parse(style.backgroundColor);
        const opacity = parseFloat(style.opacity);
        if (colour[3] > 0) layers.push([colour[0], colour[1], colour[2], colour[3] * opacity]);
        if (colour[3] * opacity >= 1) break;
      }
      return layers.reduceRight<Rgba>(
        (below, layer) => over(layer, below),
        parse(getComputedStyle(document.documentElement).backgroundColor),
      );
    };
    const found: string[] = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent!.trim();
      const element = node.parentElement!;
      if (text === "" || !element.checkVisibility({ opacityProperty: true, visibilityProperty: true })) continue;
      const rect = element.getBoundingClientRect();
      if (rect.width <= 1 || rect.height <= 1) continue;
      if (element.closest(":disabled, [aria-disabled=true], [inert]")) continue;
      const style = getComputedStyle(element);
      let opacity = 1;
      for (let box: Element | null = element; box; box = box.parentElement)
        opacity *= parseFloat(getComputedStyle(box).opacity);
      const background = backgroundOf(element);
      const colour = parse(style.color);
      const foreground = over([colour[0], colour[1], colour[2], colour[3] * opacity], background);
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && parseInt(style.fontWeight, 10) >= 700);
      const measured = ratio(foreground, background);
      if (measured < (large ? 3 : 4.5)) found.push(`${measured.toFixed(2)}: ${text.slice(0, 60)}`);
    }
    return found;
  });
}

// Boxes that scroll (or clip) whose content is wider than the box, as "class: scroll/client".
export async function widerThanTheirBox(page: Page): Promise<string[]> {
  await inPage(page);
  return page.evaluate(() => window.qepChecks.widerThanTheirBox());
}
