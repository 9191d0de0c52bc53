// A stand-in for the browser helper in tests: it answers each operation from fixture files, or
// misbehaves on purpose (hangs, crashes, floods its output) so that every path of the runner
// can be exercised against a real child process.
//
//   node index.mjs <operation> <argument>
//
// Behaviour names, usable as the argument of the fixture operations and as the "keywords" of a
// live search address:
//   hang            never answers; also starts a grandchild in the same process group
//   orphan          starts a grandchild in its process group, prints {"grandchild":<pid>} and
//                   exits with status 0, leaving the grandchild running
//   crash           prints a valid answer, then exits with status 1
//   killed          kills itself with SIGKILL
//   empty           prints nothing and exits with status 0
//   not-json        prints text that is not JSON
//   invalid-utf8    prints bytes that are not UTF-8
//   bytes-<n>       prints exactly n bytes ("a" repeated)
//   padded-<n>      prints a valid search answer padded with spaces to exactly n bytes
//   report-child    writes a line to standard error, then prints what it was started with:
//                   {"argv":[script, operation, argument],"stdinIsNull":..,"stdinAtEnd":..,
//                   "stderrIsNull":..}; standard input is read only when it cannot block
// Any other argument names a fixture file: fixtures/<operation folder>/<name>.json, in which
// "{{url}}" is replaced by the requested address (as a JSON string body) and "{{jobId}}" by the
// number of a requested job page ("" for other addresses).
//
// A live job page answers from the fixture named by its number, or from the one named by its
// query key "fixture" when given (which may also name a behaviour), else from "default".
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const [operation = "", argument = ""] = process.argv.slice(2);

// QEP_FAKE_HELPER_LOG names a file to which every run adds its operation and argument as one JSON
// line, so that a test can tell which runs happened.
if (process.env.QEP_FAKE_HELPER_LOG) {
  fs.appendFileSync(process.env.QEP_FAKE_HELPER_LOG, `${JSON.stringify([operation, argument])}\n`);
}

// Standard output is written synchronously through the descriptor, never through
// process.stdout, so that nothing is lost when the process exits right after.
function write(data) {
  const buffer = Buffer.isBuffer(data) ? data : Buffer.from(data, "utf8");
  let offset = 0;
  while (offset < buffer.length) {
    offset += fs.writeSync(1, buffer, offset, buffer.length - offset);
  }
}

function envelope(operationName, result, diagnostics = null) {
  return JSON.stringify({ protocolVersion: 1, operation: operationName, result, diagnostics });
}

const expectedOperation = {
  "fixture-search": "fixtureSearch",
  "live-search": "liveSeekSearch",
  "fixture-detail": "fixtureDetail",
  "live-detail": "liveSeekDetail",
};

function hang() {
  // The grandchild shares the process group and the output pipe, like a browser would.
  spawn(process.execPath, ["-e", "setInterval(() => {}, 1000)"], {
    stdio: ["ignore", "inherit", "ignore"],
  });
  setInterval(() => {}, 1000);
}

function behave(name) {
  const sized = /^(bytes|padded)-(\d+)$/.exec(name);
  if (sized) {
    const size = Number(sized[2]);
    if (sized[1] === "bytes") {
      write(Buffer.alloc(size, "a"));
    } else {
      const answer = envelope(expectedOperation[operation] ?? operation, { kind: "emptyResults" });
      write(answer + " ".repeat(Math.max(0, size - Buffer.byteLength(answer))));
    }
    process.exit(0);
  }
  switch (name) {
    case "hang":
      hang();
      return true;
    case "orphan": {
      const child = spawn(process.execPath, ["-e", "setInterval(() => {}, 1000)"], {
        stdio: ["ignore", "inherit", "ignore"],
      });
      write(JSON.stringify({ grandchild: child.pid }));
      process.exit(0);
    }
    case "crash":
      write(envelope(expectedOperation[operation] ?? operation, { kind: "emptyResults" }));
      process.exit(1);
    case "killed":
      process.kill(process.pid, "SIGKILL");
      return true;
    case "empty":
      process.exit(0);
    case "not-json":
      write("this is not an answer\n");
      process.exit(0);
    case "report-child": {
      process.stderr.write("noise on standard error\n");
      const devNull = fs.statSync("/dev/null");
      const isNull = (fd) => {
        const stat = fs.fstatSync(fd);
        return stat.isCharacterDevice() && stat.rdev === devNull.rdev;
      };
      // Reading a pipe, socket or terminal could wait for ever.
      const mayBlock = !isNull(0) && !fs.fstatSync(0).isFile();
      write(
        JSON.stringify({
          argv: process.argv.slice(1),
          stdinIsNull: isNull(0),
          stdinAtEnd: mayBlock ? null : fs.readSync(0, Buffer.alloc(1)) === 0,
          stderrIsNull: isNull(2),
        }),
      );
      process.exit(0);
    }
    case "invalid-utf8":
      write(Buffer.from([0x7b, 0x22, 0xff, 0xfe, 0x22, 0x7d]));
      process.exit(0);
    default:
      return false;
  }
}

function answerFromFixture(folder, name, url) {
  // Fixture names are plain words; anything else is unknown.
  const file = /^[A-Za-z0-9_-]+$/.test(name) ? path.join(here, "fixtures", folder, `${name}.json`) : null;
  if (file === null || !fs.existsSync(file)) {
    write(envelope(expectedOperation[operation], { kind: "error", code: "unknown_fixture" }));
    process.exit(0);
  }
  const text = fs.readFileSync(file, "utf8");
  write(
    text
      .replaceAll("{{url}}", JSON.stringify(url).slice(1, -1))
      .replaceAll("{{jobId}}", jobNumber(url)),
  );
  process.exit(0);
}

function jobNumber(address) {
  try {
    const match = /^\/job\/(\d+)$/.exec(new URL(address).pathname);
    return match ? match[1] : "";
  } catch {
    return "";
  }
}

function liveKey(address) {
  try {
    const url = new URL(address);
    if (operation === "live-search") return url.searchParams.get("keywords") ?? "";
    return url.searchParams.get("fixture") ?? jobNumber(address);
  } catch {
    return "";
  }
}

switch (operation) {
  case "fixture-search":
  case "fixture-detail":
    if (!behave(argument)) {
      answerFromFixture(operation === "fixture-search" ? "search" : "detail", argument, argument);
    }
    break;
  case "live-search":
  case "live-detail": {
    const key = liveKey(argument);
    const folder = operation;
    const known = /^[A-Za-z0-9_-]+$/.test(key) && fs.existsSync(path.join(here, "fixtures", folder, `${key}.json`));
    if (!behave(key)) answerFromFixture(folder, known ? key : "default", argument);
    break;
  }
  case "browser-readiness": {
    const mode = process.env.QEP_FAKE_READINESS ?? "available";
    if (mode === "hang") {
      hang();
    } else if (mode === "fail") {
      process.exit(2);
    } else {
      write(`${mode}\n`);
      process.exit(0);
    }
    break;
  }
  default:
    process.exit(3);
}
