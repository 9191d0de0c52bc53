// The desktop core's own command table, as qep-harness prints it. The browser tests need the
// built harness: QEP_HARNESS names it, else the build folder's at the repository root.
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";

export interface CoreArg {
  key: string;
  kind: string;
  optional: boolean;
}

export interface CoreTable {
  commands: { name: string; runs: "main" | "task"; args: CoreArg[] }[];
  // Plugin commands granted to the window.
  plugins: string[];
  // The opener's address patterns, "https://" + host + "/*".
  openUrl: string[];
  // Commands whose equal calls the page bridge may let share one answer.
  readOnly: string[];
}

export function harnessPath(): string {
  return process.env.QEP_HARNESS ?? fileURLToPath(new URL("../../build/bin/qep-harness", import.meta.url));
}

export function readCoreTable(): CoreTable {
  let printed: string;
  try {
    printed = execFileSync(harnessPath(), ["--print-commands"], { encoding: "utf8" });
  } catch (error) {
    throw new Error(`${harnessPath()} --print-commands failed (build qep-harness, or set QEP_HARNESS): ${error}`, {
      cause: error,
    });
  }
  return JSON.parse(printed) as CoreTable;
}
