import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// The desktop build embeds everything under ../dist; no public folder, so dist holds exactly the
// page, its script and its style sheet.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  publicDir: false,
  build: {
    outDir: fileURLToPath(new URL("../dist", import.meta.url)),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "bridge/**/*.test.ts"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // Every file still gets a fresh global context, but a worker loads jsdom, React and the
    // testing library once and keeps their compiled code warm: a process per file paid that again
    // for each file, and that start-up, not the tests, took the seconds on a busy machine.
    pool: "vmThreads",
    // Each worker pays that start-up once, and the suite is only seconds of work: on a busy machine
    // one worker finished first and used the least CPU (measured against two, four and seven).
    maxWorkers: 1,
    // Limits for a loaded machine: beside four busy loops per core the slowest test (the worker's
    // first, which warms everything up) took seven seconds. These only catch a test that never ends.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
