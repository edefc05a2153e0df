//! The native menu's items and the keys the editor page answers, each routed to one of the
//! page's actions. The items are registered while the page is shown and removed when it goes.
import type { Readable } from "svelte/store";
import { registerMenuHandler, unregisterMenuHandler } from "../../bridge/menu";
import { exportFormats, formatsOffered, type ExportFormat } from "../../exportFormats";
import { setFrontMatterAdder, type FrontMatterAdder } from "../../menuActions";

/** What the page can be asked to do from its menu items and keys. */
export interface PageActions {
  /** Exports the whole book in `format` with the preset (default "kdp-5.5x8.5"). */
  exportBook(format: string, presetId?: string): void;
  showManuscript(): void;
  showLorebook(): void;
  openBookSettings(): void;
  /** Opens the export dialog, unless an export of the book is under way. */
  openExportDialog(): void;
  toggleBookSearch(): void;
  /** Closes a folded side panel opened over the text; false when none was open. */
  closePeek(): boolean;
  /** Ends focus mode; false when the page is not in it. */
  leaveFocus(): boolean;
  /** Any key hides the onboarding tip. */
  keyPressed(): void;
}

/** The menu items the editor page answers, and what each does; a format item per book format of the table. */
export function pageMenu(a: PageActions, formats: readonly ExportFormat[] = []): Record<string, () => void> {
  const menu: Record<string, () => void> = {
    "file.export.kdp": () => a.exportBook("pdf", "kdp-5.5x8.5"),
    "file.export.ingramspark": () => a.exportBook("pdf", "ingram-5.5x8.5"),
    "file.export.apple_books": () => a.exportBook("epub", "apple-epub"),
  };
  for (const f of formatsOffered("book", formats)) menu[`file.export.${f.format}`] = () => a.exportBook(f.format);
  return {
    ...menu,
    "book.chapters": () => a.showManuscript(),
    "book.lorebook": () => a.showLorebook(),
    "book.settings": () => a.openBookSettings(),
    "format.paragraph_settings": () => a.openBookSettings(),
  };
}

/**
 * Registers the page's menu items (again whenever the writer table arrives) and the Insert
 * menu's front-matter adder; answers their removal.
 */
export function registerPageMenu(a: PageActions, addFrontMatter: FrontMatterAdder, formats: Readable<readonly ExportFormat[]> = exportFormats): () => void {
  let ids: string[] = [];
  const stop = formats.subscribe((rows) => {
    for (const id of ids) unregisterMenuHandler(id);
    const menu = pageMenu(a, rows);
    ids = Object.keys(menu);
    for (const [id, handler] of Object.entries(menu)) registerMenuHandler(id, handler);
  });
  // The Insert menu's front-matter items add to the book open here.
  setFrontMatterAdder(addFrontMatter);
  return () => {
    stop();
    for (const id of ids) unregisterMenuHandler(id);
    setFrontMatterAdder(null);
  };
}

/** The parts of a key event the page reads. */
export interface KeyLike {
  key: string;
  code?: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  preventDefault(): void;
  stopPropagation(): void;
}

/** Mod-Shift-Space toggles book search; Escape closes a peek, else ends focus mode. */
export function onPageKey(e: KeyLike, a: PageActions): void {
  const mod = e.metaKey || e.ctrlKey;
  if (mod && e.shiftKey && (e.code === "Space" || e.key === " ")) {
    e.preventDefault();
    a.toggleBookSearch();
  } else if (e.key === "Escape") {
    if (!a.closePeek()) a.leaveFocus();
  }
  a.keyPressed();
}

/** Mod-E opens the export dialog; taken before the writing surface sees the key. */
export function onExportKey(e: KeyLike, a: PageActions): void {
  if (!(e.metaKey || e.ctrlKey) || e.shiftKey || e.altKey || e.key.toLowerCase() !== "e") return;
  e.preventDefault();
  e.stopPropagation();
  a.openExportDialog();
}

/** Listens for the page's keys on `target` (the window); answers the removal. */
export function bindPageKeys(target: Pick<EventTarget, "addEventListener" | "removeEventListener">, a: PageActions): () => void {
  const key = (e: Event) => onPageKey(e as unknown as KeyLike, a);
  const exportKey = (e: Event) => onExportKey(e as unknown as KeyLike, a);
  target.addEventListener("keydown", key);
  target.addEventListener("keydown", exportKey, true);
  return () => {
    target.removeEventListener("keydown", key);
    target.removeEventListener("keydown", exportKey, true);
  };
}
