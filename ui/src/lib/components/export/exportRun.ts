//! The export run of the editor page: the save dialog, the command that fits the request, and
//! the toast that reports it. One export at a time per book, whether it was started from the
//! export dialog or from the File menu; the claim lives here, outside the page, so that it
//! holds across a remount of the page while a run is still under way.
import { get, writable, type Readable } from "svelte/store";
import { invoke } from "$lib/bridge/channel";
import { getExportLogPath } from "$lib/bridge/commands";
import { saveFileDialog, type SaveDialogOptions } from "$lib/bridge/shell";
import { addToast, type ToastAction, type ToastType } from "$lib/bridge/toasts";
import { sendUsageEvent } from "$lib/bridge/usage";
import { t } from "$lib/i18n";
import { exportFilter, exportFileName } from "$lib/editor/content";
import { offers } from "$lib/exportFormats";
import { BOOK_LAYOUT_ID, DEFAULT_PRESET_ID } from "./exportDialog";

/** Web storage key of the folder the last export was written to. */
export const LAST_EXPORT_FOLDER_KEY = "oi_last_export_folder";

function storage(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

/**
 * What the save dialog is offered: the proposed name in the folder of the last export; the
 * bare name before any export (the shell then starts in the user's documents folder).
 */
export function exportSavePath(name: string): string {
  const folder = storage()?.getItem(LAST_EXPORT_FOLDER_KEY);
  return folder ? `${folder.replace(/\/+$/, "")}/${name}` : name;
}

/** Keeps the folder of a path the writer chose for an export. */
export function rememberExportFolder(path: string): void {
  const cut = path.lastIndexOf("/");
  if (cut < 0) return;
  try {
    storage()?.setItem(LAST_EXPORT_FOLDER_KEY, cut === 0 ? "/" : path.slice(0, cut));
  } catch {
    // Storage full or refused: the next export starts in the documents folder again.
  }
}

/** "choosing" while the save dialog is open, "running" while the export command works. */
export type ExportPhase = "choosing" | "running";

const runs = writable<Readonly<Record<string, ExportPhase>>>({});

/** The books with an export under way, and how far each is. */
export const exportRuns: Readable<Readonly<Record<string, ExportPhase>>> = { subscribe: runs.subscribe };

/** Takes the book's export slot; false when an export of that book is already under way. */
export function claimExport(bookId: string): boolean {
  if (get(runs)[bookId]) return false;
  runs.update((r) => ({ ...r, [bookId]: "choosing" }));
  return true;
}

function setPhase(bookId: string, phase: ExportPhase): void {
  runs.update((r) => ({ ...r, [bookId]: phase }));
}

export function releaseExport(bookId: string): void {
  runs.update((r) => {
    const next = { ...r };
    delete next[bookId];
    return next;
  });
}

export interface ExportRequest {
  bookId: string;
  format: string;
  presetId?: string;
  typography?: string;
  chapterId?: string | null;
  /** The title the file name is made from: the chapter's for a chapter, else the book's. */
  title: string | null | undefined;
}

/** What a run needs from the outside; the defaults are the real bridge. */
export interface ExportDeps {
  invoke: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  saveDialog: (options: SaveDialogOptions) => Promise<string | null>;
  toast: (message: string, type: ToastType, duration: number, action?: ToastAction) => void;
  usage: (event: string, properties: Record<string, unknown>) => Promise<void>;
  logPath: () => Promise<string>;
  /** Runs before the command once the file is chosen (the page saves the open section). */
  beforeExport?: () => Promise<void>;
}

export const bridgeExportDeps: ExportDeps = {
  invoke,
  saveDialog: saveFileDialog,
  toast: (message, type, duration, action) => void addToast(message, type, duration, action),
  usage: sendUsageEvent,
  logPath: getExportLogPath,
};

export type ExportOutcome = "busy" | "cancelled" | "exported" | "failed";

function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

/** The command and arguments that export `request` to `outputPath`. */
export function exportCommand(request: ExportRequest, outputPath: string): { name: string; args: Record<string, unknown> } {
  const presetId = request.presetId ?? DEFAULT_PRESET_ID;
  const typography = request.typography ?? "fiction";
  const { format } = request;
  if (request.chapterId) return { name: "export_chapter", args: { chapterId: request.chapterId, outputPath, format, presetId, typography } };
  // A format no preset lays out (the text formats) is written as the book stands.
  if (!offers(format, "preset")) return { name: "export_book", args: { bookId: request.bookId, format, outputPath } };
  // The book's own layout: its trim, margins, header rule, fonts and spacing from Book Settings.
  if (presetId === BOOK_LAYOUT_ID) return { name: "export_full_book", args: { bookId: request.bookId, format, outputPath } };
  return { name: "export_with_preset", args: { bookId: request.bookId, outputPath, format, presetId, typography } };
}

/** The written file from a command's answer: a path text, or an object with a `path`. */
function writtenPath(answer: unknown, fallback: string): string {
  if (typeof answer === "string" && answer) return answer;
  if (answer && typeof answer === "object" && typeof (answer as { path?: unknown }).path === "string") return (answer as { path: string }).path;
  return fallback;
}

/**
 * Exports a book or a chapter: asks for the file, runs the command, reports the outcome in a
 * toast. A second request for a book whose export is under way is refused with a notice.
 */
export async function runExport(request: ExportRequest, deps: ExportDeps = bridgeExportDeps): Promise<ExportOutcome> {
  const tr = get(t);
  const { bookId, format } = request;
  if (!claimExport(bookId)) {
    deps.toast(tr("export_modal.already_running"), "info", 4000);
    return "busy";
  }
  try {
    const filter = exportFilter(format);
    const outputPath = await deps
      .saveDialog({ defaultPath: exportSavePath(exportFileName(request.title, format)), filters: filter ? [filter] : [] })
      .catch(() => null);
    if (!outputPath) return "cancelled";
    rememberExportFolder(outputPath);
    setPhase(bookId, "running");
    try {
      if (deps.beforeExport) await deps.beforeExport();
      const { name, args } = exportCommand(request, outputPath);
      const answer = await deps.invoke<unknown>(name, args);
      const path = name === "export_chapter" ? outputPath : writtenPath(answer, outputPath);
      deps.usage("export", { format }).catch(() => {});
      deps.toast(tr("export_modal.export_success", { format: format.toUpperCase() }), "success", 5000, {
        label: tr("export_modal.open_folder"),
        onClick: () => void deps.invoke("open_containing_folder", { path }).catch(() => {}),
      });
      return "exported";
    } catch (e) {
      const logPath = await deps.logPath().catch(() => null);
      deps.toast(
        tr("export_modal.export_failure", { error: errorText(e) }),
        "error",
        15000,
        logPath ? { label: tr("export_modal.open_log"), onClick: () => void deps.invoke("open_containing_folder", { path: logPath }).catch(() => {}) } : undefined,
      );
      return "failed";
    }
  } finally {
    releaseExport(bookId);
  }
}
