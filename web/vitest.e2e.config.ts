import { defineConfig } from "vitest/config";

// Browser tests drive the built page in Debian's chromium; one chromium serves the run and the
// files take turns, so only one page is busy at a time.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    globalSetup: ["e2e/globalSetup.ts"],
    fileParallelism: false,
    // The files run one after another in one worker that loads playwright-core and Vite once;
    // each test still gets a fresh browser context and fake core (e2e/session.ts).
    isolate: false,
    // Limits for a loaded two-core machine, where the longest test took fifteen seconds; they
    // only catch a test that never ends. Polls wait for the page, not for timers.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    expect: { poll: { timeout: 20_000 } },
  },
});
