//! Focus mode on the editor page: the window goes full screen, the frame hides, and the header
//! and the small overlays come back while the pointer moves.
import { get, writable } from "svelte/store";
import { setFullscreen as shellFullscreen } from "../../bridge/shell";
import { focusHeaderVisible, focusMode } from "../../stores/preferences";
import { Timers } from "./timers";

/** How long the overlays stay after the last pointer movement. */
export const OVERLAY_MS = 3000;
/** The header hides this long after the pointer left it. */
export const HEADER_HIDE_MS = 1500;
/** The frame has faded before the window goes full screen, and is back before it shows again. */
export const ENTER_DELAY_MS = 220;
export const LEAVE_DELAY_MS = 80;
/** A pointer this close to the top edge brings the header back. */
export const HEADER_EDGE_PX = 4;

export class FocusMode {
  /** The save dot and the word count shown over the text while the pointer moves. */
  readonly overlaysVisible = writable(false);
  private timers = new Timers();
  private overlayTimer: ReturnType<typeof setTimeout> | null = null;
  private headerHideTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private setFullscreen: (on: boolean) => Promise<unknown> = shellFullscreen) {}

  private showOverlays(): void {
    this.overlaysVisible.set(true);
    if (this.overlayTimer) clearTimeout(this.overlayTimer);
    this.overlayTimer = setTimeout(() => this.overlaysVisible.set(false), OVERLAY_MS);
  }

  async enter(): Promise<void> {
    focusMode.set(true);
    this.showOverlays();
    await this.timers.wait(ENTER_DELAY_MS);
    this.setFullscreen(true).catch(() => {});
  }

  async leave(): Promise<void> {
    this.setFullscreen(false).catch(() => {});
    await this.timers.wait(LEAVE_DELAY_MS);
    focusHeaderVisible.set(false);
    if (this.headerHideTimer) clearTimeout(this.headerHideTimer);
    focusMode.set(false);
  }

  toggle(): void {
    if (get(focusMode)) void this.leave();
    else void this.enter();
  }

  /** Every pointer movement in focus mode. */
  pointerMoved(clientY: number): void {
    if (!get(focusMode)) return;
    this.showOverlays();
    if (clientY <= HEADER_EDGE_PX) focusHeaderVisible.set(true);
  }

  headerEntered(): void {
    if (get(focusMode)) focusHeaderVisible.set(true);
  }

  headerLeft(): void {
    if (get(focusMode)) this.headerHideTimer = setTimeout(() => focusHeaderVisible.set(false), HEADER_HIDE_MS);
  }

  /** The page goes: focus mode ends with it, and no timer outlives it. */
  destroy(): void {
    this.timers.clear();
    for (const id of [this.overlayTimer, this.headerHideTimer]) if (id) clearTimeout(id);
    if (get(focusMode)) this.setFullscreen(false).catch(() => {});
    focusHeaderVisible.set(false);
    focusMode.set(false);
  }
}
