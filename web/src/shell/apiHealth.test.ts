// @vitest-environment node
import { describe, expect, it } from "vitest";
import { CHECKING_TEXT, healthText, isHealthAnswer, unavailableHealth } from "./apiHealth";

describe("health texts", () => {
  it.each([
    [null, CHECKING_TEXT],
    [{ reachable: true, url: "https://api.example/healthz", message: "ok" }, "API server connected"],
    [
      { reachable: false, url: "https://api.example/healthz", message: "Timed out." },
      "API server unavailable — https://api.example/healthz. Timed out. Retrying every 30 seconds.",
    ],
    [
      { reachable: false, url: null, message: "No client." },
      "API connection status unavailable. No client. Retrying every 30 seconds.",
    ],
    [
      { reachable: false, url: "", message: "no stop" },
      "API connection status unavailable. no stop Retrying every 30 seconds.",
    ],
  ])("%j reads %s", (health, text) => {
    expect(healthText(health)).toBe(text);
  });

  it("accepts only records with a boolean reachable", () => {
    expect(isHealthAnswer({ reachable: false, url: null, message: "" })).toBe(true);
    expect(isHealthAnswer({ url: "x", message: "y" })).toBe(false);
    expect(isHealthAnswer({ reachable: "true" })).toBe(false);
    expect(isHealthAnswer(null)).toBe(false);
  });

  it("wraps a failure in the restart advice", () => {
    expect(unavailableHealth("Command api_server_health not found")).toEqual({
      reachable: false,
      url: null,
      message:
        "Desktop health check unavailable: Command api_server_health not found. Restart QEP Desktop to load native changes.",
    });
  });
});
