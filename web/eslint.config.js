// Lint for the page, its tests and the browser tests: the recommended JavaScript and TypeScript
// rules, and React's rules of hooks for the page. `npm run lint` allows no warning either.
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default defineConfig(
  { ignores: ["node_modules/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    // Plain scripts run in Node.js (TypeScript files get their globals from the type check).
    files: ["**/*.{js,mjs}"],
    languageOptions: { globals: { process: "readonly", URL: "readonly", console: "readonly" } },
  },
  {
    // The hooks rules only; the plugin's other rules check code for the React Compiler, which this
    // page does not use.
    files: ["src/**/*.{ts,tsx}", "e2e/harness/**/*.tsx"],
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
);
