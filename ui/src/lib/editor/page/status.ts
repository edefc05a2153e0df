//! The status bar's texts on the editor page: how long ago, the save state and the backup
//! button. Plain functions of the page's clock, so they read the same in every test.
import type { Params } from "../../i18n";
import type { SaveStatus } from "../../stores/editor";

export type Translate = (key: string, params?: Params) => string;

/** A backup older than this is overdue, and so is a book this old with none. */
export const BACKUP_OVERDUE_MS = 86_400_000;

/** "just now", "{m}m ago", "{h}h ago" or "{d}d ago", whole units rounded down against `now`. */
export function timeAgo(now: number, iso: string | null, t: Translate): string {
  const ms = Math.max(0, now - Date.parse(iso ?? ""));
  if (!Number.isFinite(ms) || ms < 60_000) return t("editor.frame.just_now");
  const m = Math.floor(ms / 60_000);
  if (m < 60) return t("editor.frame.minutes_ago", { n: m });
  const h = Math.floor(m / 60);
  if (h < 24) return t("editor.frame.hours_ago", { n: h });
  return t("editor.frame.days_ago", { n: Math.floor(h / 24) });
}

export interface SaveState {
  status: SaveStatus;
  /** Titles of the sections whose text is not stored yet. */
  unsaved: readonly string[];
  lastSavedAt: string | null;
  now: number;
}

/** What the status bar says about saving; a section left with text that did not store is named. */
export function saveStateText(s: SaveState, t: Translate): string {
  if (s.unsaved.length > 0) return t("editor.not_saved_named", { sections: s.unsaved.join(", ") });
  if (s.status === "saving") return t("editor.saving_dots");
  if (s.status === "failed") return t("editor.save_failed");
  if (s.lastSavedAt) return t("editor.saved_time_ago", { timeAgo: timeAgo(s.now, s.lastSavedAt, t) });
  return t("editor.saved_status");
}

/** The state the status bar and the focus overlay colour: a text not stored counts as failed. */
export function saveMark(status: SaveStatus, unsaved: readonly string[], focus: boolean): SaveStatus {
  if (unsaved.length > 0 || (focus && status === "unsaved")) return "failed";
  return status;
}

export interface BackupState {
  lastBackupAt: string | null;
  /** When the book was made: a book younger than the overdue span is not overdue without a backup. */
  bookCreatedAt: string | null;
  /** The book's total and the open section's words: with none, nothing needs a backup yet. */
  bookWords: number;
  sectionWords: number;
  now: number;
}

/** Whether the book waits too long for a backup: its last is older than a day, or it has none and is. */
export function backupOverdue(s: BackupState): boolean {
  if (s.lastBackupAt) return s.now - Date.parse(s.lastBackupAt) > BACKUP_OVERDUE_MS;
  const made = Date.parse(s.bookCreatedAt ?? "");
  // A book of unknown age is taken to be old: its writer is better warned once too often.
  return !Number.isFinite(made) || s.now - made > BACKUP_OVERDUE_MS;
}

/** The backup button's text; a book with no words yet raises no alarm before its first backup. */
export function backupButtonText(s: BackupState, t: Translate): string {
  const overdue = backupOverdue(s);
  if (!s.lastBackupAt && (!overdue || (s.bookWords === 0 && s.sectionWords === 0))) return t("editor.no_backups_yet");
  if (overdue) return t("editor.backup_overdue");
  return t("editor.backup_ago", { timeAgo: timeAgo(s.now, s.lastBackupAt, t) });
}
