// A stand-in for the scan service on 127.0.0.1: it records every request it receives and answers
// each path from a table (a path it does not know gets 404).
import { type Server, createServer } from "node:http";
import type { AddressInfo } from "node:net";

export interface Seen {
  method: string;
  path: string;
  authorization: string | undefined;
}

export type Reply = (seen: Seen) => { status: number; body: unknown };

export class ScanService {
  readonly seen: Seen[] = [];
  private readonly server: Server;

  private constructor(replies: Record<string, Reply>) {
    this.server = createServer((request, response) => {
      const seen = {
        method: request.method ?? "",
        path: new URL(request.url ?? "/", "http://127.0.0.1").pathname,
        authorization: request.headers.authorization,
      };
      this.seen.push(seen);
      request.resume();
      const reply = replies[seen.path];
      const { status, body } = reply ? reply(seen) : { status: 404, body: { code: "not_found", retryable: false } };
      response.writeHead(status, { "content-type": "application/json" }).end(JSON.stringify(body));
    });
  }

  static async start(replies: Record<string, Reply>): Promise<ScanService> {
    const service = new ScanService(replies);
    await new Promise<void>((resolve) => service.server.listen(0, "127.0.0.1", resolve));
    return service;
  }

  get url(): string {
    return `http://127.0.0.1:${(this.server.address() as AddressInfo).port}/`;
  }

  // The requests for one path, as "METHOD path credential" (the bearer credential, or "none").
  requestsOf(path: string): string[] {
    return this.seen
      .filter((seen) => seen.path === path)
      .map((seen) => `${seen.method} ${seen.path} ${seen.authorization?.replace(/^Bearer /, "") ?? "none"}`);
  }

  close(): Promise<void> {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}
