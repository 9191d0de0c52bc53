// Set-up shared by the Job Scan panel's test files: a fake host channel answering from `answers`,
// the three placeholders the search page gives, a render helper and the ways to read the panel.
// A test file calls setUpJobScanPanel() once; `answers` and `targets` are fresh for every test.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, beforeEach } from "vitest";
import { JobScanPanel, type JobScanPanelProps } from "../scan/JobScanPanel";
import * as T from "../scan/texts";
import type { JobScanHandle } from "../scan/types";
import { type FakeBridge, installFakeBridge, removeFakeBridge } from "./fakeBridge";
import { panelProps as basePanelProps } from "./scanRecords";

type Answers = Record<string, unknown>;

// Commands answer from `answers`: a function is called with the arguments (it may throw or return
// a promise), anything else is the answer itself.
export let answers: Answers;
let bridge: FakeBridge;
export let targets: { controls: HTMLElement; toggle: HTMLElement; summary: HTMLElement };

export function setUpJobScanPanel() {
  beforeEach(() => {
    answers = {
      pending_job_scans: [],
      ai_transfer_consent: true,
      give_ai_transfer_consent: null,
      saved_job_reviews: [],
      job_scan_quota: { remaining: 5, reserved: 0 },
      cover_letter_policy: { model: "model-a", creditCost: 1 },
      saved_cover_letters: [],
    };
    bridge = installFakeBridge((cmd, args) => {
      if (!(cmd in answers)) throw `unexpected ${cmd}`;
      const answer = answers[cmd];
      return typeof answer === "function" ? answer(args) : structuredClone(answer);
    });
    const holder = (id: string) => {
      const element = document.createElement("div");
      element.id = id;
      document.body.append(element);
      return element;
    };
    targets = { toggle: holder("toggle-slot"), summary: holder("summary-slot"), controls: holder("controls-slot") };
  });
  afterEach(() => {
    cleanup();
    removeFakeBridge();
    document.body.innerHTML = "";
  });
}

export const settle = () => act(async () => {});
export const callsOf = (cmd: string) => bridge.calls.filter((call) => call.cmd === cmd).map((call) => call.args);

export const panelProps = (overrides: Partial<JobScanPanelProps> = {}) =>
  basePanelProps({
    controlsTarget: targets.controls,
    toggleTarget: targets.toggle,
    summaryTarget: targets.summary,
    ...overrides,
  });

export async function renderPanel(overrides: Partial<JobScanPanelProps> = {}) {
  const ref = createRef<JobScanHandle>();
  const props = panelProps({ ref, ...overrides });
  const view = render(<JobScanPanel {...props} />);
  await settle();
  return {
    ref,
    rerender: async (more: Partial<JobScanPanelProps>) => {
      view.rerender(<JobScanPanel {...props} {...more} />);
      await settle();
    },
  };
}

export const panel = () => within(screen.getByRole("region", { name: T.PANEL_HEADING }));
export const controls = () => within(targets.controls);
// Each card's summary line as assistive technology names it: "{title}, {work type}, Match score: {score}%".
const summaries = () => Array.from(document.querySelectorAll<HTMLElement>(".review-card summary"));
export const cardTitles = () => summaries().map((summary) => summary.textContent);
export const summaryOf = (title: string) =>
  summaries().find((summary) => summary.textContent!.startsWith(`${title},`))!;
// The panel's own alerts, not those of the cards.
export const alerts = () =>
  panel()
    .queryAllByRole("alert")
    .filter((alert) => alert.closest(".review-card") === null)
    .map((alert) => alert.textContent);
// The card of a job, opened as a user would before reading or pressing what is inside.
export function card(title: string) {
  const summary = summaryOf(title);
  if (!summary.closest("details")!.open) fireEvent.click(summary);
  return within(summary.closest("article")!);
}
