// The saved jobs and saved reviews a user has after months of searching, written as the core's
// answers: job ads of about 4.5 KB, reviews of about 3 KB with quoted evidence, in the order the
// core lists them.
import { profile } from "../e2e/fixtures";

export interface BenchData {
  jobs: number;
  reviews: number;
  // The answer texts of `saved_jobs` and `saved_job_reviews`.
  savedJobs: string;
  savedReviews: string;
}

const WORDS = [
  "platform", "engineer", "team", "\"hybrid\"", "café", "Go", "C++", "customers", "deliver",
  "on-call", "—", "Sydney", "salary", "🚀", "we", "you'll", "build", "reliable", "systems", "and",
  "with", "the", "a", "mentoring",
];

// A fixed sequence, so every run measures the same bytes.
function randomWords(seed: number) {
  let state = seed >>> 0 || 1;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return WORDS[state % WORDS.length];
  };
}

function description(n: number): string {
  const word = randomWords(n);
  let text = "";
  while (text.length < 4500) {
    text += "• ";
    for (let w = 0; w < 14; w += 1) text += `${word()} `;
    text += ".\n\n";
  }
  return text;
}

const CREATED = 1_765_584_000;

function job(n: number) {
  const externalId = String(80_000_000 + n);
  return {
    id: n,
    source: "seek",
    sourceExternalId: externalId,
    canonicalUrl: `https://www.seek.com.au/job/${externalId}`,
    title: `Platform Engineer ${n}`,
    company: "Acme \"Cloud\" Pty Ltd",
    location: "Sydney NSW",
    employmentType: n % 3 ? "Full time" : null,
    salary: n % 2 ? "$150k – $170k" : null,
    postedAt: "2026-05-01",
    shortDescription: "Build reliable systems with a friendly team.",
    description: description(n),
    createdAt: CREATED + n,
    updatedAt: CREATED + n,
  };
}

function evidence(n: number) {
  return {
    claim: `Experience with "Go" services, item ${n}`,
    jdQuote: "You'll build reliable systems",
    candidateQuote: "Built payment APIs in Go — 5 years",
    candidateSource: "cv",
  };
}

function matchLevel(score: number): string {
  if (score >= 80) return "strong_match";
  if (score >= 60) return "potential_match";
  return "low_match";
}

function review(n: number, jobId: number) {
  const score = (n * 37) % 101;
  let summary = "A strong platform background; the role's \"on-call\" rota and café hours fit.\n";
  while (summary.length < 600) summary += "Detail of the comparison. ";
  const findings = () =>
    Array.from({ length: 5 }, (_, i) => `Requirement ${i}: reliable systems in Go and C++`);
  return {
    candidateHash: profile.contentHash,
    jdHash: `v1:${String(jobId).padStart(64, "0")}`,
    language: "en",
    protected: n % 11 === 0,
    validity: n % 17 === 0 ? ["Model changed"] : [],
    metadataNotice: "Current analysis settings are unavailable. The saved result remains available.",
    reusable: false,
    id: n,
    jobId,
    evidenceId: profile.evidenceId,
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
      matchLevel: matchLevel(score),
      model: n % 17 === 0 ? "model-b" : "model-a",
    },
  };
}

// `jobs` saved jobs, newest first, and reviews of `reviews` of them spread over the list, highest
// score first and, at equal scores, lowest job id first.
export function benchData(jobs: number, reviews: number): BenchData {
  const list = Array.from({ length: jobs }, (_, i) => job(jobs - i));
  const step = Math.max(1, Math.floor(jobs / Math.max(1, reviews)));
  const reviewed = Array.from({ length: reviews }, (_, i) => review(i + 1, 1 + i * step));
  reviewed.sort((a, b) => b.result.review.score - a.result.review.score || a.jobId - b.jobId);
  return {
    jobs,
    reviews,
    savedJobs: JSON.stringify({ jobs: list }),
    savedReviews: JSON.stringify(reviewed),
  };
}
