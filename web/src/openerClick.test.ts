import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { installFakeBridge, removeFakeBridge } from "./test/fakeBridge";

// The desktop host adds this script to every page; it is tested here in the page's own terms.
const source = readFileSync(join(__dirname, "../../host/plugins/opener_click.js"), "utf8");

beforeAll(() => {
  new Function(source)();
});
afterEach(() => {
  removeFakeBridge();
  document.body.innerHTML = "";
});

function clickLink(attributes: Record<string, string>, init: MouseEventInit = {}, handled = false) {
  const fake = installFakeBridge(() => null);
  const link = document.createElement("a");
  for (const [name, value] of Object.entries(attributes)) link.setAttribute(name, value);
  link.textContent = "link";
  if (handled) link.addEventListener("click", (event) => event.preventDefault());
  document.body.append(link);
  const event = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init });
  link.dispatchEvent(event);
  return { opened: fake.calls.map((call) => call.args.url), prevented: event.defaultPrevented };
}

describe("opener click script", () => {
  it.each([
    [
      "a new-window link",
      { href: "https://www.seek.com.au/job/1", target: "_blank" },
      {},
      ["https://www.seek.com.au/job/1"],
    ],
    [
      "Ctrl on a plain link",
      { href: "https://www.seek.com.au/job/2" },
      { ctrlKey: true },
      ["https://www.seek.com.au/job/2"],
    ],
    ["Shift on a plain link", { href: "mailto:a@b.example" }, { shiftKey: true }, ["mailto:a@b.example"]],
    ["a plain link", { href: "https://www.seek.com.au/job/3" }, {}, []],
    ["Alt held", { href: "https://www.seek.com.au/job/4", target: "_blank" }, { altKey: true }, []],
    ["Command held", { href: "https://www.seek.com.au/job/5", target: "_blank" }, { metaKey: true }, []],
    ["another button", { href: "https://www.seek.com.au/job/6", target: "_blank" }, { button: 1 }, []],
    ["another scheme", { href: "ftp://files.example/x", target: "_blank" }, {}, []],
    ["no address", { target: "_blank" }, {}, []],
  ])("%s", (_name, attributes, init, opened) => {
    expect(clickLink(attributes, init).opened).toEqual(opened);
  });

  it("leaves clicks the page already handled alone", () => {
    expect(clickLink({ href: "https://www.seek.com.au/job/7", target: "_blank" }, {}, true).opened).toEqual([]);
  });

  it("keeps the web view from following the links it opens", () => {
    expect(clickLink({ href: "tel:+61300000000", target: "_blank" }).prevented).toBe(true);
  });
});
