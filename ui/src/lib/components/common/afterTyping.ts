//! A click can reach the page before keys typed ahead of it: the engine queues keys and
//! pointer input apart. A button that acts on what was typed into a field keeps the focus in
//! the field when pressed, so keys still on their way land there and not on the button, and
//! its action waits until the keys typed before the click have arrived.
//!
//! In the application's window the shell counts the keys it hands the view and, as each click
//! comes, tells the page that count before the click itself (`window.__olvaneKeys`); the
//! action then waits for exactly those keys, however slow the machine. Without that count (a
//! plain browser, which keeps keys and clicks in one queue) it waits until keys have stopped
//! arriving for a moment.

/** How long keys must have stopped before a click's action runs, without the shell's count. */
export const KEYS_SETTLE_MS = 120;
/** The longest a click's action waits for keys the shell counted (one it never sees, say). */
export const KEYS_WAIT_MAX_MS = 3000;

/** The shell's count: keys the page has seen, and the shell's count as the last click came. */
export interface ShellKeys {
  readonly seen: number;
  readonly atClick: number;
}

export class TypingWatch {
  private last = -Infinity;
  private waiting: (() => void)[] = [];

  constructor(
    private now: () => number,
    private shellKeys: () => ShellKeys | undefined = () => undefined,
  ) {}

  /** A key arrived (down, up or the input it made). */
  noteKey(): void {
    this.last = this.now();
    const waiting = this.waiting;
    this.waiting = [];
    for (const check of waiting) check();
  }

  /** Runs `f` once the keys typed before the click that asked for it have arrived. */
  after(f: () => void): void {
    const keys = this.shellKeys();
    if (keys && keys.atClick >= 0) this.afterCountedKeys(keys, f);
    else this.afterSettle(f);
  }

  private afterCountedKeys(keys: ShellKeys, f: () => void): void {
    let done = false;
    const run = () => {
      if (done) return;
      done = true;
      clearTimeout(limit);
      f();
    };
    const check = (inKeyEvent: boolean) => {
      if (done) return;
      if (keys.seen < keys.atClick) this.waiting.push(() => check(true));
      // The last key is counted as it goes down, before its text is in the field: the action
      // runs once that key's event is over.
      else if (inKeyEvent) setTimeout(run, 0);
      else run();
    };
    const limit = setTimeout(run, KEYS_WAIT_MAX_MS);
    check(false);
  }

  private afterSettle(f: () => void): void {
    const left = this.last + KEYS_SETTLE_MS - this.now();
    if (left <= 0) {
      f();
      return;
    }
    setTimeout(() => this.afterSettle(f), left);
  }
}

const shellKeys = () => (typeof window === "undefined" ? undefined : (window as { __olvaneKeys?: ShellKeys }).__olvaneKeys);
const typing = new TypingWatch(() => performance.now(), shellKeys);
if (typeof window !== "undefined")
  for (const type of ["keydown", "keyup", "input"]) window.addEventListener(type, () => typing.noteKey(), true);

/** `f` once the keys typed before this moment have all arrived. */
export function afterTyping(f: () => void): void {
  typing.after(f);
}

/** Fields that take typed text: a press elsewhere must not take the focus from keys still on their way. */
const TYPED_FIELD =
  'input:not([type="checkbox"]):not([type="radio"]):not([type="button"]):not([type="submit"]):not([type="reset"]):not([type="range"]):not([type="color"]):not([type="file"]):not([type="image"]), textarea';

/** The element a press on `target` gives the focus to, or null when it gives it to none. */
export function focusTargetOf(target: Element): HTMLElement | null {
  const label = target.closest("label");
  if (label instanceof HTMLLabelElement && label.control instanceof HTMLElement) return label.control;
  return target.closest<HTMLElement>('input, textarea, select, button, a[href], [tabindex]:not([tabindex="-1"]), [contenteditable="true"]');
}

/** Whether the shell handed the page keys before the last click that the page has not seen yet. */
function keysOwed(): boolean {
  const keys = shellKeys();
  return !!keys && keys.atClick > keys.seen;
}

/**
 * A press that would take the focus from a field while keys typed into it before the press are
 * still on their way: the focus stays in the field until those keys are in it, and then moves to
 * where the press put it. Runs after the element's own handlers: a button that already keeps the
 * focus in the field (`typedThen`) is left to itself.
 */
export function holdFocusForTypedKeys(event: MouseEvent, owed: () => boolean = keysOwed): void {
  if (event.button !== 0 || event.defaultPrevented || !owed()) return;
  const field = document.activeElement;
  const target = event.target instanceof Element ? event.target : null;
  if (!(field instanceof HTMLElement) || !field.matches(TYPED_FIELD) || !target || field.contains(target)) return;
  event.preventDefault();
  afterTyping(() => {
    // Something else took the focus meanwhile: it stays there.
    if (document.activeElement !== field) return;
    const next = focusTargetOf(target);
    if (next?.isConnected) next.focus();
    else field.blur();
  });
}

/** Keeps the keys typed into any field of the page in that field when a press comes right after them. */
export function holdPressesBehindTypedKeys(): () => void {
  const onPress = (event: MouseEvent) => holdFocusForTypedKeys(event);
  window.addEventListener("mousedown", onPress);
  return () => window.removeEventListener("mousedown", onPress);
}

/** The handlers of a button that acts on what was typed into a field (see above). */
export function typedThen(f: () => void): { onmousedown: (e: MouseEvent) => void; onclick: () => void } {
  return {
    onmousedown: (e: MouseEvent) => e.preventDefault(),
    onclick: () => afterTyping(f),
  };
}
