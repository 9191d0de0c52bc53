// The Job Scan panel's flows (reviews, search card, balance and usage, no access key, pending
// scans, actions) against a fake host channel. The reads during a run are in JobScanPanel.run.test.tsx.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../test/deferred";
import { savedReview as review, scanJob as job } from "../test/scanRecords";
import {
  alerts,
  answers,
  card,
  cardTitles,
  callsOf,
  controls,
  panel,
  panelProps,
  renderPanel,
  settle,
  setUpJobScanPanel,
  summaryOf,
  targets,
} from "../test/jobScanPanelKit";
import { JobScanPanel, type JobScanPanelProps } from "./JobScanPanel";
import * as T from "./texts";

setUpJobScanPanel();

async function chooseFilter(label: string) {
  fireEvent.click(panel().getByRole("combobox"));
  fireEvent.click(screen.getByRole("option", { name: label }));
  await settle();
}

describe("JobScanPanel reviews", () => {
  it("lists reviews by score, draws the card values and filters by work type", async () => {
    answers.saved_job_reviews = [
      review(1, 10, 70),
      review(2, 11, 90, { protected: true, validity: ["Profile changed", "JD changed"] }),
      review(3, 12, 70),
      review(4, 99, 59),
      review(5, 13, 80),
    ];
    await renderPanel({
      jobs: [job(10, "Full time"), job(11, "Casual/Vacation"), job(12, "  "), job(13, "Contract/Temp")],
    });

    expect(cardTitles()).toEqual([
      "Job 11, Casual/Vacation, Match score: 90%",
      "Job 13, Contract/Temp, Match score: 80%",
      "Job 10, Full time, Match score: 70%",
      "Job 12, Work type not provided, Match score: 70%",
      "Saved job, Work type not provided, Match score: 59%",
    ]);
    const articles = Array.from(document.querySelectorAll("article"));
    expect(articles.map((a) => a.className.split(" ").at(-1))).toEqual([
      "review-strong",
      "review-potential",
      "review-potential",
      "review-potential",
      "review-low",
    ]);
    const stars = (a: Element) => [
      a.querySelectorAll(".review-match-star-high").length,
      a.querySelectorAll(".review-match-stars .review-star").length,
    ];
    expect(articles.map(stars)).toEqual([
      [4, 4],
      [3, 3],
      [2, 3],
      [2, 3],
      [0, 3],
    ]);
    expect(card("Job 11").getByText(T.FAVORITE_BADGE)).toBeTruthy();
    expect(
      card("Job 11")
        .getAllByText(/changed$/)
        .map((b) => b.textContent),
    ).toEqual(["Profile changed", "JD changed"]);
    expect(card("Job 11").getByRole("button", { name: "Remove from Favorites" })).toBeTruthy();
    expect(card("Job 10").getByText("potential match · Summary 1")).toBeTruthy();
    expect(card("Job 10").getByText("Acme · Melbourne VIC")).toBeTruthy();
    // A review whose job is not saved has no job link and cannot be scanned again.
    expect(card("Saved job").queryByRole("button", { name: "Open SEEK in browser" })).toBeNull();
    expect((card("Saved job").getByRole("button", { name: "Scan again" }) as HTMLButtonElement).disabled).toBe(true);

    await chooseFilter("Full time");
    expect(cardTitles()).toEqual(["Job 10, Full time, Match score: 70%"]);
    await chooseFilter("Part time / Casual");
    expect(cardTitles()).toEqual(["Job 11, Casual/Vacation, Match score: 90%"]);
    await chooseFilter("Other work types");
    expect(cardTitles()).toEqual(["Job 13, Contract/Temp, Match score: 80%"]);
    await chooseFilter("Not provided");
    expect(cardTitles().map((t) => t!.split(",")[0])).toEqual(["Job 12", "Saved job"]);

    answers.saved_job_reviews = [review(1, 10, 70)];
    await act(async () => {
      fireEvent.click(controls().getByRole("button", { name: "Refresh balance" }));
    });
    expect(cardTitles()).toEqual([]);
    expect(panel().getByRole("status").textContent).toBe(T.NO_FILTER_MATCH);
  });

  it("shows the empty list text and reloads on a new revision", async () => {
    const { rerender } = await renderPanel();
    expect(panel().getByText(T.NO_REVIEWS)).toBeTruthy();
    answers.saved_job_reviews = [review(1, 10, 70)];
    const before = callsOf("saved_job_reviews").length;
    await rerender({ revision: 1 });
    expect(cardTitles()).toHaveLength(1);
    expect(callsOf("saved_job_reviews").slice(before)).toEqual([{ evidenceId: 7, credential: "token-a" }]);
  });

  it.each([
    ["ai_transfer_consent", T.ERR_CONSENT_READ],
    ["saved_job_reviews", T.ERR_REVIEWS_OPEN],
  ])("a failed %s at start shows its text above the reviews", async (cmd, text) => {
    answers[cmd] = () => {
      throw "core said no";
    };
    await renderPanel();
    expect(alerts()).toEqual([text]);
  });
});

describe("JobScanPanel search card blocks and consent", () => {
  it("renders toggle, summary, consent and credits into the placeholders and reports readiness", async () => {
    answers.ai_transfer_consent = false;
    const onReady = vi.fn();
    const onEnabled = vi.fn();
    const { ref } = await renderPanel({ onReady, onEnabled });

    const toggle = within(targets.toggle).getByRole("checkbox", { name: T.TOGGLE_LABEL }) as HTMLInputElement;
    expect(toggle.checked).toBe(true);
    fireEvent.click(toggle);
    expect(onEnabled).toHaveBeenCalledWith(false);
    expect(targets.summary.textContent).toBe(
      "Inspect up to 20 listings and save complete job descriptions locally.Auto review Profile: MainSaved comparisons are reused.",
    );
    const blocks = Array.from(targets.controls.children).map((child) => child.className);
    expect(blocks).toEqual(["scan-controls", "scan-controls"]);
    expect(controls().getByRole("alert").textContent).toContain(T.TRANSFER_DISCLOSURE);
    expect(ref.current!.ready).toBe(false);
    expect(onReady).toHaveBeenLastCalledWith(false);

    await act(async () => {
      fireEvent.click(controls().getByRole("button", { name: "Allow AI data transfer" }));
    });
    expect(callsOf("give_ai_transfer_consent")).toEqual([{}]);
    expect(controls().queryByRole("alert")).toBeNull();
    expect(ref.current!.ready).toBe(true);
    expect(ref.current!.maxCredits).toBe(5);
    expect(onReady).toHaveBeenLastCalledWith(true);
  });

  it("shows no consent block with automatic review off, and falls back to the controls placeholder", async () => {
    answers.ai_transfer_consent = false;
    await renderPanel({ enabled: false, toggleTarget: null, summaryTarget: null });
    const consentBlock = targets.controls.children[2]!;
    expect(consentBlock.className).toBe("scan-controls");
    expect(consentBlock.childElementCount).toBe(0);
    expect(targets.controls.children[0]!.className).toBe("continuous-toggle");
    expect(targets.controls.textContent).toContain(T.AUTO_REVIEW_OFF);
    expect(targets.toggle.childElementCount).toBe(0);
  });

  it("renders nothing outside itself without the controls placeholder", async () => {
    await renderPanel({ controlsTarget: null, toggleTarget: null, summaryTarget: null });
    expect(document.body.textContent).not.toContain("Credits Remaining");
    expect(document.body.textContent).not.toContain(T.TOGGLE_LABEL);
  });

  it("keeps consent off and shows the failure when it cannot be saved", async () => {
    answers.ai_transfer_consent = false;
    answers.give_ai_transfer_consent = () => {
      throw "disk full";
    };
    const { ref } = await renderPanel();
    await act(async () => {
      fireEvent.click(controls().getByRole("button", { name: "Allow AI data transfer" }));
    });
    expect(alerts()).toEqual([T.ERR_CONSENT_SAVE]);
    expect(ref.current!.ready).toBe(false);
  });
});

describe("JobScanPanel balance and usage", () => {
  it.each([
    [{ remaining: 3, reserved: 2 }, "Credits Remaining: 3 · Reserved by API: 2", true, 3],
    [{ remaining: 3 }, "Credits Remaining: 3", true, 3],
    [{ remaining: 0, reserved: 0 }, "Credits Remaining: 0", false, 0],
  ])("balance %j reads %j", async (balance, line, ready, maxCredits) => {
    answers.job_scan_quota = balance;
    answers.saved_job_reviews = [review(1, 10, 70)];
    const { ref } = await renderPanel({ jobs: [job(10, "Full time")] });
    expect(controls().getByText(line)).toBeTruthy();
    expect(ref.current!.ready).toBe(ready);
    expect(ref.current!.maxCredits).toBe(maxCredits);
    expect((card("Job 10").getByRole("button", { name: "Scan again" }) as HTMLButtonElement).disabled).toBe(!ready);
  });

  it("shows an unavailable balance and its error when the quota cannot be read", async () => {
    answers.job_scan_quota = () => {
      throw "Job Scan quota unavailable: api_unavailable";
    };
    const { ref } = await renderPanel();
    expect(controls().getByText(T.BALANCE_UNAVAILABLE)).toBeTruthy();
    expect(controls().getByRole("alert").textContent).toBe(T.ERR_BALANCE_LOAD);
    expect(ref.current!.maxCredits).toBe(0);
  });

  it("shows usage pages, appends older ones and retries after a failure", async () => {
    const time = "2026-12-01T10:00:00Z";
    const item = (operationId: string, errorCode: string | null) => ({
      time,
      operationId,
      status: "failed_released",
      consumed: 1,
      grantType: "purchase",
      errorCode,
    });
    const pages: Record<string, unknown> = {
      newest: {
        balance: { remaining: 4, reserved: 1, purchased: 10, bonus: 2 },
        items: [item("op-1", "provider_timeout")],
        nextCursor: "c1",
      },
      c1: {
        balance: { remaining: 3, reserved: 0, purchased: 10, bonus: 2 },
        items: [item("op-2", null)],
        nextCursor: null,
      },
    };
    answers.job_scan_usage = (args: Record<string, unknown>) => pages[(args.cursor as string) ?? "newest"];
    await renderPanel();

    await act(async () => fireEvent.click(controls().getByRole("button", { name: "View usage" })));
    const usage = () => within(controls().getByRole("region", { name: "Credit usage" }));
    expect(usage().getByText("Available: 4 · Reserved: 1 · Purchased: 10 · Bonus: 2")).toBeTruthy();
    const rows = () =>
      Array.from(usage().getByRole("region", { name: "Usage table" }).querySelectorAll("tbody tr")).map((row) =>
        Array.from(row.children)
          .slice(1)
          .map((cell) => cell.textContent),
      );
    expect(rows()).toEqual([["op-1", "failed released", "1 credits", "purchase", "provider timeout"]]);
    expect(usage().getByRole("table").querySelector("td")!.textContent).toBe(new Date(time).toLocaleString());

    await act(async () => fireEvent.click(usage().getByRole("button", { name: "Load older usage" })));
    expect(rows()).toEqual([
      ["op-1", "failed released", "1 credits", "purchase", "provider timeout"],
      ["op-2", "failed released", "1 credits", "purchase", "—"],
    ]);
    expect(usage().getByText("Available: 3 · Reserved: 0 · Purchased: 10 · Bonus: 2")).toBeTruthy();
    expect(usage().queryByRole("button", { name: "Load older usage" })).toBeNull();
    expect(callsOf("job_scan_usage")).toEqual([{ credential: "token-a" }, { credential: "token-a", cursor: "c1" }]);

    fireEvent.click(usage().getByRole("button", { name: "Close usage" }));
    expect(controls().queryByRole("region", { name: "Credit usage" })).toBeNull();

    answers.job_scan_usage = () => {
      throw "Usage unavailable: unauthorized";
    };
    await act(async () => fireEvent.click(controls().getByRole("button", { name: "View usage" })));
    expect(usage().getByRole("alert").textContent).toBe(T.ERR_USAGE);
    answers.job_scan_usage = { items: [], nextCursor: "c9" };
    await act(async () => fireEvent.click(usage().getByRole("button", { name: "Retry usage" })));
    expect(usage().getByText(T.NO_USAGE)).toBeTruthy();
    expect(usage().getByRole("button", { name: "Load older usage" })).toBeTruthy();
  });

  it("drops a usage answer and a refresh that belong to the previous credential", async () => {
    const usageAnswer = deferred<unknown>();
    answers.job_scan_usage = () => usageAnswer.promise;
    const pendingAnswer = deferred<unknown>();
    const { rerender } = await renderPanel();
    await act(async () => fireEvent.click(controls().getByRole("button", { name: "View usage" })));
    answers.pending_job_scans = () => pendingAnswer.promise;
    await act(async () => fireEvent.click(controls().getByRole("button", { name: "Refresh balance" })));
    const reviewCalls = callsOf("saved_job_reviews").length;

    await rerender({ credential: "token-b" });
    expect(controls().queryByRole("region", { name: "Credit usage" })).toBeNull();
    await act(async () => {
      usageAnswer.resolve({ items: [], nextCursor: null });
      pendingAnswer.resolve([["op-9", true]]);
    });
    // The refresh stored its pending list and stopped; only the new credential's load reads reviews.
    expect(controls().getByText("Operation op-9: Recovery pending")).toBeTruthy();
    expect(callsOf("saved_job_reviews").slice(reviewCalls)).toEqual([{ evidenceId: 7, credential: "token-b" }]);
    expect(controls().queryByRole("region", { name: "Credit usage" })).toBeNull();
  });
});

describe("JobScanPanel without an access key, and the cover-letter price", () => {
  it("asks the scan service nothing without a key, shows no failure, and refreshes after an action", async () => {
    answers.saved_job_reviews = [review(1, 10, 70), review(2, 11, 60)];
    answers.protect_job_reviews = null;
    await renderPanel({ credential: "", jobs: [job(10, "Full time"), job(11, "Full time")] });
    expect(callsOf("job_scan_quota")).toEqual([]);
    expect(callsOf("cover_letter_policy")).toEqual([]);
    expect(controls().getByText(T.BALANCE_UNAVAILABLE)).toBeTruthy();
    expect(controls().queryByRole("alert")).toBeNull();
    expect(card("Job 10").queryByRole("alert")).toBeNull();
    // Nor usage: "View usage" waits for the key.
    expect((controls().getByRole("button", { name: "View usage" }) as HTMLButtonElement).disabled).toBe(true);

    answers.saved_job_reviews = [review(1, 10, 70, { protected: true }), review(2, 11, 60)];
    await act(async () => fireEvent.click(card("Job 10").getByRole("button", { name: "Add to Favorites" })));
    expect(card("Job 10").getByRole("button", { name: "Remove from Favorites" })).toBeTruthy();
    expect(alerts()).toEqual([]);
    expect(callsOf("job_scan_quota")).toEqual([]);
  });

  // Outside StrictMode, which runs every effect twice: this counts requests.
  it("asks for the price once per key for every card, and again when a card whose price failed is opened", async () => {
    answers.saved_job_reviews = Array.from({ length: 30 }, (_, n) => review(n + 1, n + 1, 90 - n));
    const jobs = Array.from({ length: 30 }, (_, n) => job(n + 1, "Full time"));
    let policyFails = true;
    answers.cover_letter_policy = () => {
      if (policyFails)
        throw "Cover Letter failed: unauthorized. Recover pending results before retrying uncertain work.";
      return { model: "model-a", creditCost: 2 };
    };
    const props = panelProps({ credential: "key-1", jobs });
    const view = render(<JobScanPanel {...props} />, { reactStrictMode: false });
    await settle();
    // The cards in view are drawn, each asking nothing of the service for itself.
    expect(cardTitles().length).toBeGreaterThan(7);
    expect(document.querySelector(".review-row")!.getAttribute("aria-setsize")).toBe("30");
    expect(callsOf("cover_letter_policy")).toEqual([{ credential: "key-1" }]);

    policyFails = false;
    await act(async () => fireEvent.click(summaryOf("Job 3")));
    expect(callsOf("cover_letter_policy")).toHaveLength(2);
    expect(card("Job 3").getByRole("button", { name: "Generate Cover Letter · 2 credits" })).toBeTruthy();
    // Every card took the new answer; opening another asks nothing.
    await act(async () => fireEvent.click(summaryOf("Job 7")));
    expect(card("Job 7").getByRole("button", { name: "Generate Cover Letter · 2 credits" })).toBeTruthy();
    expect(callsOf("cover_letter_policy")).toHaveLength(2);

    view.rerender(<JobScanPanel {...props} credential="key-2" />);
    await settle();
    expect(callsOf("cover_letter_policy").map((args) => args.credential)).toEqual(["key-1", "key-1", "key-2"]);
  });
});

describe("JobScanPanel pending scans and recovery", () => {
  it("lists pending scans and recovers them, then shows the refreshed list", async () => {
    answers.pending_job_scans = [
      ["op-1", true],
      ["op-2", false],
    ];
    answers.recover_pending_job_scans = 2;
    await renderPanel();
    expect(controls().getByText(T.pendingSummary(2))).toBeTruthy();
    expect(controls().getByText(`Operation op-1: ${T.PENDING_HELD}`)).toBeTruthy();
    expect(controls().getByText(`Operation op-2: ${T.PENDING_EXPIRED}`)).toBeTruthy();

    answers.pending_job_scans = null;
    await act(async () => fireEvent.click(controls().getByRole("button", { name: "Recover pending results" })));
    expect(callsOf("recover_pending_job_scans")).toEqual([{ credential: "token-a", evidenceId: 7 }]);
    expect(controls().queryByText(T.pendingSummary(2))).toBeNull();
    expect(controls().queryByText(/^2$/)).toBeNull();
  });

  it("shows the recovery status while it runs and keeps the panel busy", async () => {
    const recovery = deferred<number>();
    answers.recover_pending_job_scans = () => recovery.promise;
    const onBusy = vi.fn();
    const { ref } = await renderPanel({ onBusy });
    await act(async () => fireEvent.click(controls().getByRole("button", { name: "Recover pending results" })));
    expect(controls().getByRole("status").textContent).toBe(T.BUSY_RECOVER);
    expect(controls().queryByRole("button", { name: "Refresh balance" })).toBeNull();
    expect(panel().queryByText(T.BUSY_RECOVER)).toBeNull();
    expect(ref.current!.ready).toBe(false);
    expect(onBusy).toHaveBeenLastCalledWith(true);
    fireEvent.click(controls().getByRole("button", { name: "Recover pending results" }));
    await act(async () => recovery.resolve(0));
    expect(callsOf("recover_pending_job_scans")).toHaveLength(1);
    expect(onBusy).toHaveBeenLastCalledWith(false);
  });

  it.each([
    [
      "the core's text",
      "QEP is already collecting jobs. Wait for the current run to finish.",
      true,
      "QEP is already collecting jobs. Wait for the current run to finish.",
      "Credits Remaining: 5",
    ],
    ["a non-text failure", new Error("boom"), true, T.ERR_RECOVER, "Credits Remaining: 5"],
    ["a failed refresh", null, false, T.ERR_BALANCE_REFRESH, T.BALANCE_UNAVAILABLE],
    ["both", "Recovery failed.", false, "Recovery failed.", T.BALANCE_UNAVAILABLE],
  ])("recovery failure with %s", async (_, failure, refreshWorks, shown, balanceLine) => {
    await renderPanel();
    answers.recover_pending_job_scans = () => {
      if (failure !== null) throw failure;
      return 0;
    };
    if (!refreshWorks) {
      answers.job_scan_quota = () => {
        throw "Job Scan quota unavailable: api_unavailable";
      };
    }
    await act(async () => fireEvent.click(controls().getByRole("button", { name: "Recover pending results" })));
    expect(controls().getByRole("alert").textContent).toBe(shown);
    expect(controls().getByText(balanceLine)).toBeTruthy();
  });

  it("reads the pending scans again with every load of the reviews, so a notice goes with its operation", async () => {
    answers.pending_job_scans = [["op-1", true]];
    const { rerender } = await renderPanel();
    const notice = () =>
      controls()
        .queryAllByText(/^Operation /)
        .map((line) => line.textContent);
    expect(notice()).toEqual([`Operation op-1: ${T.PENDING_HELD}`]);
    // The operation ends, or another starts, while the panel shows the notice; each load of the
    // reviews (new revision, profile or credential) shows how things stand.
    const steps: [Partial<JobScanPanelProps>, [string, boolean][]][] = [
      [{ revision: 1 }, []],
      [{ profile: { evidenceId: 8, language: "en", name: "Other" } }, [["op-2", false]]],
      [{ credential: "token-b" }, []],
    ];
    let props: Partial<JobScanPanelProps> = {};
    for (const [change, pending] of steps) {
      answers.pending_job_scans = pending;
      const before = callsOf("pending_job_scans").length;
      props = { ...props, ...change };
      await rerender(props);
      expect(callsOf("pending_job_scans")).toHaveLength(before + 1);
      expect(notice()).toEqual(pending.map(([key]) => `Operation ${key}: ${T.PENDING_EXPIRED}`));
    }
    expect(controls().queryByText(T.pendingSummary(1))).toBeNull();

    // A rise while a read is on its way reads again only after it has answered; each answer shows
    // as it arrives, so the older list's notice gives way to the newer list.
    const older = deferred<unknown>();
    const newer = deferred<unknown>();
    const lists = [older, newer];
    answers.pending_job_scans = () => lists.shift()!.promise;
    await rerender({ ...props, revision: 2 });
    await rerender({ ...props, revision: 3 });
    expect(lists).toEqual([newer]);
    await act(async () => older.resolve([["op-3", true]]));
    expect(notice()).toEqual([`Operation op-3: ${T.PENDING_HELD}`]);
    expect(lists).toEqual([]);
    await act(async () => newer.resolve([]));
    expect(notice()).toEqual([]);
    // A failed read says so in the credits block.
    answers.pending_job_scans = () => {
      throw "locked";
    };
    await rerender({ ...props, revision: 4 });
    expect(controls().getByRole("alert").textContent).toBe(T.ERR_PENDING_READ);
  });

  it("reports a pending list that cannot be read in the credits block", async () => {
    answers.pending_job_scans = () => {
      throw "locked";
    };
    await renderPanel();
    expect(controls().getByRole("alert").textContent).toBe(T.ERR_PENDING_READ);
  });
});

describe("JobScanPanel actions", () => {
  beforeEach(() => {
    answers.saved_job_reviews = [review(1, 10, 85)];
  });

  it("scans again after confirmation and refreshes reviews and balance", async () => {
    const scanAnswer = deferred<unknown>();
    answers.scan_saved_job = () => scanAnswer.promise;
    const onCompleted = vi.fn();
    await renderPanel({ jobs: [job(10, "Full time")], onCompleted });
    fireEvent.click(card("Job 10").getByRole("button", { name: "Scan again" }));
    expect(card("Job 10").getByRole("alert").textContent).toContain(T.RESCAN_QUESTION);

    answers.saved_job_reviews = [review(2, 10, 95)];
    answers.job_scan_quota = { remaining: 4, reserved: 0 };
    await act(async () => fireEvent.click(card("Job 10").getByRole("button", { name: "Confirm Scan again" })));
    expect(panel().getByRole("status").textContent).toBe(T.BUSY_SCAN);
    expect(card("Job 10").queryByText(T.RESCAN_QUESTION)).toBeNull();
    expect((card("Job 10").getByRole("button", { name: "Delete Review" }) as HTMLButtonElement).disabled).toBe(true);
    expect(callsOf("scan_saved_job")).toEqual([
      { credential: "token-a", jobId: 10, scanAgain: true, evidenceId: 7, language: "en" },
    ]);

    await act(async () => scanAnswer.resolve({ reused: false }));
    expect(cardTitles()).toEqual(["Job 10, Full time, Match score: 95%"]);
    expect(controls().getByText("Credits Remaining: 4")).toBeTruthy();
    expect(panel().queryByRole("status")).toBeNull();
    expect(onCompleted).toHaveBeenCalledTimes(1);
  });

  it.each([
    [
      "the core's text",
      "Job Scan failed: insufficient_balance",
      true,
      "Job Scan failed: insufficient_balance",
      "Credits Remaining: 5",
    ],
    ["a non-text failure", { code: 1 }, true, T.ERR_SCAN, "Credits Remaining: 5"],
    ["a failed refresh", null, false, T.ERR_REFRESH_RESULTS, T.BALANCE_UNAVAILABLE],
    ["both", "Job Scan failed: capacity", false, "Job Scan failed: capacity", T.BALANCE_UNAVAILABLE],
  ])("scan failure with %s", async (_, failure, refreshWorks, shown, balanceLine) => {
    const { ref } = await renderPanel({ jobs: [job(10, "Full time")] });
    answers.scan_saved_job = () => {
      if (failure !== null) throw failure;
      return { reused: false };
    };
    if (!refreshWorks) {
      answers.job_scan_quota = () => {
        throw "Job Scan quota unavailable: api_unavailable";
      };
    }
    fireEvent.click(card("Job 10").getByRole("button", { name: "Scan again" }));
    await act(async () => fireEvent.click(card("Job 10").getByRole("button", { name: "Confirm Scan again" })));
    expect(alerts()).toEqual([shown]);
    expect(controls().getByText(balanceLine)).toBeTruthy();
    expect(ref.current!.ready).toBe(refreshWorks);
    // The saved review stays shown whatever failed.
    expect(cardTitles()).toHaveLength(1);
  });

  it("toggles favourites and deletes after confirmation", async () => {
    answers.protect_job_reviews = null;
    answers.cleanup_local_reviews = { removed: 1, usage: { bytes: 1, warning: false } };
    await renderPanel({ jobs: [job(10, "Full time")] });

    answers.saved_job_reviews = [review(1, 10, 85, { protected: true })];
    const favorite = card("Job 10").getByRole("button", { name: "Add to Favorites" });
    await act(async () => fireEvent.click(favorite));
    expect(callsOf("protect_job_reviews")).toEqual([{ jobId: 10, protected: true }]);
    expect(card("Job 10").getByRole("button", { name: "Remove from Favorites" })).toBeTruthy();

    fireEvent.click(card("Job 10").getByRole("button", { name: "Delete Review" }));
    expect(card("Job 10").getByRole("alert").textContent).toContain(T.DELETE_QUESTION);
    fireEvent.click(card("Job 10").getByRole("button", { name: "Cancel deletion" }));
    expect(card("Job 10").queryByRole("alert")).toBeNull();
    fireEvent.click(card("Job 10").getByRole("button", { name: "Delete Review" }));
    answers.saved_job_reviews = [];
    await act(async () => fireEvent.click(card("Job 10").getByRole("button", { name: "Confirm delete Review" })));
    expect(callsOf("cleanup_local_reviews")).toEqual([{ reviewId: 1 }]);
    expect(panel().getByText(T.NO_REVIEWS)).toBeTruthy();
  });

  it.each([
    ["protect_job_reviews", "Add to Favorites", "Protection failed.", T.ERR_FAVORITE],
    [
      "cleanup_local_reviews",
      "Delete Review",
      "QEP is already collecting jobs. Wait for the current run to finish.",
      "QEP is already collecting jobs. Wait for the current run to finish.",
    ],
    ["cleanup_local_reviews", "Delete Review", 42, T.ERR_DELETE],
  ])("a failed %s shows its text", async (cmd, button, failure, shown) => {
    await renderPanel({ jobs: [job(10, "Full time")] });
    answers[cmd] = () => {
      throw failure;
    };
    fireEvent.click(card("Job 10").getByRole("button", { name: button }));
    const confirm = card("Job 10").queryByRole("button", { name: "Confirm delete Review" });
    await act(async () => {
      if (confirm) fireEvent.click(confirm);
    });
    expect(alerts()).toEqual([shown]);
    expect(cardTitles()).toHaveLength(1);
  });

  it("disables the actions while collecting", async () => {
    await renderPanel({ jobs: [job(10, "Full time")], collecting: true });
    for (const name of ["Scan again", "Add to Favorites", "Delete Review"]) {
      expect((card("Job 10").getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(true);
    }
    expect((controls().getByRole("button", { name: "View usage" }) as HTMLButtonElement).disabled).toBe(true);
    expect((within(targets.toggle).getByRole("checkbox") as HTMLInputElement).disabled).toBe(true);
  });
});
