import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { deferred } from "../test/deferred";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { useCoverLetterPolicy } from "./useCoverLetterPolicy";

afterEach(removeFakeBridge);

const settle = () => act(async () => {});
const POLICY = { model: "model-a", creditCost: 1 };

// Outside StrictMode, which runs every effect twice: these tests count requests.
function renderPolicy(credential: string) {
  return renderHook(({ key }) => useCoverLetterPolicy(key), {
    initialProps: { key: credential },
    reactStrictMode: false,
  });
}

describe("cover-letter policy", () => {
  it("asks nothing without an access key, and once per key", async () => {
    const fake = installFakeBridge(() => POLICY);
    const { result, rerender } = renderPolicy("");
    await settle();
    expect(result.current.state).toEqual({ kind: "none" });
    rerender({ key: "key-1" });
    expect(result.current.state).toEqual({ kind: "loading" });
    await settle();
    expect(result.current.state).toEqual({ kind: "ready", policy: POLICY });
    rerender({ key: "key-1" });
    await settle();
    rerender({ key: "key-2" });
    await settle();
    expect(fake.calls.map((call) => call.args.credential)).toEqual(["key-1", "key-2"]);
  });

  it("reads an empty answer as no cover letters offered", async () => {
    installFakeBridge(() => null);
    const { result } = renderPolicy("key-1");
    await settle();
    expect(result.current.state).toEqual({ kind: "ready", policy: null });
  });

  it("asks again only after a failure, when asked to", async () => {
    let fail = true;
    const fake = installFakeBridge(() => {
      if (fail) throw "unauthorized";
      return POLICY;
    });
    const { result } = renderPolicy("key-1");
    await settle();
    expect(result.current.state).toEqual({ kind: "failed" });
    fail = false;
    await act(async () => result.current.retry());
    expect(result.current.state).toEqual({ kind: "ready", policy: POLICY });
    await act(async () => result.current.retry());
    expect(fake.calls).toHaveLength(2);
  });

  it("drops the answer for a key that is no longer in use", async () => {
    const first = deferred<unknown>();
    installFakeBridge((_, args) => (args.credential === "old" ? first.promise : POLICY));
    const { result, rerender } = renderPolicy("old");
    rerender({ key: "new" });
    await settle();
    await act(async () => first.resolve({ model: "stale", creditCost: 9 }));
    expect(result.current.state).toEqual({ kind: "ready", policy: POLICY });
  });
});
