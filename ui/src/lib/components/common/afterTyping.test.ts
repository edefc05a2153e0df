import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { KEYS_SETTLE_MS, KEYS_WAIT_MAX_MS, TypingWatch } from "./afterTyping";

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

describe("a click's action in the window, where the shell counts the keys it handed the page", () => {
  let keys: { seen: number; atClick: number };
  let watch: TypingWatch;
  let ran: number[];
  const key = () => {
    // The bridge's counter runs first, then the page's own listener.
    keys.seen++;
    watch.noteKey();
  };
  beforeEach(() => {
    vi.useFakeTimers();
    keys = { seen: 0, atClick: -1 };
    watch = new TypingWatch(() => Date.now(), () => keys);
    ran = [];
  });
  afterEach(() => vi.useRealTimers());

  it("waits for every counted key however long they take, and no longer", () => {
    const start = Date.now();
    key();
    key();
    keys.atClick = 5;
    watch.after(() => ran.push(Date.now() - start));
    // A starved machine: the keys behind the click come far apart.
    vi.advanceTimersByTime(400);
    key();
    vi.advanceTimersByTime(400);
    key();
    expect(ran).toEqual([]);
    vi.advanceTimersByTime(400);
    key();
    // Not inside the last key's own event: its text is not in the field yet.
    expect(ran).toEqual([]);
    vi.advanceTimersByTime(0);
    expect(ran).toEqual([1200]);
    key();
    vi.advanceTimersByTime(KEYS_WAIT_MAX_MS);
    expect(ran).toEqual([1200]);
  });

  it("runs at once when every counted key is in, even with keys just typed", () => {
    key();
    key();
    keys.atClick = 2;
    watch.after(() => ran.push(1));
    expect(ran).toEqual([1]);
  });

  it("gives up on a key that never comes after the longest wait", () => {
    keys.atClick = 1;
    watch.after(() => ran.push(Date.now()));
    vi.advanceTimersByTime(KEYS_WAIT_MAX_MS - 1);
    expect(ran).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(ran).toHaveLength(1);
    key();
    expect(ran).toHaveLength(1);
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
