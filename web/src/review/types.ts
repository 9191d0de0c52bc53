// Records of the core's answers that the review components read (JSON keys as the core writes them).

export type CandidateSource = "cv" | "supplemental";

export interface Evidence {
  claim: string;
  jdQuote: string;
  candidateQuote: string;
  candidateSource: CandidateSource;
}

export interface LetterResult {
  text: string;
  model: string;
  configuredModel?: string;
  promptVersion?: string;
}

export interface Letter {
  id: number;
  jobId: number;
  candidateHash: string;
  result: LetterResult;
}

export interface CoverLetterPolicy {
  creditCost: number;
  model: string;
}

// What the cover-letter section sends of the selected profile.
export interface LetterProfile {
  evidenceId: number;
  language: "en" | "zh-TW";
}
