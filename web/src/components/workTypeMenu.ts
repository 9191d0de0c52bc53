// Placement and type-ahead rules of the work-type list, kept apart from the component so they can
// be checked without a layout engine.

export const OPTION_HEIGHT = 40;
export const LIST_PADDING = 12;
export const EDGE_ROOM = 12;
export const GAP = 6;
export const TYPE_AHEAD_MS = 700;

export interface TriggerBox {
  top: number;
  bottom: number;
  left: number;
  width: number;
}

export interface MenuPosition {
  top: number;
  left: number;
  width: number;
  maxHeight: number;
  upwards: boolean;
}

export function menuPosition(
  trigger: TriggerBox,
  viewport: { width: number; height: number },
  optionCount: number,
): MenuPosition {
  const needed = OPTION_HEIGHT * optionCount + LIST_PADDING;
  const below = viewport.height - trigger.bottom - EDGE_ROOM;
  const above = trigger.top - EDGE_ROOM;
  const upwards = below < needed && above > below;
  const maxHeight = Math.max(upwards ? above : below, OPTION_HEIGHT);
  const top = upwards ? Math.max(trigger.top - Math.min(needed, maxHeight) - GAP, GAP) : trigger.bottom + GAP;
  const left = Math.max(Math.min(trigger.left, viewport.width - GAP - trigger.width), GAP);
  return { top, left, width: trigger.width, maxHeight, upwards };
}

export interface TypeAheadBuffer {
  text: string;
  at: number;
}

export const EMPTY_BUFFER: TypeAheadBuffer = { text: "", at: Number.NEGATIVE_INFINITY };

// Adds one typed character; answers the new buffer and the index of the first label that starts
// with it, or null when none does.
export function typeAhead(
  buffer: TypeAheadBuffer,
  key: string,
  now: number,
  labels: readonly string[],
): { buffer: TypeAheadBuffer; index: number | null } {
  const char = key.toLowerCase();
  const text = now - buffer.at < TYPE_AHEAD_MS ? buffer.text + char : char;
  const found = labels.findIndex((label) => label.toLowerCase().startsWith(text));
  return { buffer: { text, at: now }, index: found < 0 ? null : found };
}
