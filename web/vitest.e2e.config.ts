import { defineConfig } from "vitest/config";

// Browser tests drive the built page in Debian's chromium; they run one file at a time so that
// only one browser is up at once.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 60_000,
    // A loaded machine may take a while to render; polls wait for the page, not for timers.
    expect: { poll: { timeout: 10_000 } },
  },
});
