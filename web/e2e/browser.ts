// Debian's chromium driven by playwright-core, and a static server for built pages on 127.0.0.1.
import { createReadStream, existsSync, statSync } from "node:fs";
import { type Server, createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { type Browser, type BrowserServer, chromium } from "playwright-core";
import { inject } from "vitest";
import { heldAnswer } from "../bridge/testLines";

export const DIST = fileURLToPath(new URL("../../dist", import.meta.url));

const CONTENT_TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

export const LAUNCH_OPTIONS = {
  executablePath: "/usr/bin/chromium",
  args: [
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ],
};

// One chromium serves the whole run (started by e2e/globalSetup.ts); starting one per test file
// cost seconds each on a busy machine. Its endpoint listens on 127.0.0.1: Playwright's default,
// "localhost", does not resolve on a machine without /etc/hosts.
export function launchChromiumServer(): Promise<BrowserServer> {
  return chromium.launchServer({ ...LAUNCH_OPTIONS, host: "127.0.0.1" });
}

export function connectChromium(): Promise<Browser> {
  return chromium.connect(inject("chromiumEndpoint"));
}

export interface StaticServer {
  url: string;
  close(): Promise<void>;
}

// `extra` adds large answers' texts served at the given paths (beside the folder's files), as the
// host serves them (heldAnswer).
export async function serveFolder(
  folder: string,
  extra: ReadonlyMap<string, string> = new Map(),
): Promise<StaticServer> {
  // Encoded once: a response written from a string of tens of megabytes took seconds.
  const extraBytes = new Map([...extra].map(([path, text]) => [path, heldAnswer(text).body]));
  if (!existsSync(join(folder, "index.html"))) {
    throw new Error(
      `${folder} has no index.html: npm run e2e builds the page before testing it; npm run e2e:dist tests the last build`,
    );
  }
  const server: Server = createServer((request, response) => {
    const path = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
    const bytes = extraBytes.get(path);
    if (bytes !== undefined) {
      response
        .writeHead(200, { "content-type": "application/octet-stream", "content-length": bytes.length })
        .end(bytes);
      return;
    }
    const file = normalize(join(folder, path === "/" ? "index.html" : path));
    if (!file.startsWith(folder + sep) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": CONTENT_TYPES[extname(file)] ?? "application/octet-stream" });
    createReadStream(file).pipe(response);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}
