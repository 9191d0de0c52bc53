import { useEffect, useState } from "react";
import { Spinner } from "../components/Spinner";
import { invoke } from "../host";
import {
  type ApiServerHealth,
  HEALTH_POLL_MS,
  OUTDATED_RESPONSE,
  healthText,
  isHealthAnswer,
  unavailableHealth,
} from "./apiHealth";
import { useAttention } from "./useAttention";

// Polls the scan service's health: the next check is timed from the previous answer, so checks
// never overlap.
export function ApiServerStatus() {
  const [health, setHealth] = useState<ApiServerHealth | null>(null);

  useEffect(() => {
    let cancelled = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const check = async () => {
      let next: ApiServerHealth;
      try {
        const answer: unknown = await invoke("api_server_health");
        next = isHealthAnswer(answer) ? answer : unavailableHealth(OUTDATED_RESPONSE);
      } catch (failure) {
        next = unavailableHealth(failure);
      }
      if (cancelled) return;
      setHealth(next);
      timer = setTimeout(check, HEALTH_POLL_MS);
    };
    void check();
    return () => {
      cancelled = true;
      if (timer !== undefined) clearTimeout(timer);
    };
  }, []);

  const text = healthText(health);
  const state = health === null ? "checking" : health.reachable ? "online" : "offline";
  // The offline dot pulses while someone is at the window, and from each new answer on.
  const watched = useAttention(state === "offline", text);
  // The tooltip sits on a wrapper: it shows while the wrapper is hovered or holds keyboard focus,
  // and the indicator inside it is the tab stop. The indicator stands in the window's top right
  // corner, so the tooltip opens below it, towards the left, and never wider than the window: a
  // long offline message beside it would run off the top.
  return (
    <span
      className="tw:tooltip tw:tooltip-bottom tw:tooltip-end tw:before:max-w-[min(20rem,calc(100vw-2rem))]"
      data-tip={text}
    >
      <span className="api-server-status" role="img" tabIndex={0} aria-label={text} data-state={state}>
        {state === "checking" && <Spinner size="xs" />}
        {state === "online" && <span className="tw:status tw:status-success" aria-hidden="true" />}
        {state === "offline" && (
          <span
            className="tw:status tw:status-error api-status-pulse"
            data-resting={watched ? undefined : ""}
            aria-hidden="true"
          />
        )}
      </span>
    </span>
  );
}
