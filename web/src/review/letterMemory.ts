// The saved cover letters of jobs, as their sections loaded or received them. A review list keeps
// one for all its cards, so that a card made again (scrolled back into view, the list reloaded, a
// review landing before it) shows its job's letters without asking for them again, and letters
// that arrive after their card left the view are there when it comes back.
import { invoke } from "../host";
import type { Letter } from "../records";

export type LettersListener = (jobId: number, letters: Letter[]) => void;

export function asLetters(value: unknown): Letter[] {
  return Array.isArray(value) ? (value as Letter[]) : [];
}

export class LetterMemory {
  private readonly letters = new Map<number, Letter[]>();
  private readonly loading = new Map<number, Promise<void>>();
  private readonly listeners = new Set<LettersListener>();

  // The job's letters, or undefined while none have come.
  known(jobId: number): Letter[] | undefined {
    return this.letters.get(jobId);
  }

  // Asks for the job's letters once: a load on its way is shared, and a failed one is forgotten,
  // so the next section of the job asks again. An answer does not replace letters that a
  // generation brought meanwhile.
  load(jobId: number): Promise<void> {
    if (this.letters.has(jobId)) return Promise.resolve();
    let pending = this.loading.get(jobId);
    if (pending === undefined) {
      pending = invoke("saved_cover_letters", { jobId })
        .then((answer) => {
          if (!this.letters.has(jobId)) this.keep(jobId, asLetters(answer));
        })
        .finally(() => this.loading.delete(jobId));
      this.loading.set(jobId, pending);
    }
    return pending;
  }

  keep(jobId: number, letters: Letter[]): void {
    this.letters.set(jobId, letters);
    for (const listener of this.listeners) listener(jobId, letters);
  }

  subscribe(listener: LettersListener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }
}
