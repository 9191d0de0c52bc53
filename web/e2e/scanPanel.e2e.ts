import { describe, expect, it } from "vitest";
import { savedReview } from "./fixtures";
import { core, enterAccessKey, page, server, useCoreSession } from "./session";

useCoreSession();

const panel = () => page.getByRole("region", { name: "Job Scan results" });
// Each summary line as its text names it: "{title}, {work type}, Match score: {score}%".
const cardSummaries = () => panel().locator(".review-card summary").allTextContents();

describe("Job Scan panel", () => {
  it("gives consent, filters, scans again, recovers pending work and shows usage", async () => {
    let consent = false;
    let pending: [string, boolean][] = [["op-1", true]];
    let reviews = [savedReview];
    let remaining = 10;
    core
      .answer("ai_transfer_consent", () => consent)
      .answer("give_ai_transfer_consent", () => {
        consent = true;
        return null;
      })
      .answer("pending_job_scans", () => pending)
      .answer("saved_job_reviews", () => reviews)
      .answer("job_scan_quota", () => ({ remaining, reserved: 0 }))
      .answer("recover_pending_job_scans", () => {
        pending = [];
        return 1;
      })
      .answer("scan_saved_job", () => {
        remaining -= 1;
        reviews = [
          {
            ...savedReview,
            id: 2,
            result: {
              ...savedReview.result,
              matchLevel: "strong_match",
              review: { ...savedReview.result.review, score: 91, summary: "A strong match." },
            },
          },
        ];
        return { review: reviews[0], reused: false };
      })
      .answer("job_scan_usage", () => ({
        balance: { remaining, reserved: 0, purchased: 10, bonus: 0 },
        items: [
          {
            time: "2026-12-01T10:00:00Z",
            operationId: "op-7",
            status: "succeeded",
            consumed: 1,
            grantType: "purchase",
            errorCode: null,
          },
        ],
        nextCursor: null,
      }));
    await page.goto(server.url);
    await enterAccessKey("key-1");

    await expect.poll(cardSummaries).toEqual(["Support Engineer, Full time, Match score: 72%"]);
    const searchCard = page.locator(".live-search-controls");
    await expect.poll(() => searchCard.getByText("Credits Remaining: 10").count()).toBe(1);
    expect(await searchCard.getByText("Operation op-1: Recovery pending").count()).toBe(1);
    expect(await searchCard.getByRole("checkbox", { name: "Scan automatically after searching" }).isChecked()).toBe(
      true,
    );

    // Without consent nothing can be scanned.
    await panel().locator(".review-card summary").click();
    expect(await panel().getByRole("button", { name: "Scan again" }).isDisabled()).toBe(true);
    await searchCard.getByRole("button", { name: "Allow AI data transfer" }).click();
    await expect.poll(() => searchCard.getByRole("button", { name: "Allow AI data transfer" }).count()).toBe(0);
    await expect.poll(() => panel().getByRole("button", { name: "Scan again" }).isEnabled()).toBe(true);

    await panel().getByRole("combobox", { name: "Filter results by work type" }).click();
    await page.getByRole("option", { name: "Part time / Casual" }).click();
    await expect
      .poll(() => panel().getByRole("status").textContent())
      .toBe("No saved Reviews match this work type. Choose another work type or All work types.");
    await panel().getByRole("combobox", { name: "Filter results by work type" }).click();
    await page.getByRole("option", { name: "Full time" }).click();
    await expect.poll(cardSummaries).toHaveLength(1);

    // Filtered away and back, the card is as it was left: open.
    await panel().getByRole("button", { name: "Scan again" }).click();
    await panel().getByRole("button", { name: "Confirm Scan again" }).click();
    await expect.poll(cardSummaries).toEqual(["Support Engineer, Full time, Match score: 91%"]);
    expect(core.callsOf("scan_saved_job").map((call) => call.args)).toEqual([
      { credential: "key-1", jobId: 1, scanAgain: true, evidenceId: 1, language: "en" },
    ]);
    await expect.poll(() => searchCard.getByText("Credits Remaining: 9").count()).toBe(1);
    const card = panel().locator(".review-card");
    expect(await card.getAttribute("class")).toContain("review-strong");
    expect(await card.locator(".review-match-star-high").count()).toBe(4);
    await card.locator("summary").click();
    expect(await card.getByText("strong match · A strong match.").count()).toBe(1);

    await searchCard.getByRole("button", { name: "Recover pending results" }).click();
    await expect.poll(() => searchCard.getByText("Operation op-1", { exact: false }).count()).toBe(0);
    expect(core.callsOf("recover_pending_job_scans").map((call) => call.args)).toEqual([
      { credential: "key-1", evidenceId: 1 },
    ]);

    await searchCard.getByRole("button", { name: "View usage" }).click();
    const usage = searchCard.getByRole("region", { name: "Usage table" });
    await expect
      .poll(() =>
        usage
          .locator("tbody td")
          .allTextContents()
          .then((cells) => cells.slice(1)),
      )
      .toEqual(["op-7", "succeeded", "1 credits", "purchase", "—"]);
    expect(await searchCard.getByText("Available: 9 · Reserved: 0 · Purchased: 10 · Bonus: 0").count()).toBe(1);
  });
});
