import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { WorkTypeDropdown } from "./WorkTypeDropdown";

const OPTIONS = [
  { value: "", label: "Any" },
  { value: "fullTime", label: "Full time" },
  { value: "partTimeCasual", label: "Part time / Casual" },
];

function Harness({ onChange, disabled = false }: { onChange: (value: string) => void; disabled?: boolean }) {
  const [value, setValue] = useState("fullTime");
  return (
    <>
      <span id="work-type-label">Work type</span>
      <WorkTypeDropdown
        id="work-type"
        value={value}
        options={OPTIONS}
        disabled={disabled}
        onChange={(next) => {
          onChange(next);
          setValue(next);
        }}
      />
    </>
  );
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const trigger = () => screen.getByRole("combobox");
const list = () => screen.queryByRole("listbox");

describe("WorkTypeDropdown", () => {
  it("opens on the selected option and chooses with Enter exactly once", () => {
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    expect(trigger().getAttribute("aria-controls")).toBe("work-type-options");
    expect(trigger().getAttribute("aria-labelledby")).toBe("work-type-label");
    fireEvent.keyDown(trigger(), { key: "ArrowDown" });
    expect(trigger().getAttribute("aria-expanded")).toBe("true");
    const menu = list()!;
    expect(menu.parentElement).toBe(document.body);
    expect(menu.getAttribute("data-theme")).toBe("qep");
    expect(document.activeElement?.textContent).toBe("Full time");
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(document.activeElement?.textContent).toBe("Part time / Casual");
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(document.activeElement?.textContent).toBe("Any");
    fireEvent.keyDown(document.activeElement!, { key: "End" });
    fireEvent.keyDown(document.activeElement!, { key: "Enter" });
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange).toHaveBeenCalledWith("partTimeCasual");
    expect(list()).toBeNull();
    expect(document.activeElement).toBe(trigger());
    expect(trigger().textContent).toBe("Part time / Casual");
  });

  it("closes on Escape and gives the focus back to the trigger", () => {
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    fireEvent.click(trigger());
    expect(list()).not.toBeNull();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(list()).toBeNull();
    expect(document.activeElement).toBe(trigger());
    expect(onChange).not.toHaveBeenCalled();
  });

  it("moves by type-ahead within 700 ms only", () => {
    vi.useFakeTimers();
    render(<Harness onChange={() => {}} />);
    fireEvent.click(trigger());
    fireEvent.keyDown(document.activeElement!, { key: "p" });
    vi.advanceTimersByTime(300);
    fireEvent.keyDown(document.activeElement!, { key: "a" });
    expect(document.activeElement?.textContent).toBe("Part time / Casual");
    vi.advanceTimersByTime(1000);
    fireEvent.keyDown(document.activeElement!, { key: "a" });
    expect(document.activeElement?.textContent).toBe("Any");
  });

  it("closes on a press outside and when disabled, and never opens disabled", () => {
    const { rerender } = render(<Harness onChange={() => {}} />);
    fireEvent.click(trigger());
    fireEvent.pointerDown(document.body);
    expect(list()).toBeNull();
    fireEvent.click(trigger());
    act(() => rerender(<Harness onChange={() => {}} disabled />));
    expect(list()).toBeNull();
    fireEvent.keyDown(trigger(), { key: "Enter" });
    expect(list()).toBeNull();
  });
});
