import type { Page } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import { RealCore } from "./realCore";
import { ScanService } from "./scanService";
import { browser, enterAccessKey, server, useBrowserAndServer } from "./session";

// The built page over the real core and a scan service on 127.0.0.1, with 300 saved reviews: what
// the service is asked when the page starts, when a key is entered and when a card is opened.
const REVIEWS = 300;
const POLICY = "/v1/cover-letters/policy";

let page: Page | undefined;
let core: RealCore | undefined;
let service: ScanService | undefined;

useBrowserAndServer();
afterEach(async () => {
  await page?.close();
  expect(await core?.close()).toBe(0);
  await service?.close();
});

describe("the cover-letter price with 300 reviews", () => {
  it("is asked once per key, never without one, and again when a card whose price failed is opened", async () => {
    let policyFails = true;
    service = await ScanService.start({
      "/healthz": () => ({ status: 200, body: { ok: true } }),
      "/v1/analysis": () => ({ status: 200, body: { model: "model-a", promptVersion: "scan-v2" } }),
      "/v1/quota": () => ({ status: 200, body: { remaining: 5, reserved: 0 } }),
      [POLICY]: () =>
        policyFails
          ? { status: 401, body: { code: "unauthorized", retryable: false } }
          : { status: 200, body: { model: "model-a", creditCost: 1 } },
    });
    core = new RealCore({ scanService: service.url, fill: { jobs: REVIEWS, reviews: REVIEWS } });
    page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await core.install(page);
    await page.goto(server.url);

    // The cards in view drawn, and with no key nothing but the health check reached the service.
    const card = (position: number) =>
      page!.locator(`.review-row[aria-setsize="${REVIEWS}"][aria-posinset="${position}"] .review-card`);
    await expect.poll(() => card(1).count()).toBe(1);
    await expect.poll(() => page!.getByText("Credit balance unavailable").count()).toBe(1);
    expect(service.seen.filter((seen) => seen.path !== "/healthz")).toEqual([]);
    expect(await page.locator(".tw\\:alert-error").count()).toBe(0);

    await enterAccessKey("key-1", page);
    await expect.poll(() => service!.requestsOf(POLICY)).toEqual([`GET ${POLICY} key-1`]);
    await expect.poll(() => page!.getByText("Credits Remaining: 5").count()).toBe(1);

    // The price failed: opening a card asks again, once, and every card takes the answer.
    policyFails = false;
    await card(5).locator("summary").click();
    await expect.poll(() => service!.requestsOf(POLICY)).toHaveLength(2);
    await expect
      .poll(() =>
        card(5)
          .getByRole("button", { name: /^Generate .*· 1 credit$/ })
          .count(),
      )
      .toBe(1);
    await card(8).locator("summary").click();
    await expect
      .poll(() =>
        card(8)
          .getByRole("button", { name: /· 1 credit$/ })
          .count(),
      )
      .toBe(1);

    await enterAccessKey("key-2", page);
    await expect
      .poll(() => service!.requestsOf(POLICY))
      .toEqual([`GET ${POLICY} key-1`, `GET ${POLICY} key-1`, `GET ${POLICY} key-2`]);
    await expect
      .poll(() => new Set(service!.requestsOf("/v1/quota")))
      .toEqual(new Set(["GET /v1/quota key-1", "GET /v1/quota key-2"]));
  });
});
