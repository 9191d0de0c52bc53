import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { SeekLink } from "./SeekLink";

afterEach(() => {
  cleanup();
  removeFakeBridge();
});

const URL_TEXT = "http://www.seek.com.au/job/123";

describe("SeekLink", () => {
  it("shows the refusal under the button and clears it on the next press", async () => {
    let refuse = true;
    let settle!: () => void;
    const fake = installFakeBridge(() => {
      if (refuse) throw `Not allowed to open url ${URL_TEXT}`;
      return new Promise((resolve) => (settle = () => resolve(null)));
    });
    render(<SeekLink url={URL_TEXT} />);
    const button = screen.getByRole("button", { name: "Open SEEK in browser" });
    expect(button.getAttribute("title")).toBe(URL_TEXT);
    await act(async () => fireEvent.click(button));
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toBe(
      `Could not open SEEK in your browser. Try again. ${URL_TEXT}Browser opening error: Not allowed to open url ${URL_TEXT}`,
    );
    refuse = false;
    button.focus();
    await act(async () => fireEvent.click(button));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(button.textContent).toBe("Opening…");
    // It waits with the focus: unavailable and said so, not disabled; a press asks nothing more.
    expect(button.getAttribute("aria-disabled")).toBe("true");
    expect((button as HTMLButtonElement).disabled).toBe(false);
    await act(async () => fireEvent.click(button));
    expect(document.activeElement).toBe(button);
    await act(async () => settle());
    expect(button.getAttribute("aria-disabled")).toBeNull();
    expect(button.textContent).toBe("SEEK");
    expect(fake.calls.map((call) => call.args)).toEqual([{ url: URL_TEXT }, { url: URL_TEXT }]);
  });

  it("names unknown refusals", async () => {
    installFakeBridge(() => {
      throw { code: 1 };
    });
    render(<SeekLink url="https://www.seek.com.au/job/1" />);
    await act(async () => fireEvent.click(screen.getByRole("button")));
    expect(screen.getByRole("alert").textContent).toContain("Browser opening error: Unknown browser-opening error");
  });
});
