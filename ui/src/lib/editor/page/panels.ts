//! What the editor page shows around the text: the sidebar's tab, the right panel's tab, the
//! writing mode, which dialogs are open, the side panels folded in a narrow window, the
//! onboarding tip. The choices a writer makes are stored at once, failures ignored.
import { derived, get, writable, type Readable } from "svelte/store";
import { getSetting, saveSetting } from "../../bridge/commands";
import { isProviderConfigured } from "../../stores/ai";
import { sidebarHidden, sidebarLeftWidth, sidebarRightWidth } from "../../stores/books";
import { contextEnabled, exportChapterId, writingMode, type WritingMode } from "../../stores/editor";
import { aiEnabled, apiKeys, focusMode } from "../../stores/preferences";
import { Timers } from "./timers";

export type SidebarTab = "manuscript" | "front_matter";
export type RightTab = "preview" | "lorebook" | "outline" | "chat";
export type Side = "left" | "right";

/** Web storage key of the writing mode. */
export const MODE_KEY = "oi_writing_mode";
// Below these window widths a side panel folds away, so the text column keeps a readable
// measure; a folded panel opens over the text from its edge button.
export const FOLD_LEFT_BELOW = 860;
export const FOLD_RIGHT_BELOW = 1200;
/** The widths a side panel may be dragged to. */
export const WIDTH_LIMITS: Record<Side, { min: number; max: number }> = { left: { min: 200, max: 400 }, right: { min: 280, max: 600 } };
/** The onboarding tip shows this long after the book opened, and hides itself after its time. */
export const TIP_DELAY_MS = 800;
export const TIP_SHOWN_MS = 5000;

/** The width of a side panel dragged `dx` pixels from `start`: the left grows rightwards, the right leftwards. */
export function resizedWidth(side: Side, start: number, dx: number): number {
  const { min, max } = WIDTH_LIMITS[side];
  return Math.min(max, Math.max(min, side === "left" ? start + dx : start - dx));
}

/** Something the writer clicked: whether it lies inside one of the page's regions. */
export interface ClickTarget {
  closest?(selector: string): unknown;
}

export class PagePanels {
  readonly sidebarTab = writable<SidebarTab>("manuscript");
  readonly rightTab = writable<RightTab>("preview");
  readonly masterOpen = writable(false);
  readonly settingsOpen = writable(false);
  readonly trashOpen = writable(false);
  readonly backupsOpen = writable(false);
  readonly exportOpen = writable(false);
  readonly backupMenu = writable(false);
  readonly tipShown = writable(false);
  /** The folded side panel opened over the text, if any. */
  readonly peek = writable<null | Side>(null);
  readonly windowWidth = writable(typeof window === "undefined" ? 1400 : window.innerWidth);
  /** The local model server needs no key: a chosen local model makes the assistant usable too. */
  readonly localModel = writable<string | null>(null);

  readonly foldLeft: Readable<boolean> = derived(this.windowWidth, (w) => w < FOLD_LEFT_BELOW);
  readonly foldRight: Readable<boolean> = derived(this.windowWidth, (w) => w < FOLD_RIGHT_BELOW);
  readonly leftShown: Readable<boolean> = derived(
    [sidebarHidden, focusMode, this.foldLeft, this.peek],
    ([hidden, focus, fold, peek]) => !hidden && !focus && (!fold || peek === "left"),
  );
  readonly rightShown: Readable<boolean> = derived([this.foldRight, this.peek], ([fold, peek]) => !fold || peek === "right");
  readonly aiAvailable: Readable<boolean> = derived([aiEnabled, apiKeys, this.localModel], ([on, keys, model]) => on && isProviderConfigured(keys, model));
  /** Without AI the page writes, whatever mode is kept. */
  readonly mode: Readable<WritingMode> = derived([this.aiAvailable, writingMode], ([ai, mode]) => (ai ? mode : "writing"));
  /** The chat tab shows only while AI is usable in an AI mode; else the preview stands in. */
  readonly shownRightTab: Readable<RightTab> = derived([this.rightTab, this.aiAvailable, this.mode], ([tab, ai, mode]) =>
    tab === "chat" && (!ai || mode === "writing") ? "preview" : tab,
  );

  private timers = new Timers();
  private stopChapterExport: () => void;

  constructor() {
    // The tree's "Export Chapter..." opens the export dialog for that chapter.
    this.stopChapterExport = exportChapterId.subscribe((id) => {
      if (id) this.exportOpen.set(true);
    });
  }

  /** Takes back the writer's mode, tabs and AI context flag, and the local model. */
  restore(): void {
    try {
      const stored = localStorage.getItem(MODE_KEY);
      if (stored === "writing" || stored === "assist" || stored === "challenge") writingMode.set(stored);
    } catch {
      // storage may be unavailable
    }
    getSetting("right_panel_tab")
      .then((v) => {
        if (v === "preview" || v === "lorebook" || v === "outline") this.rightTab.set(v);
      })
      .catch(() => {});
    getSetting("sidebar_tab")
      .then((v) => {
        if (v === "manuscript" || v === "front_matter") this.sidebarTab.set(v);
      })
      .catch(() => {});
    getSetting("ollama_model")
      .then((v) => this.localModel.set(v))
      .catch(() => {});
    getSetting("ai_context_enabled")
      .then((v) => {
        if (v) contextEnabled.set(v !== "false");
      })
      .catch(() => {});
  }

  /** The AI modes only while AI is usable; back to writing leaves the chat tab. */
  setMode(mode: WritingMode): void {
    if (mode !== "writing" && !get(this.aiAvailable)) return;
    writingMode.set(mode);
    try {
      localStorage.setItem(MODE_KEY, mode);
    } catch {
      // storage may be unavailable
    }
    if (mode === "writing" && get(this.rightTab) === "chat") this.setRightTab("preview");
  }

  setSidebarTab(tab: SidebarTab): void {
    this.sidebarTab.set(tab);
    saveSetting("sidebar_tab", tab).catch(() => {});
  }

  setRightTab(tab: RightTab): void {
    this.rightTab.set(tab);
    saveSetting("right_panel_tab", tab).catch(() => {});
  }

  toggleContext(): void {
    const next = !get(contextEnabled);
    contextEnabled.set(next);
    saveSetting("ai_context_enabled", next ? "true" : "false").catch(() => {});
  }

  togglePeek(side: Side): void {
    this.peek.update((p) => (p === side ? null : side));
  }

  /** A click outside the backup area closes its menu; outside the side panels, a peek. */
  clicked(target: ClickTarget | null): void {
    if (get(this.backupMenu) && !target?.closest?.(".backup-area")) this.backupMenu.set(false);
    if (get(this.peek) && !target?.closest?.(".sidebar-left, .sidebar-right, .fold-toggle")) this.peek.set(null);
  }

  closeExport(): void {
    this.exportOpen.set(false);
    exportChapterId.set(null);
  }

  /** Shows the onboarding tip shortly, unless it was dismissed before. */
  offerTip(): void {
    getSetting("onboarding_editor_tip_shown")
      .then((v) => {
        if (!v) this.timers.later(TIP_DELAY_MS, () => this.showTip());
      })
      .catch(() => {});
  }

  showTip(): void {
    this.tipShown.set(true);
    this.timers.later(TIP_SHOWN_MS, () => this.hideTip());
  }

  /** Hides the tip for good: by its button, the first key, or its time. */
  hideTip(): void {
    if (!get(this.tipShown)) return;
    this.tipShown.set(false);
    saveSetting("onboarding_editor_tip_shown", "true").catch(() => {});
  }

  destroy(): void {
    this.stopChapterExport();
    this.timers.clear();
  }
}

/** Drags a side panel's width with the pointer, within its limits. */
export function startResize(e: MouseEvent, side: Side): void {
  e.preventDefault();
  const startX = e.clientX;
  const width = side === "left" ? sidebarLeftWidth : sidebarRightWidth;
  const startW = get(width);
  const move = (ev: MouseEvent) => width.set(resizedWidth(side, startW, ev.clientX - startX));
  const up = () => {
    window.removeEventListener("mousemove", move);
    window.removeEventListener("mouseup", up);
  };
  window.addEventListener("mousemove", move);
  window.addEventListener("mouseup", up);
}
