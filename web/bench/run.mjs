// Runs the bench's TypeScript through Vite's module runner; the bench is no test, so it does not
// go through Vitest.
import { fileURLToPath } from "node:url";
import { runnerImport } from "vite";

const { module } = await runnerImport(fileURLToPath(new URL("./bench.ts", import.meta.url)));
await module.main(process.argv.slice(2));
