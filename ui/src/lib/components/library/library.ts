//! What the library page does before it shows the list, and the small rules of its cards.
import { invoke } from "$lib/bridge/channel";
import { getSetting } from "$lib/bridge/commands";
import { sendUsageEvent } from "$lib/bridge/usage";
import { waitForDatabase } from "$lib/stores/appLock";
import { readSession, writeSession } from "$lib/stores/storage";
import { activeNodeId, bookWordCount, loadBooks, pendingCursorOffset } from "$lib/stores/books";
import type { Book, LastOpenedInfo } from "$lib/stores/books";
import type { Translate } from "$lib/i18n";

export const HAS_AUTO_RESUMED_KEY = "has_auto_resumed";
/** Trash entries older than this are purged when the library opens (720 hours). */
export const TRASH_KEEP_MS = 2_592_000_000;

const MINUTE = 60_000;

/**
 * "just now", "5m ago", "3h ago", "2d ago", then the locale's short date; with `keepDays`
 * (the trash dialog) days are counted on past a week.
 */
export function relativeTime(iso: string, now: number, t: Translate, locale: string, keepDays = false): string {
  const then = Date.parse(iso);
  if (Number.isNaN(then)) return "";
  const m = Math.floor((now - then) / MINUTE);
  if (m < 1) return t("dashboard.just_now");
  if (m < 60) return `${m}${t("dashboard.m_ago")}`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}${t("dashboard.h_ago")}`;
  const d = Math.floor(h / 24);
  if (d < 7 || keepDays) return `${d}${t("dashboard.d_ago")}`;
  return shortDate(then, locale);
}

function shortDate(ms: number, locale: string): string {
  try {
    return new Date(ms).toLocaleDateString(locale, { dateStyle: "short" });
  } catch {
    // A language code the platform does not know.
    return new Date(ms).toLocaleDateString("en", { dateStyle: "short" });
  }
}

export function formatNumber(n: number, locale: string): string {
  try {
    return n.toLocaleString(locale);
  } catch {
    return n.toLocaleString("en");
  }
}

/** Fill of the progress bar in per cent, or null when no bar is shown. */
export function progressPercent(wordGoal: number | null | undefined, count: number | undefined): number | null {
  if (typeof wordGoal !== "number" || !(wordGoal > 0) || typeof count !== "number") return null;
  return Math.min(100, Math.round((count / wordGoal) * 100));
}

/** Media type of a cover file, by the extension after the last "." (PNG when unknown). */
export function coverMediaType(path: string): string {
  const dot = path.lastIndexOf(".");
  const ext = dot >= 0 ? path.slice(dot + 1).toLowerCase() : "";
  if (ext === "jpg" || ext === "jpeg") return "image/jpeg";
  if (ext === "webp") return "image/webp";
  return "image/png";
}

export function mayOpenWithoutPassword(book: Pick<Book, "id" | "is_locked">, unlocked: ReadonlySet<string>): boolean {
  return book.is_locked !== true || unlocked.has(book.id);
}

/** Hands the last cursor position to the editor. */
export function handCursorOver(info: LastOpenedInfo): void {
  if (!info.node_id) return;
  activeNodeId.set(info.node_id);
  pendingCursorOffset.set(typeof info.cursor_offset === "number" ? info.cursor_offset : 0);
}

const errorText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

export type LibraryStart =
  | { kind: "db_error" }
  | { kind: "setup" }
  | { kind: "resume"; bookId: string }
  | { kind: "failed"; message: string }
  | { kind: "ready"; books: Book[]; lastOpened: LastOpenedInfo | null };

export interface StartOptions {
  unlockedBooks: ReadonlySet<string>;
  /** How long to wait for the database (30 seconds). */
  dbWaitMs?: number;
  now?: () => number;
}

/** Starts the purge of trash older than 30 days; never waited for, failures ignored. */
function purgeOldTrash(now: number): void {
  const before = new Date(now - TRASH_KEEP_MS).toISOString();
  invoke("empty_all_old_trash", { before }).catch(() => {});
  invoke("empty_old_book_trash", { before }).catch(() => {});
}

async function readLastOpened(unlocked: ReadonlySet<string>): Promise<{ info: LastOpenedInfo | null; resume: boolean }> {
  const [setting, last] = await Promise.allSettled([getSetting("auto_resume"), invoke<LastOpenedInfo | null>("get_last_opened_book")]);
  const info = last.status === "fulfilled" && last.value && typeof last.value.book_id === "string" ? last.value : null;
  if (!info || setting.status !== "fulfilled") return { info, resume: false };
  const on = setting.value === null || setting.value === "1";
  if (!on || readSession(HAS_AUTO_RESUMED_KEY) !== null) return { info, resume: false };
  // The list is not loaded yet: the book's own record says whether it is locked.
  try {
    const book = await invoke<Book | null>("get_book", { id: info.book_id });
    return { info, resume: !!book && mayOpenWithoutPassword(book, unlocked) };
  } catch {
    return { info, resume: false };
  }
}

/**
 * Everything the page does before it lists the books: wait for the database, send first-time
 * users to setup, purge old trash, auto-resume once per session, load the list.
 * A failing settings read or book load answers "failed" with the text, so the page can offer
 * a retry instead of staying on "Loading..." for ever.
 */
export async function startLibrary(options: StartOptions): Promise<LibraryStart> {
  const now = options.now ?? Date.now;
  try {
    await waitForDatabase(options.dbWaitMs ?? 30_000);
  } catch {
    return { kind: "db_error" };
  }

  let setupComplete: string | null;
  try {
    setupComplete = await getSetting("setup_complete");
  } catch (e) {
    return { kind: "failed", message: errorText(e) };
  }
  if (setupComplete !== "true") return { kind: "setup" };

  void sendUsageEvent("app_open");
  purgeOldTrash(now());

  let lastOpened: LastOpenedInfo | null = null;
  try {
    const { info, resume } = await readLastOpened(options.unlockedBooks);
    lastOpened = info;
    // Only the session's first visit may resume, whatever it decided: a book opened from the
    // list of a session that resumed nothing is its last opened book by the time the writer
    // comes back, and Back must show the list rather than reopen it.
    writeSession(HAS_AUTO_RESUMED_KEY, "true");
    if (resume && info) {
      handCursorOver(info);
      return { kind: "resume", bookId: info.book_id };
    }
  } catch {
    // Auto-resume is best effort.
  }

  try {
    const books = await loadBooks();
    return { kind: "ready", books, lastOpened };
  } catch (e) {
    return { kind: "failed", message: errorText(e) };
  }
}

/**
 * Word counts of the given books, all asked at once; `onCount` gets each as it arrives, and
 * a failed count stays unknown. Resolves with every count once all have answered.
 */
export async function loadWordCounts(
  books: readonly Pick<Book, "id">[],
  onCount: (id: string, count: number) => void = () => {},
): Promise<Map<string, number>> {
  const counts = new Map<string, number>();
  await Promise.all(
    books.map(async (b) => {
      try {
        const n = await bookWordCount(b.id);
        counts.set(b.id, n);
        onCount(b.id, n);
      } catch {
        // No count shown for this book.
      }
    }),
  );
  return counts;
}

/**
 * Front-cover thumbnails as data URLs, all files read at once; calls `onThumb` as each one
 * arrives. Books without a cover path, or with a thumbnail already, are skipped.
 */
export async function loadCoverThumbnails(
  books: readonly Pick<Book, "id" | "cover_front_path">[],
  have: ReadonlySet<string>,
  onThumb: (id: string, dataUrl: string) => void,
): Promise<void> {
  await Promise.all(
    books
      .filter((b) => typeof b.cover_front_path === "string" && b.cover_front_path !== "" && !have.has(b.id))
      .map(async (b) => {
        const path = b.cover_front_path as string;
        try {
          const base64 = await invoke<string>("read_file_as_base64", { path });
          if (typeof base64 === "string" && base64 !== "") onThumb(b.id, `data:${coverMediaType(path)};base64,${base64}`);
        } catch (e) {
          console.error("Failed to load cover thumbnail:", e);
        }
      }),
  );
}

/** Number of trashed books deleted more than 30 days before `now`. */
export function countOldTrash(list: readonly { deleted_at: string }[], now: number): number {
  return list.filter((b) => {
    const t = Date.parse(b.deleted_at);
    return !Number.isNaN(t) && now - t > TRASH_KEEP_MS;
  }).length;
}

/** The unlock dialog's message after `failures` wrong passwords. */
export function unlockFailureText(failures: number, t: Translate): string {
  if (failures < 3) return t("book_password.incorrect");
  const left = 5 - failures;
  if (left === 1) return t("book_password.attempts_left_singular");
  return t("book_password.attempts_left_plural", { count: Math.max(0, left) });
}
