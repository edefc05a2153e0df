//! The shell operations the pages use: dialogs, opener, window, version, updates, restart.
import { listen, shellOp } from "./channel";

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: FileFilter[];
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

/** The native open dialog: a path, a list of paths, or null when cancelled. */
export function openFileDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return shellOp("dialog.open", { ...Object.freeze({ ...options }) });
}

/** The native save dialog: the chosen path, or null when cancelled. */
export function saveFileDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return shellOp("dialog.save", { ...Object.freeze({ ...options }) });
}

export function messageDialog(message: string, options: { title?: string; kind?: "info" | "warning" | "error" } = {}): Promise<null> {
  return shellOp("dialog.message", { ...options, message });
}

export function askDialog(message: string, options: { title?: string; okLabel?: string; cancelLabel?: string } = {}): Promise<boolean> {
  return shellOp("dialog.ask", { ...options, message });
}

export function confirmDialog(message: string, options: { title?: string; okLabel?: string; cancelLabel?: string } = {}): Promise<boolean> {
  return shellOp("dialog.confirm", { ...options, message });
}

/**
 * Opens a URL with the system's default handler. The shell accepts only "mailto:", "tel:",
 * "http://" and "https://"; `withApp` names an application where the shell supports it.
 */
export function openExternalUrl(url: string, withApp?: string): Promise<null> {
  return shellOp("opener.openUrl", withApp ? { url, with: withApp } : { url });
}

export function revealItemInDir(path: string): Promise<null> {
  return shellOp("opener.revealItemInDir", { path });
}

export function setWebviewZoom(factor: number): Promise<null> {
  return shellOp("window.setZoom", { factor });
}

export function setFullscreen(fullscreen: boolean): Promise<null> {
  return shellOp("window.setFullscreen", { fullscreen });
}

export function isFullscreen(): Promise<boolean> {
  return shellOp("window.isFullscreen");
}

export function printWindow(): Promise<null> {
  return shellOp("window.print");
}

/** The running application's version text. */
export function getVersion(): Promise<string> {
  return shellOp("app.version");
}

export function relaunch(): Promise<null> {
  return shellOp("app.restart");
}

export function exitApp(code = 0): Promise<null> {
  return shellOp("app.exit", { code });
}

export interface UpdateInfo {
  version: string;
  date?: string;
  body?: string;
}

/** Asks the shell's updater for a newer, signed release; null when there is none. */
export async function checkForUpdate(): Promise<UpdateInfo | null> {
  const found = await shellOp<UpdateInfo | null>("updater.check");
  return found && typeof found.version === "string" ? found : null;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

/**
 * Downloads and installs the update found by the last check. The shell reports progress as
 * "updater-progress" {downloaded, total?} (bytes so far) and "updater-finished"; they are
 * handed on as Started / Progress (chunk length) / Finished.
 */
export async function downloadAndInstall(onEvent: (e: DownloadEvent) => void): Promise<void> {
  let started = false;
  let seen = 0;
  const stopProgress = await listen<{ downloaded?: number; total?: number | null }>("updater-progress", (p) => {
    const downloaded = typeof p?.downloaded === "number" ? p.downloaded : seen;
    if (!started) {
      started = true;
      onEvent({ event: "Started", data: { contentLength: typeof p?.total === "number" && p.total > 0 ? p.total : undefined } });
    }
    const chunk = Math.max(0, downloaded - seen);
    seen = Math.max(seen, downloaded);
    onEvent({ event: "Progress", data: { chunkLength: chunk } });
  });
  let finished = false;
  const stopFinished = await listen("updater-finished", () => {
    if (finished) return;
    finished = true;
    onEvent({ event: "Finished" });
  });
  try {
    await shellOp("updater.downloadAndInstall");
    if (!finished) {
      finished = true;
      onEvent({ event: "Finished" });
    }
  } finally {
    stopProgress();
    stopFinished();
  }
}

/** The platform's secure credential store. */
export const secrets = {
  get: (key: string) => shellOp<string | null>("secret.get", { key }),
  set: (key: string, value: string) => shellOp<null>("secret.set", { key, value }),
  delete: (key: string) => shellOp<null>("secret.delete", { key }),
};

/**
 * The asset-origin URL of a file below the application data folder, for an `img` element:
 * "asset://localhost/" and the percent-encoded absolute path. The shell refuses files
 * outside that folder.
 */
export function convertFileSrc(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}

/**
 * Checks the spelling of editable text in `language` (a book's or the interface's code, "de",
 * "pt-BR"); answers the dictionary now in use, or null when none is installed for it.
 */
export function setSpellingLanguage(language: string): Promise<string | null> {
  return shellOp("spelling.setLanguage", { language });
}

export interface SpellingVerdict {
  correct: boolean;
  suggestions: string[];
}

/** Whether `word` is spelt right in the checking language, and if not what it could be. */
export function spellingSuggestions(word: string): Promise<SpellingVerdict> {
  return shellOp("spelling.suggest", { word });
}

/** The words of `words` that are misspelt in the checking language (none without a dictionary). */
export function misspeltWords(words: string[]): Promise<string[]> {
  return shellOp("spelling.check", { words });
}
