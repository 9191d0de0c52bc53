import { Check, ChevronDown } from "lucide-react";
import { type KeyboardEvent, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { EMPTY_BUFFER, type MenuPosition, menuPosition, typeAhead } from "./workTypeMenu";

export interface DropdownOption {
  value: string;
  label: string;
}

export interface WorkTypeDropdownProps {
  id: string;
  value: string;
  options: readonly DropdownOption[];
  onChange: (value: string) => void;
  disabled?: boolean;
}

const OPEN_KEYS = new Set(["ArrowDown", "ArrowUp", "Enter", " "]);

// A keyboard-operated list box whose list is placed outside the pages, next to its trigger, so the
// card that holds it never cuts it off.
export function WorkTypeDropdown({ id, value, options, onChange, disabled = false }: WorkTypeDropdownProps) {
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const [position, setPosition] = useState<MenuPosition | null>(null);
  // The list goes to the end of the page's main landmark (outside every page and every box that
  // clips), so that it stays inside a landmark; without one, to the end of the body.
  const [host, setHost] = useState<Element | null>(null);
  const buffer = useRef(EMPTY_BUFFER);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const optionRefs = useRef<(HTMLButtonElement | null)[]>([]);

  const selectedIndex = options.findIndex((option) => option.value === value);
  const selected = selectedIndex >= 0 ? options[selectedIndex] : undefined;

  const close = useCallback((returnFocus: boolean) => {
    setOpen(false);
    if (returnFocus) triggerRef.current?.focus();
  }, []);

  const openList = () => {
    const trigger = triggerRef.current;
    if (disabled || !trigger) return;
    const box = trigger.getBoundingClientRect();
    setHost(trigger.closest("main") ?? document.body);
    setPosition(menuPosition(box, { width: window.innerWidth, height: window.innerHeight }, options.length));
    setActive(selectedIndex >= 0 ? selectedIndex : 0);
    buffer.current = EMPTY_BUFFER;
    setOpen(true);
  };

  const choose = (index: number) => {
    const option = options[index];
    if (!option) return;
    onChange(option.value);
    close(true);
  };

  // The active option holds the focus while the list is open.
  useLayoutEffect(() => {
    if (open) optionRefs.current[active]?.focus();
  }, [open, active]);

  useEffect(() => {
    if (open && disabled) close(false);
  }, [open, disabled, close]);

  useEffect(() => {
    if (!open) return;
    const inside = (target: EventTarget | null) =>
      target instanceof Node &&
      (listRef.current?.contains(target) === true || triggerRef.current?.contains(target) === true);
    const onPointerDown = (event: PointerEvent) => {
      if (!inside(event.target)) close(false);
    };
    const onScroll = (event: Event) => {
      if (!(event.target instanceof Node && listRef.current?.contains(event.target))) close(false);
    };
    const onFocusIn = (event: FocusEvent) => {
      if (!inside(event.target)) close(false);
    };
    const onResize = () => close(true);
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("scroll", onScroll, true);
    document.addEventListener("focusin", onFocusIn);
    window.addEventListener("resize", onResize);
    return () => {
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("scroll", onScroll, true);
      document.removeEventListener("focusin", onFocusIn);
      window.removeEventListener("resize", onResize);
    };
  }, [open, close]);

  const onTriggerKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (!OPEN_KEYS.has(event.key)) return;
    event.preventDefault();
    if (!open) openList();
  };

  const onListKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const count = options.length;
    switch (event.key) {
      case "Escape":
        event.preventDefault();
        close(true);
        return;
      case "Tab":
        // The focus goes back to the trigger first, so the Tab moves on from there.
        close(true);
        return;
      case "Enter":
      case " ":
        event.preventDefault();
        choose(active);
        return;
      case "ArrowDown":
        event.preventDefault();
        setActive((index) => (index + 1) % count);
        return;
      case "ArrowUp":
        event.preventDefault();
        setActive((index) => (index - 1 + count) % count);
        return;
      case "Home":
        event.preventDefault();
        setActive(0);
        return;
      case "End":
        event.preventDefault();
        setActive(count - 1);
        return;
    }
    if (event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey) {
      event.preventDefault();
      const next = typeAhead(
        buffer.current,
        event.key,
        Date.now(),
        options.map((option) => option.label),
      );
      buffer.current = next.buffer;
      if (next.index !== null) setActive(next.index);
    }
  };

  return (
    <div className="work-type-dropdown">
      <button
        ref={triggerRef}
        type="button"
        id={id}
        className="work-type-trigger"
        role="combobox"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={`${id}-options`}
        aria-labelledby={`${id}-label`}
        disabled={disabled}
        onClick={() => (open ? close(true) : openList())}
        onKeyDown={onTriggerKeyDown}
      >
        <span>{selected?.label ?? ""}</span>
        <ChevronDown size={16} aria-hidden="true" />
      </button>
      {open &&
        position &&
        host &&
        createPortal(
          <div
            ref={listRef}
            className="work-type-menu"
            id={`${id}-options`}
            role="listbox"
            aria-labelledby={`${id}-label`}
            data-theme="qep"
            data-placement={position.upwards ? "up" : "down"}
            style={{
              top: position.top,
              left: position.left,
              width: position.width,
              maxHeight: position.maxHeight,
            }}
            onKeyDown={onListKeyDown}
          >
            {options.map((option, index) => (
              <button
                key={option.value}
                ref={(element) => {
                  optionRefs.current[index] = element;
                }}
                type="button"
                role="option"
                tabIndex={-1}
                aria-selected={option.value === value}
                data-active={index === active ? "" : undefined}
                onPointerMove={() => setActive(index)}
                onClick={() => choose(index)}
              >
                <span>{option.label}</span>
                {option.value === value && <Check size={16} aria-hidden="true" />}
              </button>
            ))}
          </div>,
          host,
        )}
    </div>
  );
}
