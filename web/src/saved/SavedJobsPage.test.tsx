import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { CollectedJob } from "../records";
import { collectedJob } from "../test/collectedJob";
import { deferred } from "../test/deferred";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { SavedJobsPage } from "./SavedJobsPage";
import { useSavedJobs } from "./savedJobs";

afterEach(() => {
  cleanup();
  removeFakeBridge();
});

const job = (id: number, over: Partial<CollectedJob> = {}): CollectedJob =>
  collectedJob(id, {
    sourceExternalId: `${id}00`,
    canonicalUrl: `https://www.seek.com.au/job/${id}00`,
    company: `Company ${id}`,
    location: `City ${id}`,
    description: `Description ${id}`,
    ...over,
  });

// The page as the shell holds it: the list hook, the open job and the shown flag.
function Harness({ initiallyShown = true }: { initiallyShown?: boolean }) {
  const saved = useSavedJobs();
  const [openJob, setOpenJob] = useState<CollectedJob | null>(null);
  const [shown, setShown] = useState(initiallyShown);
  return (
    <>
      <button type="button" onClick={() => setShown((v) => !v)}>
        toggle page
      </button>
      <button type="button" onClick={() => void saved.load()}>
        reload
      </button>
      <SavedJobsPage
        shown={shown}
        state={saved.state}
        openJob={openJob}
        profile={null}
        onOpenJob={setOpenJob}
        onRetry={() => void saved.retry()}
        onBack={() => setShown(false)}
      />
    </>
  );
}

function serve(jobs: () => unknown, letters: unknown[] = []) {
  return installFakeBridge((cmd) => {
    if (cmd === "saved_jobs") return jobs();
    if (cmd === "saved_cover_letters") return letters;
    throw `unexpected ${cmd}`;
  });
}

const settle = () => act(async () => {});
const reader = () => screen.queryByRole("complementary", { name: "Job description" });
const openButtons = () => screen.getAllByRole("button", { name: "Open saved job" });

describe("SavedJobsPage", () => {
  it("shows loading, then the cards with their fallbacks", async () => {
    serve(() => ({ jobs: [job(2), job(1, { company: null, location: null })] }));
    render(<Harness />);
    expect(screen.getByText("Opening local database…").className).toBe("readiness-loading");
    await settle();
    const cards = screen.getAllByRole("article");
    expect(cards.map((c) => Array.from(c.querySelectorAll("p, h3")).map((e) => e.textContent))).toEqual([
      ["seek", "Job 2", "Company 2", "City 2"],
      ["seek", "Job 1", "Company not provided", "Location not provided"],
    ]);
    expect(within(cards[0]).getByRole("button", { name: "Open SEEK in browser" }).title).toBe(
      "https://www.seek.com.au/job/200",
    );
    expect(reader()).toBeNull();
  });

  it("shows the newest list: reloads asked while one is on its way are read after it, failures included", async () => {
    const answers = Array.from({ length: 6 }, () => deferred<unknown>());
    let asked = 0;
    serve(() => answers[asked++].promise);
    render(<Harness />);
    const titles = () => screen.queryAllByRole("heading", { level: 3 }).map((heading) => heading.textContent);
    // StrictMode runs the start's effect twice: the second load is read after the first.
    expect(asked).toBe(1);
    await act(async () => answers[0].resolve({ jobs: [] }));
    expect(asked).toBe(2);
    await act(async () => answers[1].resolve({ jobs: [job(1)] }));
    expect(titles()).toEqual(["Job 1"]);
    // Two reloads: the second waits for the first's answer, then reads the newer list.
    fireEvent.click(screen.getByRole("button", { name: "reload" }));
    fireEvent.click(screen.getByRole("button", { name: "reload" }));
    expect(asked).toBe(3);
    await act(async () => answers[2].resolve({ jobs: [job(2), job(1)] }));
    expect(titles()).toEqual(["Job 2", "Job 1"]);
    expect(asked).toBe(4);
    await act(async () => answers[3].resolve({ jobs: [job(3), job(2), job(1)] }));
    expect(titles()).toEqual(["Job 3", "Job 2", "Job 1"]);
    // A failure shows only until the read after it answers.
    fireEvent.click(screen.getByRole("button", { name: "reload" }));
    fireEvent.click(screen.getByRole("button", { name: "reload" }));
    await act(async () => answers[4].reject("QEP could not read saved jobs. Restart QEP and try again."));
    expect(screen.getByRole("alert").textContent).toContain("QEP could not read saved jobs.");
    await act(async () => answers[5].resolve({ jobs: [job(4)] }));
    expect(titles()).toEqual(["Job 4"]);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(asked).toBe(6);
  });

  it("shows the empty list", async () => {
    serve(() => ({ jobs: [] }));
    render(<Harness />);
    await settle();
    expect(screen.getByText("No saved jobs yet.").className).toBe("empty-state");
    expect(reader()).toBeNull();
  });

  it("opens a job in the reader, keeps it across page switches and reloads, closes with Escape", async () => {
    const jobs = [
      job(1, {
        sourceExternalId: null,
        company: null,
        location: "",
        salary: "$90k",
        description: "Line one\n\n    indented",
      }),
      job(2),
    ];
    const fake = serve(
      () => ({ jobs }),
      [{ id: 5, jobId: 1, candidateHash: "h", result: { text: "Dear team", model: "m" } }],
    );
    render(<Harness />);
    await settle();
    fireEvent.click(openButtons()[0]);
    await settle();
    expect(openButtons().map((b) => b.getAttribute("aria-pressed"))).toEqual(["true", "false"]);
    const aside = reader()!;
    const title = within(aside).getByRole("heading", { level: 3 });
    expect(title.textContent).toBe("Job 1");
    expect(document.activeElement).toBe(title);
    expect(within(aside).getByText(/^Saved locally/).textContent).toBe("Saved locally · Job ID: Unavailable");
    expect(title.nextElementSibling!.textContent).toBe("");
    expect(within(aside).getByText("$90k")).toBeTruthy();
    expect(aside.querySelector("pre")!.textContent).toBe("Line one\n\n    indented");
    // The read-only letters: no scan-service command, only copying.
    expect(within(aside).getByText("Dear team")).toBeTruthy();
    expect([...new Set(fake.calls.map((c) => c.cmd))]).toEqual(["saved_jobs", "saved_cover_letters"]);
    for (const call of fake.calls.filter((c) => c.cmd === "saved_cover_letters"))
      expect(call.args).toEqual({ jobId: 1 });

    fireEvent.click(screen.getByRole("button", { name: "toggle page" }));
    expect(aside.hidden).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "toggle page" }));
    fireEvent.click(screen.getByRole("button", { name: "reload" }));
    await settle();
    expect(within(reader()!).getByRole("heading", { level: 3 }).textContent).toBe("Job 1");

    fireEvent.keyDown(title, { key: "Escape" });
    expect(reader()).toBeNull();
    expect(document.activeElement).toBe(openButtons()[0]);
  });

  it("switches jobs with a fresh letters section and closes with Close JD", async () => {
    const fake = serve(() => ({ jobs: [job(1, { company: "A", location: "B" }), job(2)] }));
    render(<Harness />);
    await settle();
    fireEvent.click(openButtons()[0]);
    await settle();
    expect(within(reader()!).getByText("A · B")).toBeTruthy();
    expect(
      within(reader()!).getByText("No saved Cover Letters for this job. Generate one from a valid Review."),
    ).toBeTruthy();
    fireEvent.click(openButtons()[1]);
    await settle();
    expect(within(reader()!).getByRole("heading", { level: 3 }).textContent).toBe("Job 2");
    expect([...new Set(fake.calls.filter((c) => c.cmd === "saved_cover_letters").map((c) => c.args.jobId))]).toEqual([
      1, 2,
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Close JD" }));
    expect(reader()).toBeNull();
    expect(document.activeElement).toBe(openButtons()[1]);
  });

  it("shows a failure with a retry that shows loading until the answer, the retry keeping the focus meanwhile", async () => {
    const failure = () => {
      throw "QEP could not read saved jobs. Restart QEP and try again.";
    };
    let answer: () => unknown = failure;
    const fake = serve(() => answer());
    render(<Harness />);
    await settle();
    const alert = screen.getByRole("alert");
    expect(alert.className).toContain("error-message");
    expect(alert.textContent).toBe("QEP could not read saved jobs. Restart QEP and try again.Retry saved jobs");
    const retry = () => screen.getByRole("button", { name: "Retry saved jobs" });
    // Enter on the focused button; it waits for its load: unavailable, said so, not disabled.
    const press = async (next: unknown) => {
      let release!: (value: unknown) => void;
      answer = () => new Promise((resolve) => (release = resolve));
      retry().focus();
      fireEvent.click(retry());
      expect(screen.getByText("Opening local database…")).toBeTruthy();
      expect(screen.getByRole("alert").textContent).toBe("Retry saved jobs");
      expect(document.activeElement).toBe(retry());
      expect(retry().getAttribute("aria-disabled")).toBe("true");
      expect((retry() as HTMLButtonElement).disabled).toBe(false);
      const asked = fake.calls.length;
      fireEvent.click(retry());
      expect(fake.calls.length).toBe(asked);
      await act(async () => release(next));
    };
    await press(Promise.reject("QEP could not read saved jobs. Restart QEP and try again."));
    expect(document.activeElement).toBe(retry());
    expect(retry().getAttribute("aria-disabled")).toBeNull();
    await press({ jobs: [job(1)] });
    expect(openButtons()).toHaveLength(1);
    // Gone with the alert: the heading above the list.
    expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Saved jobs" }));
  });

  it.each([
    ["a non-text failure", () => Promise.reject(new Error("x"))],
    ["a malformed answer", () => null],
  ])("uses the fallback text for %s", async (_name, answer) => {
    serve(answer);
    render(<Harness />);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("QEP could not open saved jobs. Try again.Retry saved jobs");
  });
});
