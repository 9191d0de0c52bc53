// Writes the C++ source of the embedded asset table from the web build output: every file of
// the output folder becomes one Brotli stream (made by the brotli program) under the key "/" +
// its relative path, and every script file adds its CSP source hash.
//
//   node embed_assets.mjs --dist DIR --brotli PATH --work DIR --out FILE
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, relative, sep } from "node:path";
import { parseArgs } from "node:util";

const { values } = parseArgs({
  options: {
    dist: { type: "string" },
    brotli: { type: "string" },
    work: { type: "string" },
    out: { type: "string" },
  },
});
for (const name of ["dist", "brotli", "work", "out"]) {
  if (!values[name]) throw new Error(`missing --${name}`);
}

function filesBelow(folder) {
  const found = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) found.push(...filesBelow(path));
    else if (entry.isFile()) found.push(path);
  }
  return found;
}

const files = filesBelow(values.dist).sort();
if (!files.some((file) => relative(values.dist, file) === "index.html")) {
  throw new Error(`${values.dist} has no index.html; build the web interface first`);
}

rmSync(values.work, { recursive: true, force: true });
mkdirSync(values.work, { recursive: true });

const entries = [];
const scriptHashes = [];
files.forEach((file, index) => {
  const key = "/" + relative(values.dist, file).split(sep).join("/");
  const compressed = join(values.work, `${index}.br`);
  // --no-copy-stat: the output keeps its own time stamp, so an unchanged page does not look new.
  execFileSync(values.brotli, ["--no-copy-stat", "--best", "--force", "--output=" + compressed, file]);
  const stream = readFileSync(compressed);
  entries.push({ key, stream, size: readFileSync(file).length });
  if (key.endsWith(".js")) {
    const digest = createHash("sha256").update(readFileSync(file)).digest("base64");
    scriptHashes.push(`'sha256-${digest}'`);
  }
});

const cString = (text) => JSON.stringify(text);
const bytes = (buffer) => {
  const lines = [];
  for (let i = 0; i < buffer.length; i += 20) {
    lines.push("    " + Array.from(buffer.subarray(i, i + 20), (b) => `${b},`).join(""));
  }
  return lines.join("\n");
};

let source = `// Generated from the web build output by desktop/cmake/embed_assets.mjs. Do not edit.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "embedded_assets.hpp"

namespace qep::embedded_assets {
namespace {
`;
entries.forEach((entry, index) => {
  source += `// ${entry.key}: ${entry.size} bytes, ${entry.stream.length} compressed\n`;
  source += `alignas(16) constexpr unsigned char kStream${index}[] = {\n${bytes(entry.stream)}\n};\n`;
});
source += `
constexpr std::array<StoredAsset, ${entries.length}> kEntries{{
${entries.map((entry, index) => `    {${cString(entry.key)}, std::span<const unsigned char>(kStream${index})},`).join("\n")}
}};
constexpr std::array<std::string_view, ${scriptHashes.length}> kScriptHashes{{
${scriptHashes.map((hash) => `    ${cString(hash)},`).join("\n")}
}};
}  // namespace

std::span<const StoredAsset> stored_assets() { return kEntries; }
std::span<const std::string_view> global_hashes() { return kScriptHashes; }

}  // namespace qep::embedded_assets
`;

mkdirSync(dirname(values.out), { recursive: true });
writeFileSync(values.out, source);
