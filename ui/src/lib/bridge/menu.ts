//! The bridge between the native application menu and the pages.
import { get } from "svelte/store";
import { activeLanguage, setLanguage, translate } from "../i18n";
import { documentationUrl } from "../config";
import { contactModalOpen, sidebarHidden, triggerNewBook } from "../stores/layout";
import { focusMode, setTypewriterMode, setUiScale, typewriterMode, uiScale } from "../stores/preferences";
import { listen, shellOp } from "./channel";
import { openExternalUrl } from "./shell";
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

/** Front-matter kinds the Insert menu adds directly. */
export const MENU_FRONT_MATTER_KINDS = ["title_page", "copyright", "dedication", "epigraph", "foreword", "preface"] as const;

export interface MenuEnvironment {
  /** Client-side navigation to a path of the interface. */
  navigate: (path: string) => void;
  /** Whether the lock screen is up: only the actions of `WHILE_LOCKED` run then. */
  isLocked?: () => boolean;
}

/** Menu actions that touch no book and so run under the lock screen ("quit" is native). */
export const WHILE_LOCKED = new Set(["quit", "about", "view.zoom_in", "view.zoom_out", "view.actual_size"]);

let environment: MenuEnvironment = { navigate: () => {} };

/** Adds a front-matter page to the open book; installed by whoever owns the open book. */
export type FrontMatterAdder = (kind: string) => void | Promise<void>;
let frontMatterAdder: FrontMatterAdder | null = null;

export function setFrontMatterAdder(adder: FrontMatterAdder | null): void {
  frontMatterAdder = adder;
}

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

function addFrontMatter(kind: string): void {
  if (!frontMatterAdder) {
    addToast(translate(get(activeLanguage), "menu.not_available"), "info");
    return;
  }
  Promise.resolve(frontMatterAdder(kind)).catch(() => {});
}

/** The action the built-in table has for `id`, or null. */
function builtIn(id: string): (() => void) | null {
  const recent = "file.open_recent.";
  if (id.startsWith(recent) && id.length > recent.length) {
    const bookId = id.slice(recent.length);
    return () => environment.navigate(`/editor/${encodeURIComponent(bookId)}`);
  }
  const fm = "insert.front_matter.";
  if (id.startsWith(fm)) {
    const kind = id.slice(fm.length);
    return (MENU_FRONT_MATTER_KINDS as readonly string[]).includes(kind) ? () => addFrontMatter(kind) : null;
  }
  switch (id) {
    case "insert.toc":
      return () => addFrontMatter("toc");
    case "new_book":
      return () => triggerNewBook.set(true);
    case "about":
      return () => environment.navigate("/settings?tab=about");
    case "settings":
      return () => environment.navigate("/settings");
    case "file.open":
    case "file.close":
      return () => environment.navigate("/");
    case "view.typewriter_mode":
      return () => {
        const next = !get(typewriterMode);
        void setTypewriterMode(next);
        void setMenuCheckbox(id, next);
      };
    case "view.focus_mode":
      return () => {
        const next = !get(focusMode);
        focusMode.set(next);
        void setMenuCheckbox(id, next);
      };
    case "view.toggle_sidebar":
      return () => {
        const hidden = !get(sidebarHidden);
        sidebarHidden.set(hidden);
        // The check mark means that the sidebar is shown.
        void setMenuCheckbox(id, !hidden);
      };
    case "view.zoom_in":
      return () => setUiScale(get(uiScale) + 0.1);
    case "view.zoom_out":
      return () => setUiScale(get(uiScale) - 0.1);
    case "view.actual_size":
      return () => setUiScale(1);
    case "help.shortcuts":
      return () => environment.navigate("/help");
    case "help.documentation":
      return () => {
        if (documentationUrl) openExternalUrl(documentationUrl).catch(() => {});
      };
    case "help.report_issue":
      return () => contactModalOpen.set(true);
    default:
      return null;
  }
}

/** Carries out one menu action: built-in table, page handler, coming soon, not available. */
export function handleMenuAction(id: string): void {
  // Ignored without a word: a toast would show above the lock screen.
  if (environment.isLocked?.() && !WHILE_LOCKED.has(id)) return;
  const action = builtIn(id);
  if (action) return action();
  const handler = handlers.get(id);
  if (handler) return handler();
  const key = COMING_SOON.has(id) ? "menu.coming_soon" : "menu.not_available";
  addToast(translate(get(activeLanguage), key), "info");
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
  "file.export.kdp", "file.export.ingramspark", "file.export.apple_books", "file.export.docx",
  "file.export.pdf", "file.export.epub", "file.export.rtf", "file.export.html", "file.export.md", "file.close",
  "edit.undo", "edit.redo", "edit.paste_match_style", "edit.find", "edit.find_replace",
  "format.bold", "format.italic", "format.underline", "format.heading_1", "format.heading_2",
  "format.heading_3", "format.body_text", "format.drop_caps", "format.paragraph_settings",
  "insert.toc", "insert.front_matter_page", "insert.image", "insert.page_break",
  "view.focus_mode", "view.toggle_sidebar", "view.zoom_in", "view.zoom_out", "view.actual_size",
  "book.chapters", "book.story_timeline", "book.settings",
  "help.shortcuts", "help.documentation", "help.report_issue",
];

/** Every native menu id with the catalogue key of its label (65 entries). */
export const MENU_LABEL_KEYS: ReadonlyArray<readonly [string, string]> = [
  ...MENU_IDS_UNDER_MENU.map((id) => [id, `menu.${id}`] as const),
  ...["title_page", "copyright", "dedication", "epigraph", "foreword", "preface"].map(
    (kind) => [`insert.front_matter.${kind}`, `front_matter.labels.${kind}`] as const,
  ),
  ["view.typewriter_mode", "settings.typewriter_mode"],
  ["book.lorebook", "editor.lorebook_tab"],
];

/** The label map for a language. */
export function menuLabels(language: string): Record<string, string> {
  const labels: Record<string, string> = {};
  for (const [id, key] of MENU_LABEL_KEYS) labels[id] = translate(language, key);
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
