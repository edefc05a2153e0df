//! One-shot timers of a page part, all cancelled when the part goes.
export class Timers {
  private ids = new Set<ReturnType<typeof setTimeout>>();

  /** Runs `f` after `ms`, unless the timers are cleared first. */
  later(ms: number, f: () => void): ReturnType<typeof setTimeout> {
    const id = setTimeout(() => {
      this.ids.delete(id);
      f();
    }, ms);
    this.ids.add(id);
    return id;
  }

  /** Resolves after `ms`; never, when the timers are cleared first. */
  wait(ms: number): Promise<void> {
    return new Promise((resolve) => this.later(ms, resolve));
  }

  clear(): void {
    for (const id of this.ids) clearTimeout(id);
    this.ids.clear();
  }
}
