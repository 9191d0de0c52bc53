import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, onTestFinished, vi } from "vitest";
import type { CoverLetterPolicy, Letter } from "../records";
import { deferred } from "../test/deferred";
import { dropFocusWhenDisabled } from "../test/dropFocus";
import { type FakeBridge, installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { CoverLetterSection, type CoverLetterSectionProps } from "./CoverLetterSection";
import type { PolicyState } from "./useCoverLetterPolicy";

afterEach(() => {
  cleanup();
  removeFakeBridge();
  vi.restoreAllMocks();
});

const letter = (id: number, text = `Letter ${id}`): Letter => ({
  id,
  jobId: 7,
  candidateHash: "hash",
  result: { text, model: `model-${id}`, configuredModel: "m", promptVersion: "p" },
});

interface World {
  // The owner's policy: a price, null when the service offers none, "failed" when it could not
  // be read.
  policy?: CoverLetterPolicy | null | "failed";
  letters?: Letter[] | (() => never);
  generate?: () => unknown;
  recover?: () => unknown;
}

function setup(world: World, props: Partial<CoverLetterSectionProps> = {}) {
  const fake = installFakeBridge((cmd) => {
    const answer = (value: unknown) => (typeof value === "function" ? value() : value);
    if (cmd === "saved_cover_letters") return answer(world.letters ?? []);
    if (cmd === "generate_cover_letter") return world.generate!();
    if (cmd === "recover_cover_letter") return world.recover!();
    throw `unexpected ${cmd}`;
  });
  const onSettled = vi.fn(() => Promise.resolve());
  const onBusy = vi.fn();
  const policy: PolicyState =
    world.policy === "failed" ? { kind: "failed" } : { kind: "ready", policy: world.policy ?? null };
  const all: CoverLetterSectionProps = {
    policy,
    jobId: 7,
    profile: { evidenceId: 3, language: "en" },
    credential: "token",
    allowed: true,
    balance: 10,
    disabled: false,
    onBusy,
    onSettled,
    ...props,
  };
  const view = render(<CoverLetterSection {...all} />);
  return { fake, onSettled, onBusy, view, all };
}

const button = (name: string | RegExp) => screen.getByRole("button", { name });
const commands = (fake: FakeBridge) => fake.calls.map((c) => c.cmd);
const settle = () => act(async () => {});

describe("CoverLetterSection", () => {
  it.each([
    [
      1,
      1,
      "Generate Cover Letter · 1 credit",
      false,
      "Successful generation uses 1 credit. Available: 1.",
      "Confirm 1-credit generation",
    ],
    [
      9,
      9,
      "Generate Cover Letter · 9 credits",
      false,
      "Successful generation uses 9 credits. Available: 9.",
      "Confirm 9-credit generation",
    ],
    [9, 8, "Generate Cover Letter · 9 credits", true, null, null],
    [1, null, "Generate Cover Letter · 1 credit", true, null, null],
  ])("cost %i with balance %s", async (cost, balance, label, disabled, confirmation, confirm) => {
    setup({ policy: { creditCost: cost, model: "gpt-x" } }, { balance });
    await settle();
    const generate = button(label) as HTMLButtonElement;
    expect(generate.disabled).toBe(disabled);
    if (confirmation === null) return;
    fireEvent.click(generate);
    expect(screen.getByRole("alert").textContent).toContain(
      `${confirmation} Your selected CV, supplemental information, JD and Review are sent to QEP API and OpenAI using gpt-x. Existing versions remain saved.`,
    );
    expect(button(confirm!)).toBeTruthy();
    fireEvent.click(button("Cancel"));
    expect(screen.queryByRole("button", { name: confirm! })).toBeNull();
  });

  it("disables generation when not allowed, without a profile, or without a policy", async () => {
    for (const [world, props] of [
      [{ policy: { creditCost: 1, model: "m" } }, { allowed: false }],
      [{ policy: { creditCost: 1, model: "m" } }, { profile: null }],
      [{ policy: { creditCost: 1, model: "m" } }, { disabled: true }],
      [{ policy: null }, {}],
    ] as [World, Partial<CoverLetterSectionProps>][]) {
      setup(world, props);
      await settle();
      expect((button(/^Generate Cover Letter/) as HTMLButtonElement).disabled).toBe(true);
      cleanup();
    }
  });

  it("labels versions from the oldest and steps through them", async () => {
    setup({ policy: { creditCost: 1, model: "m" }, letters: [letter(30, "Newest\n  text"), letter(20), letter(10)] });
    await settle();
    const select = screen.getByRole("combobox") as HTMLSelectElement;
    expect(Array.from(select.options).map((o) => o.textContent)).toEqual(["Version 3", "Version 2", "Version 1"]);
    expect(select.value).toBe("30");
    expect(document.querySelector(".cover-letter-text")!.textContent).toBe("Newest\n  text");
    expect(screen.getByText("Model: model-30")).toBeTruthy();
    expect(button("Generate another Cover Letter · 1 credit")).toBeTruthy();
    fireEvent.change(select, { target: { value: "10" } });
    expect(document.querySelector(".cover-letter-text")!.textContent).toBe("Letter 10");
    expect(screen.getByText("Model: model-10")).toBeTruthy();
  });

  it("loads its letters while not shown, draws nothing until shown, then shows them", async () => {
    const { fake, view, all } = setup(
      { policy: { creditCost: 1, model: "m" }, letters: [letter(30, "Kept")] },
      { shown: false },
    );
    await settle();
    const loaded = commands(fake);
    expect(loaded.length).toBeGreaterThan(0);
    expect(loaded.every((cmd) => cmd === "saved_cover_letters")).toBe(true);
    expect(view.container.innerHTML).toBe("");
    view.rerender(<CoverLetterSection {...all} shown />);
    expect(document.querySelector(".cover-letter-text")!.textContent).toBe("Kept");
    // Shown, it asks for nothing again.
    expect(commands(fake)).toEqual(loaded);
  });

  it("generates after confirmation and shows the newest letter even if an older one was selected", async () => {
    const world: World = {
      policy: { creditCost: 9, model: "m" },
      letters: [letter(2), letter(1)],
      generate: () => [letter(3, "Fresh"), letter(2), letter(1)],
    };
    const { fake, onSettled, onBusy } = setup(world);
    await settle();
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "1" } });
    fireEvent.click(button("Generate another Cover Letter · 9 credits"));
    fireEvent.click(button("Confirm 9-credit generation"));
    expect(screen.getByRole("status").textContent).toBe("Generating or recovering Cover Letter…");
    await settle();
    expect(fake.calls.find((c) => c.cmd === "generate_cover_letter")!.args).toEqual({
      jobId: 7,
      credential: "token",
      evidenceId: 3,
      language: "en",
    });
    expect(document.querySelector(".cover-letter-text")!.textContent).toBe("Fresh");
    expect((screen.getByRole("combobox") as HTMLSelectElement).value).toBe("3");
    expect(onSettled).toHaveBeenCalledTimes(1);
    expect(onBusy.mock.calls).toEqual([[true], [false]]);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("recovers at once with the same arguments and keeps letters when it fails", async () => {
    const world: World = {
      policy: { creditCost: 1, model: "m" },
      letters: [letter(1)],
      recover: () => {
        throw "Cover Letter recovery: operation_not_found. Accounting remains server-owned.";
      },
    };
    const { fake, onSettled } = setup(world);
    await settle();
    fireEvent.click(button("Recover pending Cover Letter"));
    await settle();
    expect(fake.calls.find((c) => c.cmd === "recover_cover_letter")!.args).toEqual({
      jobId: 7,
      credential: "token",
      evidenceId: 3,
      language: "en",
    });
    expect(screen.getByRole("alert").textContent).toBe(
      "Cover Letter recovery: operation_not_found. Accounting remains server-owned.",
    );
    expect(document.querySelector(".cover-letter-text")!.textContent).toBe("Letter 1");
    expect(onSettled).toHaveBeenCalledTimes(1);
  });

  it.each([
    [
      "a non-text failure gets the fallback",
      () => Promise.reject(new Error("x")),
      () => Promise.resolve(),
      "Cover Letter unavailable. Recover pending results before generating again.",
    ],
    [
      "a failed refresh shows its own text",
      () => [letter(1)],
      () => Promise.reject("down"),
      "Could not refresh balance. Refresh before generating again.",
    ],
    [
      "a failed refresh keeps the command's error",
      () => Promise.reject("Cover Letter failed: capacity. Recover pending results before retrying uncertain work."),
      () => Promise.reject("down"),
      "Cover Letter failed: capacity. Recover pending results before retrying uncertain work.",
    ],
  ])("errors: %s", async (_name, recover, settled, text) => {
    const { onSettled } = setup({ policy: null, recover });
    onSettled.mockImplementation(settled as () => Promise<void>);
    await settle();
    fireEvent.click(button("Recover pending Cover Letter"));
    await settle();
    const alerts = screen.getAllByRole("alert").map((a) => a.textContent);
    expect(alerts).toEqual(["Cover Letter generation is unavailable.", text]);
  });

  it("a failed refresh keeps a copy failure shown while the attempt ran", async () => {
    let release!: (value: Letter[]) => void;
    const { onSettled } = setup({
      policy: null,
      letters: [letter(1)],
      recover: () => new Promise((r) => (release = r)),
    });
    onSettled.mockImplementation(() => Promise.reject("down"));
    await settle();
    fireEvent.click(button("Recover pending Cover Letter"));
    Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true });
    document.execCommand = vi.fn(() => false);
    fireEvent.click(button("Copy Cover Letter"));
    await settle();
    await act(async () => release([letter(1)]));
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toEqual([
      "Cover Letter generation is unavailable.",
      "Could not copy. Select the letter text to copy manually.",
    ]);
  });

  it("shows the policy and letter load failures", async () => {
    setup({
      policy: "failed",
      letters: () => {
        throw "Saved Cover Letter is invalid.";
      },
    });
    await settle();
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toEqual([
      "Could not load Cover Letter cost. Reopen this job to try again.",
      "Could not open saved Cover Letters.",
    ]);
  });

  it("without an access key shows no policy message and offers no generation", async () => {
    const { fake } = setup({ letters: [letter(1)] }, { credential: "", policy: { kind: "none" } });
    await settle();
    expect(new Set(commands(fake))).toEqual(new Set(["saved_cover_letters"]));
    expect(screen.queryAllByRole("alert")).toHaveLength(0);
    expect((button("Generate another Cover Letter") as HTMLButtonElement).disabled).toBe(true);
  });

  it("closes the confirmation when the price changes", async () => {
    const { view, all } = setup({ policy: { creditCost: 1, model: "m" } });
    await settle();
    fireEvent.click(button("Generate Cover Letter · 1 credit"));
    expect(button("Confirm 1-credit generation")).toBeTruthy();
    view.rerender(<CoverLetterSection {...all} policy={{ kind: "ready", policy: { creditCost: 2, model: "m" } }} />);
    await settle();
    expect(screen.queryByRole("button", { name: /^Confirm/ })).toBeNull();
  });

  it("in read-only mode asks for no policy and offers only copying", async () => {
    const { fake } = setup({ letters: [] }, { readOnly: true, credential: "", allowed: false, balance: null });
    await settle();
    expect(new Set(commands(fake))).toEqual(new Set(["saved_cover_letters"]));
    expect(screen.getByText("No saved Cover Letters for this job. Generate one from a valid Review.")).toBeTruthy();
    expect(screen.queryAllByRole("button")).toHaveLength(0);
    cleanup();
    setup({ letters: [letter(1)] }, { readOnly: true, credential: "", allowed: false, balance: null });
    await settle();
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Copy Cover Letter"]);
    expect(screen.getByRole("group", { name: "Cover Letters" })).toBeTruthy();
  });

  it("copies the shown letter, falling back to the copy command, and reports failure", async () => {
    setup({ letters: [letter(2, "Dear team"), letter(1)] }, { readOnly: true });
    await settle();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    fireEvent.click(button("Copy Cover Letter"));
    await settle();
    expect(writeText).toHaveBeenCalledWith("Dear team");
    expect(screen.getByRole("status").textContent).toBe("Copied");
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "1" } });
    expect(screen.queryByRole("status")).toBeNull();

    Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true });
    const exec = vi.fn(() => true);
    document.execCommand = exec;
    fireEvent.click(button("Copy Cover Letter"));
    await settle();
    expect(exec).toHaveBeenCalledWith("copy");
    expect(screen.getByRole("status").textContent).toBe("Copied");

    exec.mockReturnValue(false);
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "2" } });
    fireEvent.click(button("Copy Cover Letter"));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Could not copy. Select the letter text to copy manually.");
  });

  it("drops a letter answer that arrives after the job changed", async () => {
    let release!: (value: Letter[]) => void;
    installFakeBridge((cmd, args) => {
      if (cmd === "saved_cover_letters" && args.jobId === 1) return new Promise((r) => (release = r));
      if (cmd === "saved_cover_letters") return [letter(50, "Second job")];
      return null;
    });
    const props = {
      profile: null,
      credential: "",
      allowed: false,
      balance: null,
      disabled: false,
      readOnly: true,
      onSettled: () => Promise.resolve(),
    };
    const { rerender } = render(<CoverLetterSection jobId={1} {...props} />);
    rerender(<CoverLetterSection jobId={2} {...props} />);
    await settle();
    await act(async () => release([letter(9, "First job")]));
    expect(document.querySelector(".cover-letter-text")!.textContent).toBe("Second job");
  });

  // Each press is an Enter on the focused button, which the engine drops once it is disabled or gone;
  // "balance after" is what the owner's refresh leaves. While the attempt runs, the button that
  // waits for it holds the focus.
  const GENERATE = "Generate another Cover Letter · 9 credits";
  const RECOVER = "Recover pending Cover Letter";
  it.each([
    ["Confirm", GENERATE, ["Generate another", "Confirm"], GENERATE, 10],
    ["Confirm, leaving too little balance", RECOVER, ["Generate another", "Confirm"], GENERATE, 8],
    ["Cancel", GENERATE, ["Generate another", "Cancel"], null, 10],
    ["Recover", RECOVER, ["Recover"], RECOVER, 10],
    ["Recover, while the owner is still busy", "Cover Letters", ["Recover"], RECOVER, null],
  ])("after %s by keyboard the focus is on %s", async (_name, expected, presses, waiting, balanceAfter) => {
    onTestFinished(dropFocusWhenDisabled());
    const answer = deferred<Letter[]>();
    const world: World = {
      policy: { creditCost: 9, model: "m" },
      letters: [letter(1)],
      generate: () => answer.promise,
      recover: () => answer.promise,
    };
    const { onSettled, view, all } = setup(world);
    // The owner's refresh sets the balance; without one it stays busy and disables the section.
    onSettled.mockImplementation(async () => {
      const after = balanceAfter === null ? { disabled: true } : { balance: balanceAfter };
      view.rerender(<CoverLetterSection {...all} {...after} />);
    });
    await settle();
    for (const name of presses) {
      const pressed = button(new RegExp(`^${name}`));
      pressed.focus();
      fireEvent.click(pressed);
      await settle();
    }
    if (waiting !== null) {
      expect(document.activeElement).toBe(button(waiting));
      expect(button(waiting).getAttribute("aria-disabled")).toBe("true");
      // Its neighbour is disabled: the attempt is not its own.
      const other = button(waiting === RECOVER ? /^Generate another/ : RECOVER) as HTMLButtonElement;
      expect(other.disabled).toBe(true);
    }
    await act(async () => answer.resolve([letter(2), letter(1)]));
    const target = expected === "Cover Letters" ? screen.getByRole("heading") : button(expected);
    expect(document.activeElement).toBe(target);
  });
});
