const UNITS: [number, string][] = [
  [1_000_000_000, "GB"],
  [1_000_000, "MB"],
  [1_000, "KB"],
];

// Decimal units with two decimals rounded to the nearest hundredth.
export function formatBytes(bytes: number): string {
  for (const [size, unit] of UNITS) {
    if (bytes >= size) return `${(bytes / size).toFixed(2)} ${unit}`;
  }
  return `${bytes} bytes`;
}
