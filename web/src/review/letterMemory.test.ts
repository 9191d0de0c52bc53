import { afterEach, describe, expect, it } from "vitest";
import type { Letter } from "../records";
import { deferred } from "../test/deferred";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { LetterMemory } from "./letterMemory";

afterEach(removeFakeBridge);

const letter = (id: number): Letter => ({
  id,
  jobId: 7,
  candidateHash: "hash",
  result: { text: `Letter ${id}`, model: "m", configuredModel: "m", promptVersion: "p" },
});

describe("LetterMemory", () => {
  it("asks once for loads made together and keeps the answer, told to its listeners", async () => {
    const answer = deferred<Letter[]>();
    const bridge = installFakeBridge(() => answer.promise);
    const memory = new LetterMemory();
    const told: [number, Letter[]][] = [];
    memory.subscribe((jobId, letters) => told.push([jobId, letters]));
    const loads = [memory.load(7), memory.load(7)];
    answer.resolve([letter(1)]);
    await Promise.all(loads);
    await memory.load(7);
    expect(bridge.calls).toEqual([{ cmd: "saved_cover_letters", args: { jobId: 7 } }]);
    expect(memory.known(7)).toEqual([letter(1)]);
    expect(told).toEqual([[7, [letter(1)]]]);
  });

  it("keeps letters a generation brought over a load answered later, and asks again after a failed load", async () => {
    const answers = [deferred<Letter[]>(), deferred<Letter[]>()];
    let asked = 0;
    installFakeBridge(() => answers[asked++].promise);
    const memory = new LetterMemory();
    const first = memory.load(7);
    answers[0].reject("Could not read or save Cover Letters. Retry after pending work finishes.");
    await expect(first).rejects.toBe("Could not read or save Cover Letters. Retry after pending work finishes.");
    expect(memory.known(7)).toBeUndefined();

    const second = memory.load(7);
    memory.keep(7, [letter(2), letter(1)]);
    answers[1].resolve([letter(1)]);
    await second;
    expect(asked).toBe(2);
    expect(memory.known(7)).toEqual([letter(2), letter(1)]);
  });
});
