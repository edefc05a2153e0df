//! The backups list's small rules: how one backup reads in the list, and what a restore tells.
import { invoke } from "$lib/bridge/channel";

export interface BackupMeta {
  id: string;
  file_path: string;
  trigger: string;
  created_at: string;
  size_bytes: number;
}

/** A size in bytes as "812 B", "4.2 KB", "1.3 MB". */
export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return "";
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  const kb = bytes / 1024;
  if (kb < 1024) return `${kb < 10 ? kb.toFixed(1) : Math.round(kb)} KB`;
  const mb = kb / 1024;
  return `${mb < 10 ? mb.toFixed(1) : Math.round(mb)} MB`;
}

/** The last part of a path (a folder backup ends in its folder's name). */
export function baseName(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, "");
  const at = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  return at >= 0 ? trimmed.slice(at + 1) : trimmed;
}

/** The time of a backup as the status bar's menu shows it ("Mar 1, 9:05 AM"); the stored text when unreadable. */
export function backupTime(iso: string): string {
  const ms = Date.parse(iso);
  if (Number.isNaN(ms)) return iso;
  return new Date(ms).toLocaleString("en-US", { month: "short", day: "numeric", year: "numeric", hour: "numeric", minute: "2-digit" });
}

/** The trigger of the backup a restore writes first: the texts as they were before it. */
export const BEFORE_RESTORE = "before_restore";

/** What started a backup; a trigger the interface does not know is shown as stored. */
export function triggerLabel(trigger: string): string {
  const known: Record<string, string> = { manual: "Manual", auto: "Automatic", [BEFORE_RESTORE]: "Before restore" };
  return Object.hasOwn(known, trigger) ? known[trigger] : trigger;
}

/** The answer of `restore_from_backup`. */
export interface RestoreOutcome {
  /** How many texts were written back. */
  restored: number;
  /** The titles of the texts whose section the book no longer has. */
  missing: string[];
  /** The backup of the texts as they were before the restore. */
  safety_backup: string;
}

/** Writes the texts of the backup at `backupPath` back into the book. */
export function restoreFromBackup(backupPath: string, bookId: string): Promise<RestoreOutcome> {
  return invoke<RestoreOutcome>("restore_from_backup", { backupPath, bookId });
}

/** What the dialog says after a restore from the backup of `when`. */
export function restoreMessage(outcome: RestoreOutcome, when: string): string {
  const n = outcome.restored;
  let text = `Restored ${n} section${n === 1 ? "" : "s"} from the backup of ${when}.`;
  const missing = outcome.missing ?? [];
  if (missing.length > 0) {
    const names = missing.map((title) => `“${title}”`).join(", ");
    text += ` Not in the book any more, so not restored: ${names}.`;
  }
  return text;
}

/** The rows of the list, newest first whatever order they came in; unreadable entries are left out. */
export function backupRows(list: unknown): BackupMeta[] {
  if (!Array.isArray(list)) return [];
  const rows = list.filter(
    (b): b is BackupMeta => !!b && typeof b === "object" && typeof (b as BackupMeta).file_path === "string" && typeof (b as BackupMeta).created_at === "string",
  );
  const at = (b: BackupMeta) => {
    const ms = Date.parse(b.created_at);
    return Number.isNaN(ms) ? -Infinity : ms;
  };
  return rows.map((b, i) => ({ b, i })).sort((x, y) => at(y.b) - at(x.b) || x.i - y.i).map(({ b }) => b);
}
