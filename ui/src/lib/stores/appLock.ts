//! The app lock: the last known lock status and the books unlocked in this page load.
import { writable } from "svelte/store";
import { invoke } from "../bridge/channel";
import { passwordProblem } from "../security/password";

export interface LockStatus {
  locked: boolean;
  has_password: boolean;
  lockout_remaining_secs: number;
}

export interface VerifyReply {
  success: boolean;
  lockout_remaining_secs: number;
  failures: number;
}

const NO_LOCK: LockStatus = { locked: false, has_password: false, lockout_remaining_secs: 0 };

export const appLockStatus = writable<LockStatus>({ ...NO_LOCK });
export const unlockedBooks = writable<Set<string>>(new Set());

/** Locked books created in this page: the editor opens them without asking (the library still asks). */
const justCreatedLocked = new Set<string>();

/** Records a locked book the writer has just created (and so knows the password of). */
export function markJustCreatedLocked(bookId: string): void {
  justCreatedLocked.add(bookId);
}

/** Whether the editor may open a locked book: unlocked in this session, or created in this page. */
export function mayOpenLockedBook(bookId: string, unlocked: ReadonlySet<string>): boolean {
  return unlocked.has(bookId) || justCreatedLocked.has(bookId);
}

/** Session storage flag: the app was unlocked, or found without a password, in this session. */
export const APP_UNLOCKED_KEY = "app_unlocked";

function isLockStatus(v: unknown): v is LockStatus {
  const s = v as LockStatus;
  return !!s && typeof s === "object" && typeof s.has_password === "boolean" && typeof s.locked === "boolean";
}

/**
 * Reads the lock status and stores it. Rejects when the call fails or the answer is not a
 * lock status, so that a caller guarding the app never reads a failure as "no password".
 */
export async function fetchAppLockStatus(): Promise<LockStatus> {
  const reply = await invoke<unknown>("get_app_lock_status");
  if (!isLockStatus(reply)) throw "Unexpected answer from the app lock check";
  const status: LockStatus = {
    locked: reply.locked,
    has_password: reply.has_password,
    lockout_remaining_secs: Number(reply.lockout_remaining_secs) || 0,
  };
  appLockStatus.set(status);
  return status;
}

/** As `fetchAppLockStatus`, but a failure answers "no password" and leaves the store alone. */
export async function loadAppLockStatus(): Promise<LockStatus> {
  try {
    return await fetchAppLockStatus();
  } catch {
    return { ...NO_LOCK };
  }
}

/**
 * Sets the app password; the empty text removes the lock. A password that is blank after
 * trimming is refused before anything is sent.
 */
export async function setAppPassword(password: string): Promise<void> {
  if (password !== "") {
    const problem = passwordProblem(password);
    if (problem) throw problem;
  }
  await invoke("set_app_password", { password });
  await loadAppLockStatus();
}

export function verifyAppPassword(password: string): Promise<VerifyReply> {
  return invoke<VerifyReply>("verify_app_password", { password });
}

/** The core's answer to a call that needs a locked book opened with its password first. */
export const BOOK_LOCKED_TEXT = "This book is locked";

export function isBookLockedError(e: unknown): boolean {
  return e === BOOK_LOCKED_TEXT || (e instanceof Error && e.message === BOOK_LOCKED_TEXT);
}

export async function verifyBookPassword(bookId: string, password: string): Promise<boolean> {
  const ok = await invoke<boolean>("verify_book_password", { bookId, password });
  if (ok === true) {
    unlockedBooks.update((set) => new Set(set).add(bookId));
    return true;
  }
  return false;
}

/** Answers once `is_db_ready` is true, asking every 200 ms; rejects after `limitMs`. */
export async function waitForDatabase(limitMs = 30000, stepMs = 200): Promise<void> {
  const start = Date.now();
  for (;;) {
    let ready = false;
    try {
      ready = (await invoke<boolean>("is_db_ready")) === true;
    } catch {
      ready = false;
    }
    if (ready) return;
    if (Date.now() - start >= limitMs) throw "The database did not open in time.";
    await new Promise((r) => setTimeout(r, stepMs));
  }
}
