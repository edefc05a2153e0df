import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { KEYS_SETTLE_MS, TypingWatch } from "./afterTyping";

describe("a click's action after the keys typed before it", () => {
  let watch: TypingWatch;
  let ran: number[];
  beforeEach(() => {
    vi.useFakeTimers();
    watch = new TypingWatch(() => Date.now());
    ran = [];
  });
  afterEach(() => vi.useRealTimers());

  it("runs at once when no key came lately", () => {
    watch.noteKey();
    vi.advanceTimersByTime(KEYS_SETTLE_MS);
    watch.after(() => ran.push(Date.now()));
    expect(ran).toHaveLength(1);
  });

  it("waits while keys still arrive, then runs once", () => {
    const start = Date.now();
    watch.noteKey();
    watch.after(() => ran.push(Date.now() - start));
    // Keys queued behind the click keep coming for a while.
    for (let i = 0; i < 5; i++) {
      vi.advanceTimersByTime(50);
      watch.noteKey();
    }
    expect(ran).toEqual([]);
    vi.advanceTimersByTime(KEYS_SETTLE_MS);
    expect(ran).toEqual([250 + KEYS_SETTLE_MS]);
  });
});

describe("a button that acts on what was typed", () => {
  it("leaves the focus in the field when pressed", async () => {
    const { typedThen } = await import("./afterTyping");
    let prevented = false;
    typedThen(() => {}).onmousedown({ preventDefault: () => (prevented = true) } as unknown as MouseEvent);
    expect(prevented).toBe(true);
  });
});
