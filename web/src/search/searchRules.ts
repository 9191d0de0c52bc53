// The search card's rules that need no page: field checks, the run's address list, how a
// collected address or a failure becomes a message, and the run's progress lines.
import { parseErrorPayload } from "../diagnostics/errorPayload";
import type { BrowserDiagnostics, DetailProgress, PipelineProgress, SearchCardRecord } from "../records";
import type { FieldErrors, FieldKey, SearchMode } from "./types";

export const SAMPLE_KEYWORD = "Software Engineer";
export const START_LOCATION = "Melbourne VIC 3000";
export const START_SEARCH_URL = "https://www.seek.com.au/jobs/in-All-Melbourne-VIC";
export const START_LIMIT = "20";
export const MAX_LISTINGS = 50;

export const ENTER_KEYWORD = "Enter a keyword.";
export const ENTER_LIMIT = "Enter a whole number from 1 to 50.";
export const ENTER_URL = "Enter a SEEK search URL.";
export const SEARCH_FAILED = "QEP could not run the live SEEK search.";
export const AUTO_REVIEW_NOT_READY =
  "Auto review is not ready. Select a Profile and complete auto review setup, or turn off automatic review to search without scanning.";
export const SCANNING_STOPPED =
  "Scanning stopped. Completed JDs and Reviews remain saved. Check the Scan error or balance before retrying.";
export const COLLECTION_STOPPED = "Collection stopped. Completed JDs remain saved.";
export const STOPPING_STATUS =
  "Stopping… Waiting for the current request to finish. Completed JDs and Reviews remain saved.";
export const SCANNING_STATUS = "Searching, saving and scanning…";
export const SAVING_STATUS = "Searching, saving…";
export const NO_MATCHES = "No jobs matched this search.";
export const LAYOUT_UNKNOWN = "QEP could not recognize the search result layout. It may need an update.";
export const ACCESS_CHALLENGE = "SEEK presented an access challenge. QEP stopped without attempting to bypass it.";
export const AUTHENTICATION_REQUIRED =
  "SEEK requires authentication for this page. QEP does not collect or automate account credentials.";

const REASON_TEXTS: Record<string, string> = {
  missingTitle: "The JD is missing a job title. No job was saved.",
  missingCanonicalUrl: "The JD is missing a valid job URL. No job was saved.",
  missingDescription: "The job page has no readable JD text. No job was saved.",
  descriptionTooLarge: "The JD exceeds 256 KiB. No job was saved.",
};
const ACCESS_TEXTS: Record<string, string> = {
  accessChallenge: "SEEK presented an access challenge. Collection stopped.",
  authenticationRequired: "SEEK requires authentication. Collection stopped.",
};
export const JD_UNREADABLE = "The full JD could not be read. No job was saved.";

// The listing limit field read as a number, when it is a whole number from 1 to 50.
export function readListingLimit(text: string): number | null {
  const value = Number(text);
  return Number.isInteger(value) && value >= 1 && value <= MAX_LISTINGS ? value : null;
}

// What the Job Scan panel's summary shows: 20 while the field reads as nothing usable.
export function panelListingLimit(text: string): number {
  const value = Number(text);
  return Number.isNaN(value) || value === 0 ? 20 : value;
}

export function validateSearch(mode: SearchMode, keyword: string, limit: string, url: string): FieldErrors {
  const errors: FieldErrors = {};
  if (mode === "query" && keyword.trim() === "") errors.keyword = ENTER_KEYWORD;
  if (readListingLimit(limit) === null) errors.limit = ENTER_LIMIT;
  if (mode === "url" && url.trim() === "") errors.url = ENTER_URL;
  return errors;
}

// The cards' addresses, each once in the place of its first occurrence, at most `limit` of them.
export function distinctAddresses(cards: readonly SearchCardRecord[], limit: number): string[] {
  return [...new Set(cards.map((card) => card.url))].slice(0, limit);
}

export interface RunFailure {
  // What the alert shows.
  message: string;
  // The message before a field key was taken off; decides the diagnostics.
  reported: string;
  diagnostics: BrowserDiagnostics | null;
  field: { key: FieldKey; text: string } | null;
}

const FIELD_ERROR = /^(keyword|limit|url): ([\s\S]+)$/;

export function readRunFailure(failure: unknown): RunFailure {
  const text = typeof failure === "string" ? failure : failure instanceof Error ? failure.message : SEARCH_FAILED;
  const parsed = parseErrorPayload(text);
  const reported = parsed.message || SEARCH_FAILED;
  const diagnostics = parsed.diagnostics ?? null;
  const match = FIELD_ERROR.exec(reported);
  if (match) {
    return { message: match[2], reported, diagnostics, field: { key: match[1] as FieldKey, text: match[2] } };
  }
  return { message: reported, reported, diagnostics, field: null };
}

export interface RecordFailure {
  message: string;
  diagnostics: BrowserDiagnostics | null;
  // The job board refused anonymous access: the collection ends there.
  accessStop: boolean;
}

// Why a collected address was not saved, in the user's words.
export function readRecordFailure(record: DetailProgress): RecordFailure {
  const inner = record.outcome?.kind === "notSaved" ? record.outcome.outcome : null;
  const kind = inner?.kind ?? null;
  const parsed = parseErrorPayload(record.error);
  const reason = inner?.kind === "incomplete" ? REASON_TEXTS[inner.reason] : undefined;
  const message = parsed.message || reason || (kind && ACCESS_TEXTS[kind]) || JD_UNREADABLE;
  return {
    message,
    diagnostics: record.diagnostics ?? parsed.diagnostics ?? null,
    accessStop: kind === "accessChallenge" || kind === "authenticationRequired",
  };
}

export const readingText = (count: number) => `Reading ${count} job descriptions…`;

export const collectionProgressText = (processed: number, total: number, available: number) =>
  `Processed ${processed} of ${total} listings. ${available} JDs available locally.`;

export const pipelineProgressText = (available: number, progress: PipelineProgress) =>
  [
    `JDs available: ${available}`,
    `Queued: ${progress.queued}`,
    `Comparing: ${progress.running}`,
    `Reserved locally: ${progress.reserved}`,
    `Saved: ${progress.completed}`,
    `Reused: ${progress.reused}`,
    `Failed: ${progress.failed}`,
  ].join(" · ");

export function endText(scanningStopped: boolean, stopped: boolean, processed: number, available: number): string {
  if (scanningStopped) return SCANNING_STOPPED;
  if (stopped) return COLLECTION_STOPPED;
  return `Processed ${processed} listings. ${available} JDs available locally.`;
}
