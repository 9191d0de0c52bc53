import { describe, expect, inject, it } from "vitest";
import { CORE_COMMANDS, type CommandSpec, PLUGIN_COMMANDS } from "../src/commands";

// The page's command list against the table the core prints: a renamed command or argument, a
// changed kind or reading order fails here instead of in the desktop window.
describe("the page's command list", () => {
  const table = inject("coreTable");

  it("names every command of the core with the same arguments, kinds and order", () => {
    const ours = Object.entries(CORE_COMMANDS as Record<string, CommandSpec>).map(([name, command]) => ({
      name,
      runs: command.runs,
      args: Object.entries(command.args).map(([key, arg]) => ({
        key,
        kind: arg.kind,
        optional: arg.optional === true,
      })),
    }));
    expect(ours).toEqual(table.commands);
  });

  it("uses only plugin commands granted to the window", () => {
    for (const cmd of Object.keys(PLUGIN_COMMANDS)) expect(table.plugins, cmd).toContain(cmd);
  });
});
