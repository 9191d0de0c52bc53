/* global document, getComputedStyle, DOMMatrixReadOnly, SVGElement */
// Checks of what the page shows, run inside it: in chromium by the browser tests (audit.ts) and in
// WebKitGTK by the window's layout test (desktop/tests/window/window_layout_test.cpp), so that both
// engines are held to the same rules. Loaded as a classic script, it sets `qepChecks`.
(() => {
  const ALL_SIDES = ["left", "top", "right", "bottom"];
  const SIDEWAYS = ["left", "right"];

  const nameOf = (box) => String(box.className || box.tagName);

  // Half a pixel of slack for rounding.
  const outside = (inner, outer, sides) =>
    sides.some((side) =>
      side === "left" || side === "top" ? inner[side] < outer[side] - 0.5 : inner[side] > outer[side] + 0.5,
    );

  // The boxes around `element` that cut what it paints beyond itself: those that clip overflow
  // (scroll boxes included), on their sides, and those that contain their paint, on every side.
  function clippers(element) {
    const found = [];
    for (let box = element.parentElement; box; box = box.parentElement) {
      const style = getComputedStyle(box);
      const paint = /paint|content|strict/.test(style.contain) || style.contentVisibility === "auto";
      const clips = style.overflowX !== "visible" || style.overflowY !== "visible";
      if (paint || clips) found.push({ box, rect: box.getBoundingClientRect(), paint });
    }
    return found;
  }

  // The focused element's ring (its outline, drawn outline-offset + outline-width outside it) and
  // the boxes around it that cut it: the ring must lie inside each.
  function focusRing() {
    const element = document.activeElement;
    const style = getComputedStyle(element);
    // No outline, no ring to cut (the work-type trigger shows its focus by its border).
    if (style.outlineStyle === "none") return { text: element.textContent, outline: "none", outside: [] };
    const grow = parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth);
    const r = element.getBoundingClientRect();
    const ring = { left: r.left - grow, top: r.top - grow, right: r.right + grow, bottom: r.bottom + grow };
    const cut = clippers(element)
      .filter(({ rect }) => outside(ring, rect, ALL_SIDES))
      .map(({ box, rect }) => `${nameOf(box)} clips ${JSON.stringify(ring)} to ${JSON.stringify(rect)}`);
    return { text: element.textContent, outline: style.outlineStyle, outside: cut };
  }

  // Where a tooltip's bubble (its ::before) stands while it is shown.
  function bubbleOf(tip) {
    const style = getComputedStyle(tip, "::before");
    const box = tip.getBoundingClientRect();
    const move = new DOMMatrixReadOnly(style.transform === "none" ? undefined : style.transform);
    const left = box.left + tip.clientLeft + parseFloat(style.left) + move.m41;
    const top = box.top + tip.clientTop + parseFloat(style.top) + move.m42;
    return { left, top, right: left + parseFloat(style.width), bottom: top + parseFloat(style.height) };
  }

  // Every visible tooltip inside `within`, shown, whose bubble reaches past a box that cuts it or
  // past the window's sides, as "tip: box" lines.
  function cutTooltips(within = document) {
    const still = document.createElement("style");
    still.textContent = ".tw\\:tooltip::before, .tw\\:tooltip::after { transition: none !important; }";
    document.head.append(still);
    const tips = [...within.querySelectorAll(".tw\\:tooltip[data-tip]")].filter((tip) => tip.checkVisibility());
    for (const tip of tips) tip.classList.add("tw:tooltip-open");
    const view = { left: 0, right: document.documentElement.clientWidth };
    const found = [];
    for (const tip of tips) {
      const bubble = bubbleOf(tip);
      for (const { box, rect, paint } of clippers(tip)) {
        if (outside(bubble, rect, paint ? ALL_SIDES : SIDEWAYS)) found.push(`${tip.dataset.tip}: ${nameOf(box)}`);
      }
      if (outside(bubble, view, SIDEWAYS)) found.push(`${tip.dataset.tip}: the window`);
    }
    for (const tip of tips) tip.classList.remove("tw:tooltip-open");
    still.remove();
    return found;
  }

  // A region the keyboard reaches is made to scroll sideways (the usage table).
  const SCROLLS_SIDEWAYS = '[role="region"][tabindex]:not([tabindex^="-"])';

  // Every box that scrolls (or clips) whose content is wider than it is, as "class: scroll/client"
  // lines, but a region made to scroll sideways. A parked page is left out: it shows none of its
  // content.
  function widerThanTheirBox() {
    const found = [];
    for (const box of [document.scrollingElement, ...document.querySelectorAll("body *")]) {
      if (box instanceof SVGElement || box.matches(`.tw\\:sr-only, ${SCROLLS_SIDEWAYS}`) || !box.checkVisibility()) {
        continue;
      }
      const style = getComputedStyle(box);
      if (style.contentVisibility === "hidden") continue;
      const scrolls = ![style.overflowX, style.overflowY].every((value) => value === "visible" || value === "clip");
      if ((scrolls || box === document.scrollingElement) && box.scrollWidth > box.clientWidth) {
        found.push(`${nameOf(box)}: ${box.scrollWidth}/${box.clientWidth}`);
      }
    }
    return found;
  }

  globalThis.qepChecks = { focusRing, cutTooltips, widerThanTheirBox };
})();
