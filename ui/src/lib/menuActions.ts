//! The native menu's built-in actions, valid on every page. They change the interface's stores,
//! so they live here and are handed to the menu bridge, which knows no store.
import { get } from "svelte/store";
import { documentationUrl } from "./config";
import { configureMenuBridge, notAvailable, setMenuCheckbox, type MenuHandler } from "./bridge/menu";
import { openExternalUrl } from "./bridge/shell";
import { exportFormats } from "./exportFormats";
import { contactModalOpen, sidebarHidden, triggerNewBook } from "./stores/layout";
import { focusMode, setTypewriterMode, setUiScale, typewriterMode, uiScale } from "./stores/preferences";

/** Front-matter kinds the Insert menu adds directly. */
export const MENU_FRONT_MATTER_KINDS = ["title_page", "copyright", "dedication", "epigraph", "foreword", "preface"] as const;

export interface AppMenuEnvironment {
  /** Client-side navigation to a path of the interface. */
  navigate: (path: string) => void;
  /** Whether the lock screen is up. */
  isLocked?: () => boolean;
}

/** Adds a front-matter page to the open book; installed by whoever owns the open book. */
export type FrontMatterAdder = (kind: string) => void | Promise<void>;
let frontMatterAdder: FrontMatterAdder | null = null;

export function setFrontMatterAdder(adder: FrontMatterAdder | null): void {
  frontMatterAdder = adder;
}

function addFrontMatter(kind: string): void {
  if (!frontMatterAdder) return notAvailable();
  Promise.resolve(frontMatterAdder(kind)).catch(() => {});
}

/** The action the built-in table has for `id`, or null. */
export function builtInMenuAction(id: string, navigate: (path: string) => void): MenuHandler | null {
  const recent = "file.open_recent.";
  if (id.startsWith(recent) && id.length > recent.length) {
    const bookId = id.slice(recent.length);
    return () => navigate(`/editor/${encodeURIComponent(bookId)}`);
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
      return () => navigate("/settings?tab=about");
    case "settings":
      return () => navigate("/settings");
    case "file.open":
    case "file.close":
      return () => navigate("/");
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
      return () => navigate("/help");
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

/** Hands the built-in table and the lock check to the menu bridge; the root layout calls it. */
export function configureAppMenu(env: AppMenuEnvironment): void {
  configureMenuBridge({ builtIn: (id) => builtInMenuAction(id, env.navigate), isLocked: env.isLocked, exportFormats: () => get(exportFormats) });
}
