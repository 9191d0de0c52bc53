// The saved jobs and saved reviews a user has after months of searching, written as the core's
// answers: job ads of about 4.5 KB, reviews of about 3 KB with quoted evidence, in the order the
// core lists them.

// Every job's title starts with this.
export const JOB_TITLE = "Platform Engineer";

// The answer of `saved_jobs`: `count` jobs, newest first.
export function savedJobsText(count: number): string {
  const words = [
    "platform",
    "engineer",
    "team",
    '"hybrid"',
    "café",
    "Go",
    "C++",
    "customers",
    "deliver",
    "on-call",
    "—",
    "Sydney",
    "salary",
    "🚀",
    "we",
    "you'll",
    "build",
    "reliable",
    "systems",
    "and",
    "with",
    "the",
    "a",
    "mentoring",
  ];
  const description = (n: number) => {
    // A fixed sequence per job, so every run measures the same bytes.
    let state = n;
    let text = "";
    while (text.length < 4500) {
      text += "• ";
      for (let w = 0; w < 14; w += 1) {
        state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
        text += `${words[state % words.length]} `;
      }
      text += ".\n\n";
    }
    return text;
  };
  // Jobs take their ad from a pool, written as JSON once, so the answer is made in a fraction of
  // a second.
  const pool = Array.from({ length: 97 }, (_, n) => JSON.stringify(description(n + 1)));
  const created = 1_765_584_000;
  const jobs = [];
  for (let n = count; n >= 1; n -= 1) {
    const externalId = String(80_000_000 + n);
    const job = JSON.stringify({
      id: n,
      source: "seek",
      sourceExternalId: externalId,
      canonicalUrl: `https://www.seek.com.au/job/${externalId}`,
      title: `${JOB_TITLE} ${n}`,
      company: 'Acme "Cloud" Pty Ltd',
      location: "Sydney NSW",
      employmentType: n % 3 ? "Full time" : null,
      salary: n % 2 ? "$150k – $170k" : null,
      postedAt: "2026-05-01",
      shortDescription: "Build reliable systems with a friendly team.",
      description: null,
      createdAt: created + n,
      updatedAt: created + n,
    });
    jobs.push(job.replace('"description":null', `"description":${pool[n % pool.length]}`));
  }
  return `{"jobs":[${jobs.join(",")}]}`;
}

// The answer of `saved_job_reviews`: reviews of `count` of the `jobs` saved jobs, spread over the
// list, for the profile with `candidateHash` and `evidenceId`; highest score first and, at equal
// scores, lowest job id first.
export function savedReviewsText(jobs: number, count: number, candidateHash: string, evidenceId: number): string {
  const evidence = (n: number) => ({
    claim: `Experience with "Go" services, item ${n}`,
    jdQuote: "You'll build reliable systems",
    candidateQuote: "Built payment APIs in Go — 5 years",
    candidateSource: "cv",
  });
  const findings = () => Array.from({ length: 5 }, (_, i) => `Requirement ${i}: reliable systems in Go and C++`);
  const step = Math.max(1, Math.floor(jobs / Math.max(1, count)));
  const reviews = [];
  for (let n = 1; n <= count; n += 1) {
    const jobId = 1 + (n - 1) * step;
    const score = (n * 37) % 101;
    let summary = 'A strong platform background; the role\'s "on-call" rota and café hours fit.\n';
    while (summary.length < 600) summary += "Detail of the comparison. ";
    reviews.push({
      candidateHash,
      jdHash: `v1:${String(jobId).padStart(64, "0")}`,
      language: "en",
      protected: n % 11 === 0,
      validity: n % 17 === 0 ? ["Model changed"] : [],
      metadataNotice: "Current analysis settings are unavailable. The saved result remains available.",
      reusable: false,
      id: n,
      jobId,
      evidenceId,
      result: {
        promptVersion: "scan-v2",
        configuredModel: "model-a",
        review: {
          schemaVersion: 2,
          evidence: [0, 1, 2, 3].map(evidence),
          constraintConflicts: [evidence(9)],
          score,
          summary,
          keyRequirements: findings(),
          matches: findings(),
          gaps: findings(),
          unknowns: findings(),
        },
        matchLevel: score >= 80 ? "strong_match" : score >= 60 ? "potential_match" : "low_match",
        model: n % 17 === 0 ? "model-b" : "model-a",
      },
    });
  }
  reviews.sort((a, b) => b.result.review.score - a.result.review.score || a.jobId - b.jobId);
  return JSON.stringify(reviews);
}
