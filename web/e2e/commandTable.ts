// What the fake core accepts: the page's own command list (src/commands.ts), which
// commands.e2e.ts checks against the core's table, and the job-board hosts of the core's opener
// scope.
import { CORE_COMMANDS, type CommandSpec, PLUGIN_COMMANDS } from "../src/commands";
import { readCoreTable } from "./coreTable";

export { CORE_COMMANDS, PLUGIN_COMMANDS };

let hosts: readonly string[] | undefined;

// Read from the core when first needed (the bench runs the fake core without opening pages).
export function jobBoardHosts(): readonly string[] {
  hosts ??= readCoreTable().openUrl.map((pattern) => {
    const host = /^https:\/\/([^/*]+)\/\*$/.exec(pattern);
    if (!host) throw new Error(`unexpected opener pattern ${pattern}`);
    return host[1];
  });
  return hosts;
}

// Why a call is refused, or null when its name and keys are in the list.
export function refusal(cmd: string, args: unknown): string | null {
  const core: CommandSpec | undefined = (CORE_COMMANDS as Record<string, CommandSpec>)[cmd];
  const plugin: readonly string[] | undefined = (PLUGIN_COMMANDS as Record<string, readonly string[]>)[cmd];
  if (!core && !plugin) return `Command ${cmd} not found`;
  if (typeof args !== "object" || args === null || Array.isArray(args)) {
    return `command ${cmd} expects one object of arguments`;
  }
  const known = core ? [...Object.keys(core.args), ...Object.keys(core.alsoSent ?? {})] : plugin!;
  for (const key of Object.keys(args)) {
    if (!known.includes(key)) return `command ${cmd} has no argument ${key}`;
  }
  const required = core
    ? Object.entries(core.args)
        .filter(([, arg]) => !arg.optional)
        .map(([key]) => key)
    : plugin!;
  for (const key of required) {
    const present = key in args && (args as Record<string, unknown>)[key] !== null;
    if (!present) return `invalid args \`${key}\` for command \`${cmd}\`: command ${cmd} missing required key ${key}`;
  }
  return null;
}
