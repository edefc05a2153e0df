//! Lets the page ask the writing surface to publish an edit it is still holding back, so a
//! save never snapshots text older than what is on screen.
let flusher: (() => void) | null = null;

export function registerFlush(f: (() => void) | null): void {
  flusher = f;
}

export function flushEditor(): void {
  flusher?.();
}
