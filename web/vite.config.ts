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
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // Rendering whole panels in jsdom takes seconds when every core is busy: the limit only
    // catches a test that hangs, never a slow machine.
    testTimeout: 60_000,
  },
});
