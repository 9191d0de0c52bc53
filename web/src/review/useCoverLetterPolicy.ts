// The scan service's cover-letter price and model. It depends on the access key alone, so the
// panel asks once per key and every review card uses that answer: a thousand cards asking each
// for themselves sent a thousand identical requests at every start. Without a key nothing is
// asked (the service would only refuse it).
import { useCallback, useEffect, useState } from "react";
import { invoke } from "../host";
import type { CoverLetterPolicy } from "../records";

export type PolicyState =
  | { kind: "none" }
  | { kind: "loading" }
  // `policy` null: the service offers no cover letters.
  | { kind: "ready"; policy: CoverLetterPolicy | null }
  | { kind: "failed" };

export const NO_POLICY: PolicyState = { kind: "none" };
const LOADING: PolicyState = { kind: "loading" };
const FAILED: PolicyState = { kind: "failed" };

export function isPolicy(value: unknown): value is CoverLetterPolicy {
  return (
    typeof value === "object" &&
    value !== null &&
    typeof (value as CoverLetterPolicy).creditCost === "number" &&
    typeof (value as CoverLetterPolicy).model === "string"
  );
}

export interface CoverLetterPolicyLoad {
  state: PolicyState;
  // Asks again after a failure (a card whose policy failed was opened); otherwise does nothing.
  retry: () => void;
}

export function useCoverLetterPolicy(credential: string): CoverLetterPolicyLoad {
  const [attempt, setAttempt] = useState(0);
  const [answer, setAnswer] = useState<{ credential: string; attempt: number; state: PolicyState } | null>(null);

  useEffect(() => {
    if (credential === "") return;
    let current = true;
    const settle = (state: PolicyState) => {
      if (current) setAnswer({ credential, attempt, state });
    };
    invoke("cover_letter_policy", { credential }).then(
      (policy: unknown) => settle({ kind: "ready", policy: isPolicy(policy) ? policy : null }),
      () => settle(FAILED),
    );
    return () => {
      current = false;
    };
  }, [credential, attempt]);

  // An answer counts only for the key and the attempt it was asked for.
  const state =
    credential === ""
      ? NO_POLICY
      : answer !== null && answer.credential === credential && answer.attempt === attempt
        ? answer.state
        : LOADING;
  const failed = state.kind === "failed";
  const retry = useCallback(() => {
    if (failed) setAttempt((value) => value + 1);
  }, [failed]);
  return { state, retry };
}
