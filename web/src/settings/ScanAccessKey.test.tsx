import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { dropFocusWhenDisabled } from "../test/dropFocus";
import { ACCESS_KEY_SET, ACCESS_KEY_UNSET, ScanAccessKey } from "./ScanAccessKey";

afterEach(cleanup);

const field = () => screen.getByLabelText("Access key") as HTMLInputElement;

describe("ScanAccessKey", () => {
  it("hands over the trimmed key, clears the field and never shows the key", () => {
    const onChange = vi.fn();
    const { rerender } = render(<ScanAccessKey hasKey={false} onChange={onChange} />);
    expect(screen.getByRole("status").textContent).toBe(ACCESS_KEY_UNSET);
    expect(field().type).toBe("password");
    fireEvent.change(field(), { target: { value: "  sk-123 " } });
    fireEvent.click(screen.getByRole("button", { name: "Use key" }));
    expect(onChange).toHaveBeenCalledWith("sk-123");
    expect(field().value).toBe("");
    rerender(<ScanAccessKey hasKey={true} onChange={onChange} />);
    expect(screen.getByRole("status").textContent).toBe(ACCESS_KEY_SET);
    expect(document.body.textContent).not.toContain("sk-123");
    fireEvent.click(screen.getByRole("button", { name: "Forget key" }));
    expect(onChange).toHaveBeenLastCalledWith("");
  });

  it("does nothing for a blank key", () => {
    const onChange = vi.fn();
    render(<ScanAccessKey hasKey={false} onChange={onChange} />);
    fireEvent.change(field(), { target: { value: "   " } });
    expect((screen.getByRole("button", { name: "Use key" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.submit(field().form!);
    expect(onChange).not.toHaveBeenCalled();
  });

  it.each([
    ["Use key", ""],
    ["Forget key", "sk-1"],
  ])("after %s by keyboard the focus is on the key field", async (name, initial) => {
    onTestFinished(dropFocusWhenDisabled());
    function Owner() {
      const [key, setKey] = useState(initial);
      return <ScanAccessKey hasKey={key !== ""} onChange={setKey} />;
    }
    render(<Owner />);
    fireEvent.change(field(), { target: { value: "sk-2" } });
    const pressed = screen.getByRole("button", { name });
    pressed.focus();
    fireEvent.click(pressed);
    await act(async () => {});
    expect(document.activeElement).toBe(field());
  });
});
