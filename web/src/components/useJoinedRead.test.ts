import { act, renderHook } from "@testing-library/react";
import { expect, it } from "vitest";
import { deferred } from "../test/deferred";
import { useJoinedRead } from "./useJoinedRead";

// The reads of savedJobs.test.ts and the Job Scan panel's tests cover joining; this is what a key adds.
it("answers only the newest key's reads, also after the key went away and came back", async () => {
  const reads: { key: string; answer: ReturnType<typeof deferred<string>> }[] = [];
  const shown: string[] = [];
  const { result, rerender } = renderHook(
    ({ key }) =>
      useJoinedRead(
        [key],
        (forKey) => {
          const answer = deferred<string>();
          reads.push({ key: forKey, answer });
          return answer.promise;
        },
        (answer) => shown.push(answer),
      ),
    { initialProps: { key: "a" } },
  );
  const settled: string[] = [];
  const watch = (name: string) =>
    result.current.load().then(
      () => settled.push(`${name} settled`),
      (failure) => settled.push(`${name} rejected: ${failure}`),
    );

  void watch("first a");
  void watch("joined a");
  rerender({ key: "b" });
  void watch("b");
  rerender({ key: "a" });
  void watch("second a");
  expect(reads.map((read) => read.key)).toEqual(["a", "b", "a"]);

  await act(async () => reads[2].answer.resolve("a, newest"));
  await act(async () => reads[0].answer.resolve("a, before b"));
  await act(async () => reads[1].answer.reject("b failed"));
  expect(shown).toEqual(["a, newest"]);
  // The read joined for the first "a" was never made; a failure for a key left rejects nobody.
  expect(reads).toHaveLength(3);
  expect(settled.sort()).toEqual(["b settled", "first a settled", "joined a settled", "second a settled"]);

  void watch("same a");
  await act(async () => reads[3].answer.reject("a failed"));
  expect(settled).toContain("same a rejected: a failed");
});
