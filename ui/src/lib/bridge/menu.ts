//! The bridge between the native application menu and the pages.
import { get } from "svelte/store";
import { activeLanguage, setLanguage, translate } from "../i18n";
import { listen, shellOp } from "./channel";
import type { ExportFormat } from "./commands";
import { addToast } from "./toasts";

export type MenuHandler = () => void;

const handlers = new Map<string, MenuHandler>();

/** A page's handler for a menu id; a later registration for the same id replaces it. */
export function registerMenuHandler(id: string, handler: MenuHandler): void {
  handlers.set(id, handler);
}

export function unregisterMenuHandler(id: string): void {
  handlers.delete(id);
}

/** Menu ids that are announced as coming soon. */
export const COMING_SOON = new Set(["format.drop_caps", "book.story_timeline", "file.save_as", "edit.paste_match_style"]);

export interface MenuEnvironment {
  /** The built-in action for `id`, valid on every page, or null; the app's table. */
  builtIn: (id: string) => MenuHandler | null;
  /** Whether the lock screen is up: only the actions of `WHILE_LOCKED` run then. */
  isLocked?: () => boolean;
  /** The core's writer table: the File menu's format items are its rows. */
  exportFormats?: () => readonly ExportFormat[];
}

/** Menu actions that touch no book and so run under the lock screen ("quit" is native). */
export const WHILE_LOCKED = new Set(["quit", "about", "view.zoom_in", "view.zoom_out", "view.actual_size"]);

let environment: MenuEnvironment = { builtIn: () => null };

/** Installs the built-in table and the lock check; the bridge itself knows no page or store. */
export function configureMenuBridge(env: MenuEnvironment): void {
  environment = env;
}

/** Sets a native check mark; failures are ignored. */
export function setMenuCheckbox(id: string, checked: boolean): Promise<void> {
  return shellOp("menu.setChecked", { id, checked }).then(
    () => undefined,
    () => undefined,
  );
}

/** Shows the info toast of a menu item that has nothing to do here. */
export function notAvailable(): void {
  addToast(translate(get(activeLanguage), "menu.not_available"), "info");
}

/** Carries out one menu action: built-in table, page handler, coming soon, not available. */
export function handleMenuAction(id: string): void {
  // Ignored without a word: a toast would show above the lock screen.
  if (environment.isLocked?.() && !WHILE_LOCKED.has(id)) return;
  const action = environment.builtIn(id);
  if (action) return action();
  const handler = handlers.get(id);
  if (handler) return handler();
  if (COMING_SOON.has(id)) addToast(translate(get(activeLanguage), "menu.coming_soon"), "info");
  else notAvailable();
}

let listening = false;

/** Subscribes once per page load to "menu-action"; a second call does nothing. */
export async function startMenuActionListener(): Promise<void> {
  if (listening) return;
  listening = true;
  await listen<unknown>("menu-action", (payload) => {
    if (typeof payload === "string") handleMenuAction(payload);
  });
}

/** Native menu ids whose label is "menu." + the id. */
const MENU_IDS_UNDER_MENU = [
  "about", "settings", "quit", "app_menu_title", "file_menu_title", "new_book", "edit_menu_title",
  "format_menu_title", "insert_menu_title", "view_menu_title", "book_menu_title", "help_menu_title",
  "file.open", "file.open_recent", "file.open_recent_empty", "file.save", "file.save_as", "file.export",
  "file.export.kdp", "file.export.ingramspark", "file.export.apple_books", "file.close",
  "edit.undo", "edit.redo", "edit.paste_match_style", "edit.find", "edit.find_replace",
  "format.bold", "format.italic", "format.underline", "format.heading_1", "format.heading_2",
  "format.heading_3", "format.body_text", "format.drop_caps", "format.paragraph_settings",
  "insert.toc", "insert.front_matter_page", "insert.image", "insert.page_break",
  "view.focus_mode", "view.toggle_sidebar", "view.zoom_in", "view.zoom_out", "view.actual_size",
  "book.chapters", "book.story_timeline", "book.settings",
  "help.shortcuts", "help.documentation", "help.report_issue",
];

/** The native menu ids of fixed labels with the catalogue key of each (59 entries); the format items come from the writer table. */
export const MENU_LABEL_KEYS: ReadonlyArray<readonly [string, string]> = [
  ...MENU_IDS_UNDER_MENU.map((id) => [id, `menu.${id}`] as const),
  ...["title_page", "copyright", "dedication", "epigraph", "foreword", "preface"].map(
    (kind) => [`insert.front_matter.${kind}`, `front_matter.labels.${kind}`] as const,
  ),
  ["view.typewriter_mode", "settings.typewriter_mode"],
  ["book.lorebook", "editor.lorebook_tab"],
];

const bookFormats = (formats: readonly ExportFormat[]) => formats.filter((f) => f.scopes.includes("book"));

/** Every native menu id with the catalogue key of its label: the fixed ones, then a format item per row of the table. */
export function menuLabelKeys(formats: readonly ExportFormat[] = environment.exportFormats?.() ?? []): Array<readonly [string, string]> {
  return [...MENU_LABEL_KEYS, ...bookFormats(formats).map((f) => [`file.export.${f.format}`, f.label_key] as const)];
}

/** The label map for a language; a format item the catalogues have no text for keeps the table's English label. */
export function menuLabels(language: string, formats: readonly ExportFormat[] = environment.exportFormats?.() ?? []): Record<string, string> {
  const labels: Record<string, string> = {};
  for (const [id, key] of MENU_LABEL_KEYS) labels[id] = translate(language, key);
  for (const f of bookFormats(formats)) {
    const text = translate(language, f.label_key);
    labels[`file.export.${f.format}`] = text === f.label_key ? f.label : text;
  }
  return labels;
}

/** Sends the translated labels to the native menu, which rebuilds itself; failures are ignored. */
export function sendMenuLabels(): Promise<void> {
  return shellOp("menu.setLabels", { labels: menuLabels(get(activeLanguage)) }).then(
    () => undefined,
    () => undefined,
  );
}

/** The user picks a language: every screen re-renders in it and the native menu is relabelled. */
export function changeLanguage(code: string): Promise<void> {
  setLanguage(code);
  return sendMenuLabels();
}
