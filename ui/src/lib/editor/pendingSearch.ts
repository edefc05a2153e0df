//! Find-as-you-type without a search over the whole section on every key: the search runs once
//! typing pauses, and at once before anything acts on its matches (next, replace, replace all),
//! so an action always works on the term as the field holds it.

/** How long typing pauses before the section is searched. */
export const SEARCH_PAUSE_MS = 150;

export class PendingSearch {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private next: { term: string; caseSensitive: boolean } | null = null;

  constructor(private run: (term: string, caseSensitive: boolean) => void) {}

  /** A key changed the term: searched after the pause. */
  typed(term: string, caseSensitive: boolean): void {
    this.next = { term, caseSensitive };
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => this.flush(), SEARCH_PAUSE_MS);
  }

  /** Searches now (the case switch, a term set from outside). */
  now(term: string, caseSensitive: boolean): void {
    this.next = { term, caseSensitive };
    this.flush();
  }

  /** Runs a search still waiting for the pause; nothing when none waits. */
  flush(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    const next = this.next;
    this.next = null;
    if (next) this.run(next.term, next.caseSensitive);
  }

  /** `f` after any waiting search. */
  then<A extends unknown[]>(f: (...args: A) => void): (...args: A) => void {
    return (...args: A) => {
      this.flush();
      f(...args);
    };
  }

  cancel(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.next = null;
  }
}
