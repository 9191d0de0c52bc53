// Builds the page bridge that the desktop host adds to its pages: pageBridge.ts and
// answerWorker.ts with their types removed by TypeScript (each file on its own, as CommonJS, so
// no bundler is needed), the worker as a script text of its own inside the bridge. The result is
// one script expression whose value is a function of the window and the host's settings:
//
//   (<page bridge>)(window, {"readOnly": ["saved_jobs"]});
//
//   node bridge/build.mjs --cpp OUT.cpp    writes the C++ source the desktop host compiles in
//   node bridge/build.mjs --js OUT.js      writes the expression itself (for tests of the host)
//
// The browser tests and the bench import buildPageBridge() and get the same text.
import { readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const source = (name) => readFileSync(fileURLToPath(new URL(name, import.meta.url)), "utf8");

// One file without its types, as a CommonJS body that fills `exports` (the wrapping function's
// parameter, so that the body's "use strict" opens the function and holds for all of it). The bridge's files import
// nothing at run time: a `require` left in the output means one of them does.
function strip(name) {
  const { outputText } = ts.transpileModule(source(name), {
    fileName: name,
    reportDiagnostics: false,
    compilerOptions: {
      target: ts.ScriptTarget.ES2022,
      module: ts.ModuleKind.CommonJS,
      removeComments: true,
      verbatimModuleSyntax: false,
    },
  });
  if (/\brequire\(/.test(outputText)) throw new Error(`${name} imports at run time; the bridge must stand alone`);
  return outputText;
}

// The worker's script: started on its own global scope.
export function buildAnswerWorker() {
  return `(function (exports) {\n${strip("answerWorker.ts")}\nexports.startAnswerWorker(self);\n})({});\n`;
}

// The bridge: an expression whose value is the function (window, settings) that installs it.
export function buildPageBridge() {
  const worker = JSON.stringify(buildAnswerWorker());
  return (
    `(function (exports) {\n${strip("pageBridge.ts")}\n` +
    `var workerSource = ${worker};\n` +
    "return function (target, settings) { exports.installPageBridge(target, settings, workerSource); };\n})({})"
  );
}

// The C++ source of the host's page_bridge_script(). The script goes in a raw string literal.
export function pageBridgeCpp(script) {
  const end = ")QEPJS";
  if (script.includes(end)) throw new Error(`the bridge holds ${end}, which ends its raw string`);
  return [
    "// Generated from web/bridge/ by web/bridge/build.mjs. Do not edit.",
    '#include "page_bridge.hpp"',
    "",
    "namespace qep::host::gtk {",
    "",
    "std::string_view page_bridge_script() {",
    `  return R"QEPJS(${script})QEPJS";`,
    "}",
    "",
    "}  // namespace qep::host::gtk",
    "",
  ].join("\n");
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [flag, out] = process.argv.slice(2);
  if (!out || (flag !== "--cpp" && flag !== "--js")) {
    console.error("usage: node bridge/build.mjs --cpp OUT.cpp | --js OUT.js");
    process.exit(2);
  }
  const script = buildPageBridge();
  writeFileSync(out, flag === "--cpp" ? pageBridgeCpp(script) : script);
}
