//! A click can reach the page before keys typed ahead of it: the engine queues keys and
//! pointer input apart. A button that acts on what was typed into a field keeps the focus in
//! the field when pressed, so keys still on their way land there and not on the button, and
//! its action waits until keys have stopped arriving: every key typed before the click is in
//! the field when the action reads it.

/** How long keys must have stopped before a click's action runs. */
export const KEYS_SETTLE_MS = 120;

export class TypingWatch {
  private last = -Infinity;

  constructor(private now: () => number) {}

  /** A key arrived (down, up or the input it made). */
  noteKey(): void {
    this.last = this.now();
  }

  /** Runs `f` now when no key came lately, else once keys have stopped for the settle time. */
  after(f: () => void): void {
    const left = this.last + KEYS_SETTLE_MS - this.now();
    if (left <= 0) {
      f();
      return;
    }
    setTimeout(() => this.after(f), left);
  }
}

const typing = new TypingWatch(() => performance.now());
if (typeof window !== "undefined")
  for (const type of ["keydown", "keyup", "input"]) window.addEventListener(type, () => typing.noteKey(), true);

/** `f` once the keys typed before this moment have all arrived. */
export function afterTyping(f: () => void): void {
  typing.after(f);
}

/** The handlers of a button that acts on what was typed into a field (see above). */
export function typedThen(f: () => void): { onmousedown: (e: MouseEvent) => void; onclick: () => void } {
  return {
    onmousedown: (e: MouseEvent) => e.preventDefault(),
    onclick: () => afterTyping(f),
  };
}
