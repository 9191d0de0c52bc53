import { failureText } from "../host";

export interface ApiServerHealth {
  reachable: boolean;
  url: string | null;
  message: string;
}

export const HEALTH_POLL_MS = 30_000;
export const CHECKING_TEXT = "Checking API server connection via /healthz…";
export const ONLINE_TEXT = "API server connected";
export const OUTDATED_RESPONSE = "Native health check uses an outdated response format";

export function isHealthAnswer(answer: unknown): answer is ApiServerHealth {
  return (
    typeof answer === "object" && answer !== null && typeof (answer as { reachable?: unknown }).reachable === "boolean"
  );
}

export function unavailableHealth(failure: unknown): ApiServerHealth {
  return {
    reachable: false,
    url: null,
    message: `Desktop health check unavailable: ${failureText(failure)}. Restart QEP Desktop to load native changes.`,
  };
}

// The indicator's accessible name and tooltip; null health means the first check is still out.
export function healthText(health: ApiServerHealth | null): string {
  if (health === null) return CHECKING_TEXT;
  if (health.reachable) return ONLINE_TEXT;
  const what =
    typeof health.url === "string" && health.url !== ""
      ? `API server unavailable — ${health.url}`
      : "API connection status unavailable";
  return `${what}. ${health.message} Retrying every 30 seconds.`;
}
