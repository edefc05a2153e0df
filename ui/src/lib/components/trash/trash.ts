//! The trash dialog's small rules: the age of an entry, which entries are old, the purge cut-off.
import { countOldTrash, relativeTime, TRASH_KEEP_MS } from "$lib/components/library/library";
import type { Translate } from "$lib/i18n";

export interface TrashNode {
  id: string;
  node_type: string;
  title: string;
  book_id: string | null;
  parent_id: string | null;
  deleted_at: string;
}

export { countOldTrash, TRASH_KEEP_MS };

/** "just now", "5m ago", "3h ago", "12d ago": days go on counting however old the entry is. */
export function trashAge(deletedAt: string, now: number, t: Translate): string {
  return relativeTime(deletedAt, now, t, "en", true);
}

/** The purge cut-off: 30 days before now, as ISO 8601 UTC. */
export function oldTrashCutoff(now: number): string {
  return new Date(now - TRASH_KEEP_MS).toISOString();
}

export function typeIcon(type: string): string {
  return type === "part" ? "§" : type === "chapter" ? "¶" : "·";
}

/** The catalogue key of a node type's name. */
export function typeNameKey(type: string): string {
  return type === "part" ? "structure.type_part" : type === "chapter" ? "structure.type_chapter" : "structure.type_section";
}

/** An error as the text the dialog shows. */
export function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
}
