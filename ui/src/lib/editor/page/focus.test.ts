import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";
import { focusHeaderVisible, focusMode } from "../../stores/preferences";
import { ENTER_DELAY_MS, FocusMode, HEADER_HIDE_MS, LEAVE_DELAY_MS, OVERLAY_MS } from "./focus";

describe("focus mode", () => {
  let screen: boolean[];
  let focus: FocusMode;

  beforeEach(() => {
    vi.useFakeTimers();
    focusMode.set(false);
    focusHeaderVisible.set(false);
    screen = [];
    focus = new FocusMode(async (on) => void screen.push(on));
  });

  afterEach(() => {
    focus.destroy();
    vi.useRealTimers();
  });

  /** Enters focus mode and waits until the window is full screen. */
  async function enter() {
    const entering = focus.enter();
    await vi.advanceTimersByTimeAsync(ENTER_DELAY_MS);
    await entering;
  }

  it("goes full screen once the frame has faded, and back before it shows again", async () => {
    focus.toggle();
    expect([get(focusMode), get(focus.overlaysVisible), screen]).toEqual([true, true, []]);
    await vi.advanceTimersByTimeAsync(ENTER_DELAY_MS);
    expect(screen).toEqual([true]);
    focusHeaderVisible.set(true);
    focus.toggle();
    expect(screen).toEqual([true, false]);
    expect(get(focusMode)).toBe(true);
    await vi.advanceTimersByTimeAsync(LEAVE_DELAY_MS);
    expect([get(focusMode), get(focusHeaderVisible)]).toEqual([false, false]);
  });

  it("shows the overlays while the pointer moves and hides them after it stops", async () => {
    focus.pointerMoved(300);
    expect(get(focus.overlaysVisible)).toBe(false);
    await enter();
    await vi.advanceTimersByTimeAsync(OVERLAY_MS - ENTER_DELAY_MS - 100);
    focus.pointerMoved(300);
    await vi.advanceTimersByTimeAsync(OVERLAY_MS - 100);
    expect(get(focus.overlaysVisible)).toBe(true);
    await vi.advanceTimersByTimeAsync(100);
    expect(get(focus.overlaysVisible)).toBe(false);
  });

  it.each([
    [0, true],
    [4, true],
    [5, false],
  ])("a pointer %d px from the top shows the header: %s", async (y, shown) => {
    await enter();
    focus.pointerMoved(y);
    expect(get(focusHeaderVisible)).toBe(shown);
  });

  it("the header stays while the pointer is on it and hides after it left", async () => {
    focus.headerEntered();
    expect(get(focusHeaderVisible)).toBe(false);
    await enter();
    focus.headerEntered();
    expect(get(focusHeaderVisible)).toBe(true);
    focus.headerLeft();
    await vi.advanceTimersByTimeAsync(HEADER_HIDE_MS - 1);
    expect(get(focusHeaderVisible)).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(get(focusHeaderVisible)).toBe(false);
  });

  it("ends with the page, out of full screen", async () => {
    await enter();
    focusHeaderVisible.set(true);
    focus.destroy();
    expect([get(focusMode), get(focusHeaderVisible), screen]).toEqual([false, false, [true, false]]);
  });

  it("a page that goes while entering never goes full screen", async () => {
    void focus.enter();
    focus.destroy();
    await vi.advanceTimersByTimeAsync(ENTER_DELAY_MS * 2);
    expect(screen).toEqual([false]);
  });
});
