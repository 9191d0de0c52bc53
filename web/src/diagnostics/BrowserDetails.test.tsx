import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { BrowserDiagnostics } from "../records";
import { BrowserDetails, COPY_FAILED } from "./BrowserDetails";
import { CollectionDiagnostics } from "./CollectionDiagnostics";

const documentCopy = document.execCommand;
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  document.execCommand = documentCopy;
});

const facts: BrowserDiagnostics = {
  engine: "chromium",
  helperPath: "",
  configuredUserAgent: null,
  requestedUrl: "https://www.seek.com.au/jobs?keywords=x",
  finalUrl: null,
  status: 403,
  title: null,
  stage: "navigate",
  matchedSignal: null,
  requestHeaders: { accept: "text/html", "accept-language": "en-AU" },
  bodyExcerpt: "",
  errorMessage: "net::ERR_ABORTED",
};

const blockTexts = () =>
  Array.from(document.querySelectorAll(".browser-details-content > div:last-child > *")).map((el) => [
    el.tagName,
    el.textContent,
  ]);

function stubClipboard(writeText: () => Promise<void>) {
  vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText: vi.fn(writeText) } });
  return navigator.clipboard.writeText as ReturnType<typeof vi.fn>;
}

describe("BrowserDetails", () => {
  it("folds the page facts and copies them as one text", async () => {
    const writeText = stubClipboard(() => Promise.resolve());
    render(<BrowserDetails diagnostics={facts} message="SEEK refused the page." />);
    const toggle = screen.getByRole("button", { name: "View details" });
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    const content = document.getElementById(toggle.getAttribute("aria-controls")!)!;
    expect(content.hidden).toBe(true);

    fireEvent.click(toggle);
    expect(toggle.textContent).toBe("Hide details");
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    expect(content.hidden).toBe(false);
    const expected = [
      ["P", "SEEK refused the page."],
      ["P", "Browser engine: chromium"],
      ["P", "Requested URL: https://www.seek.com.au/jobs?keywords=x"],
      ["P", "Final URL: Unavailable"],
      ["P", "HTTP status: 403"],
      ["P", "Page title: Unavailable"],
      ["P", "Stage: navigate"],
      ["PRE", "net::ERR_ABORTED"],
      ["P", "Matched signal: None recorded"],
      ["P", "Observed request headers"],
      ["PRE", '{\n  "accept": "text/html",\n  "accept-language": "en-AU"\n}'],
      ["P", "Page text preview (first 5,000 characters)"],
      ["PRE", "No page content available."],
    ];
    expect(blockTexts()).toEqual(expected);

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy details" })));
    expect(writeText).toHaveBeenCalledWith(expected.map(([, text]) => text).join("\n\n"));
    expect(screen.getByRole("status").textContent).toBe("Copied");
    expect(screen.getByRole("button", { name: "Copy details" }).getAttribute("title")).toBe("Copy details");
  });

  it("says so when no page facts were captured, and shows empty headers as unavailable", () => {
    const { rerender } = render(<BrowserDetails message="Plain failure." />);
    fireEvent.click(screen.getByRole("button", { name: "View details" }));
    expect(blockTexts()).toEqual([
      ["P", "Plain failure."],
      ["P", "No browser page details were captured for this error."],
    ]);
    rerender(<BrowserDetails message="x" diagnostics={{ ...facts, requestHeaders: {}, bodyExcerpt: "Hello" }} />);
    expect(blockTexts().slice(-3)).toEqual([
      ["PRE", "Unavailable"],
      ["P", "Page text preview (first 5,000 characters)"],
      ["PRE", "Hello"],
    ]);
  });

  it.each([
    ["the document copies", true, "Copied"],
    ["the document refuses too", false, COPY_FAILED],
  ])("falls back when the clipboard refuses and %s", async (_, documentCopies, shown) => {
    stubClipboard(() => Promise.reject(new Error("denied")));
    const execCommand = vi.fn(() => {
      expect(document.querySelector("textarea")?.readOnly).toBe(true);
      return documentCopies;
    });
    document.execCommand = execCommand;
    render(<BrowserDetails message="Plain failure." />);
    fireEvent.click(screen.getByRole("button", { name: "View details" }));
    const copy = screen.getByRole("button", { name: "Copy details" });
    copy.focus();
    await act(async () => fireEvent.click(copy));
    expect(execCommand).toHaveBeenCalledWith("copy");
    expect(document.querySelector("textarea")).toBeNull();
    expect(document.activeElement).toBe(copy);
    expect(screen.queryByText(shown)).not.toBeNull();
    expect(screen.queryByText("Copied") !== null).toBe(documentCopies);
    // The details stay open for selecting by hand.
    expect(screen.getByRole("button", { name: "Hide details" })).toBeTruthy();
  });
});

describe("CollectionDiagnostics", () => {
  it("shows nothing without categories", () => {
    const { container } = render(<CollectionDiagnostics categories={[]} readiness={null} />);
    expect(container.innerHTML).toBe("");
  });

  it("shows the advice, the protocol and the tool versions in a closed section", () => {
    render(<CollectionDiagnostics categories={["navigationTimeout"]} readiness={null} />);
    const section = screen.getByText("Collection diagnostics").closest("details")!;
    expect(section.open).toBe(false);
    expect(Array.from(section.querySelectorAll("li, p")).map((el) => el.textContent)).toEqual([
      "Browser navigation exceeded 15 seconds. Retry the collection.",
      "Helper protocol: 1. Navigation timeout: 15 seconds. Helper timeout: 30 seconds.",
      "Node.js: Unavailable. Chromium: Unavailable. Browser dependency: Unavailable.",
    ]);
  });
});
