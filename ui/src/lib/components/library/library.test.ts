import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";
import { installFakeChannel, installMemoryStorage, type Answer } from "$lib/testing/fakes";
import { translate } from "$lib/i18n";
import { activeNodeId, pendingCursorOffset } from "$lib/stores/books";
import {
  countOldTrash,
  coverMediaType,
  loadCoverThumbnails,
  loadWordCounts,
  mayOpenWithoutPassword,
  progressPercent,
  relativeTime,
  startLibrary,
  unlockFailureText,
} from "./library";

const en = (key: string, params?: Record<string, unknown>) => translate("en", key, params);
const de = (key: string, params?: Record<string, unknown>) => translate("de", key, params);

describe("relative time", () => {
  const now = Date.parse("2026-05-10T12:00:00.000Z");
  const ago = (ms: number) => new Date(now - ms).toISOString();
  const MIN = 60_000;

  it.each([
    [0, "just now"],
    [59_999, "just now"],
    [MIN, "1m ago"],
    [59 * MIN, "59m ago"],
    [60 * MIN, "1h ago"],
    [23 * 60 * MIN + 59 * MIN, "23h ago"],
    [24 * 60 * MIN, "1d ago"],
    [6 * 24 * 60 * MIN + 1, "6d ago"],
  ])("%d ms ago reads %j", (ms, text) => {
    expect(relativeTime(ago(ms), now, en, "en")).toBe(text);
  });

  it("shows the locale's short date from a week on, and days in the trash", () => {
    const week = ago(7 * 24 * 60 * MIN);
    expect(relativeTime(week, now, en, "en")).toBe(new Date(week).toLocaleDateString("en", { dateStyle: "short" }));
    expect(relativeTime(week, now, de, "de")).toBe(new Date(week).toLocaleDateString("de", { dateStyle: "short" }));
    expect(relativeTime(ago(40 * 24 * 60 * MIN), now, en, "en", true)).toBe("40d ago");
  });

  it("uses the active language's units", () => {
    expect(relativeTime(ago(5 * MIN), now, de, "de")).toBe(`5${translate("de", "dashboard.m_ago")}`);
  });

  it("gives nothing for a time it cannot read", () => {
    expect(relativeTime("yesterday", now, en, "en")).toBe("");
  });
});

describe("card rules", () => {
  it.each([
    [1000, 1500, 100],
    [1000, 333, 33],
    [1000, 0, 0],
    [0, 500, null],
    [null, 500, null],
    [1000, undefined, null],
  ])("goal %j with %j words fills %j per cent", (goal, count, percent) => {
    expect(progressPercent(goal, count)).toBe(percent);
  });

  it.each([
    ["/d/books/b/cover-front-1.png", "image/png"],
    ["/d/books/b/cover-front-1.JPG", "image/jpeg"],
    ["/d/books/b/cover-front-1.jpeg", "image/jpeg"],
    ["/d/books/b/cover-front-1.webp", "image/webp"],
    ["/d/books/b/cover-front-1.tiff", "image/png"],
    ["/d/books/b/cover", "image/png"],
  ])("cover %s is sent as %s", (path, type) => {
    expect(coverMediaType(path)).toBe(type);
  });

  it("a locked book opens without a password only once unlocked in this page load", () => {
    expect(mayOpenWithoutPassword({ id: "a", is_locked: false }, new Set())).toBe(true);
    expect(mayOpenWithoutPassword({ id: "a", is_locked: null }, new Set())).toBe(true);
    expect(mayOpenWithoutPassword({ id: "a", is_locked: true }, new Set())).toBe(false);
    expect(mayOpenWithoutPassword({ id: "a", is_locked: true }, new Set(["a"]))).toBe(true);
  });

  it.each([
    [1, "Incorrect password."],
    [2, "Incorrect password."],
    [3, "Incorrect password. 2 attempts left."],
    [4, "Incorrect password. 1 attempt left."],
    [5, "Incorrect password. 0 attempts left."],
    [6, "Incorrect password. 0 attempts left."],
  ])("the unlock dialog after %d failures says %j", (failures, text) => {
    expect(unlockFailureText(failures, en)).toBe(text);
  });

  it("counts trashed books older than 30 days", () => {
    const now = Date.parse("2026-05-10T12:00:00.000Z");
    const at = (days: number) => ({ deleted_at: new Date(now - days * 86_400_000).toISOString() });
    expect(countOldTrash([at(31), at(30), at(29), at(400), { deleted_at: "?" }], now)).toBe(2);
  });
});

describe("word counts and thumbnails", () => {
  it("asks every count at once and leaves a failed one unknown", async () => {
    installFakeChannel({ get_book_word_count: (a) => (a?.bookId === "bad" ? new Error("no") : a?.bookId === "a" ? 12 : 0) });
    const counts = await loadWordCounts([{ id: "a" }, { id: "bad" }, { id: "c" }]);
    expect([...counts]).toEqual([
      ["a", 12],
      ["c", 0],
    ]);
  });

  it("reads only covers it does not have yet and makes data URLs", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const fake = installFakeChannel({
      read_file_as_base64: (a) => ({ "/c/a.JPG": "QUJD", "/c/empty.png": "", "/c/bad.png": new Error("Cannot read file: gone") })[a?.path as string] as Answer,
    });
    const got: Array<[string, string]> = [];
    await loadCoverThumbnails(
      [
        { id: "a", cover_front_path: "/c/a.JPG" },
        { id: "none", cover_front_path: null },
        { id: "have", cover_front_path: "/c/have.png" },
        { id: "empty", cover_front_path: "/c/empty.png" },
        { id: "bad", cover_front_path: "/c/bad.png" },
      ],
      new Set(["have"]),
      (id, url) => got.push([id, url]),
    );
    expect(got).toEqual([["a", "data:image/jpeg;base64,QUJD"]]);
    expect(fake.calls.map((c) => (c.args as { path: string }).path).sort()).toEqual(["/c/a.JPG", "/c/bad.png", "/c/empty.png"]);
    expect(errors).toHaveBeenCalledWith("Failed to load cover thumbnail:", "Cannot read file: gone");
    errors.mockRestore();
  });
});

describe("opening the library", () => {
  let session: Storage;
  const BOOK = { id: "b1", title: "One", is_locked: false };
  const LAST = { book_id: "b1", book_title: "One", node_id: "s9", node_title: "Scene", cursor_offset: 42 };

  function channel(overrides: Record<string, Answer> = {}) {
    return installFakeChannel({
      is_db_ready: true,
      get_setting: (a) => ({ setup_complete: "true", auto_resume: null })[a?.key as string] ?? null,
      get_analytics_enabled: false,
      empty_all_old_trash: null,
      empty_old_book_trash: 0,
      get_last_opened_book: null,
      get_book: BOOK,
      get_books: [BOOK],
      ...overrides,
    });
  }

  beforeEach(() => {
    session = installMemoryStorage().session;
    activeNodeId.set(null);
    pendingCursorOffset.set(-1);
  });

  it("goes to setup unless setup_complete is exactly \"true\", before any purge or resume", async () => {
    for (const value of [null, "false", "1", "TRUE"]) {
      const fake = channel({ get_setting: (a) => (a?.key === "setup_complete" ? value : null) });
      await expect(startLibrary({ unlockedBooks: new Set() })).resolves.toEqual({ kind: "setup" });
      expect(fake.namesCalled()).toEqual(["is_db_ready", "get_setting"]);
    }
  });

  it("purges trash older than 720 hours and sends app_open", async () => {
    const now = Date.parse("2026-05-10T12:00:00.000Z");
    const fake = channel();
    const outcome = await startLibrary({ unlockedBooks: new Set(), now: () => now });
    expect(outcome).toEqual({ kind: "ready", books: [BOOK], lastOpened: null });
    const before = new Date(now - 720 * 3600_000).toISOString();
    expect(fake.calls.filter((c) => c.name.startsWith("empty_")).map((c) => [c.name, c.args])).toEqual([
      ["empty_all_old_trash", { before }],
      ["empty_old_book_trash", { before }],
    ]);
    expect(fake.namesCalled()).toContain("get_analytics_enabled");
  });

  it("ignores failing purges", async () => {
    channel({ empty_all_old_trash: new Error("x"), empty_old_book_trash: new Error("y") });
    await expect(startLibrary({ unlockedBooks: new Set() })).resolves.toMatchObject({ kind: "ready" });
  });

  it("auto-resumes once per session and hands the cursor over", async () => {
    channel({ get_last_opened_book: LAST });
    await expect(startLibrary({ unlockedBooks: new Set() })).resolves.toEqual({ kind: "resume", bookId: "b1" });
    expect(session.getItem("has_auto_resumed")).toBe("true");
    expect(get(activeNodeId)).toBe("s9");
    expect(get(pendingCursorOffset)).toBe(42);

    activeNodeId.set(null);
    await expect(startLibrary({ unlockedBooks: new Set() })).resolves.toEqual({ kind: "ready", books: [BOOK], lastOpened: LAST });
    expect(get(activeNodeId)).toBeNull();
  });

  it.each([
    ["the setting is \"0\"", { get_setting: (a: Record<string, unknown> | undefined) => (a?.key === "setup_complete" ? "true" : "0") }],
    ["the setting cannot be read", { get_setting: (a: Record<string, unknown> | undefined) => (a?.key === "setup_complete" ? "true" : new Error("x")) }],
    ["the book is locked", { get_book: { ...BOOK, is_locked: true } }],
    ["the book cannot be read", { get_book: new Error("x") }],
    ["the book is gone", { get_book: null }],
  ])("does not auto-resume when %s, but keeps the continue band", async (_case, overrides) => {
    channel({ get_last_opened_book: LAST, ...(overrides as Record<string, Answer>) });
    await expect(startLibrary({ unlockedBooks: new Set() })).resolves.toEqual({ kind: "ready", books: [BOOK], lastOpened: LAST });
    // The session had its one chance.
    expect(session.getItem("has_auto_resumed")).toBe("true");
  });

  it("resumes nothing later in a session whose first visit had no book to resume", async () => {
    const fake = channel({ get_last_opened_book: null });
    await expect(startLibrary({ unlockedBooks: new Set() })).resolves.toEqual({ kind: "ready", books: [BOOK], lastOpened: null });
    // The writer opens a book from the list and comes back: it is the last opened book now.
    fake.answers.set("get_last_opened_book", LAST);
    await expect(startLibrary({ unlockedBooks: new Set() })).resolves.toEqual({ kind: "ready", books: [BOOK], lastOpened: LAST });
    expect(get(activeNodeId)).toBeNull();
  });

  it("resumes a locked book already unlocked in this page load, and a last section of none", async () => {
    channel({ get_last_opened_book: { ...LAST, node_id: "", node_title: "" }, get_book: { ...BOOK, is_locked: true } });
    await expect(startLibrary({ unlockedBooks: new Set(["b1"]) })).resolves.toEqual({ kind: "resume", bookId: "b1" });
    expect(get(activeNodeId)).toBeNull();
    expect(get(pendingCursorOffset)).toBe(-1);
  });

  it("answers with the error text when the setup flag or the books cannot be read", async () => {
    channel({ get_setting: new Error("database is locked") });
    await expect(startLibrary({ unlockedBooks: new Set() })).resolves.toEqual({ kind: "failed", message: "database is locked" });
    channel({ get_books: new Error("no such table: books") });
    await expect(startLibrary({ unlockedBooks: new Set() })).resolves.toEqual({ kind: "failed", message: "no such table: books" });
  });

  describe("waiting for the database", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it("polls every 200 ms and goes on once it is ready", async () => {
      let polls = 0;
      channel({ is_db_ready: () => ++polls > 25 });
      const outcome = startLibrary({ unlockedBooks: new Set() });
      await vi.advanceTimersByTimeAsync(5200);
      await expect(outcome).resolves.toMatchObject({ kind: "ready" });
      expect(polls).toBe(26);
    });

    it("shows the database error after 30 seconds and does nothing else", async () => {
      const fake = channel({ is_db_ready: false });
      const outcome = startLibrary({ unlockedBooks: new Set() });
      await vi.advanceTimersByTimeAsync(29_000);
      let settled = false;
      void outcome.then(() => (settled = true));
      await vi.advanceTimersByTimeAsync(0);
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(1_400);
      await expect(outcome).resolves.toEqual({ kind: "db_error" });
      expect(new Set(fake.namesCalled())).toEqual(new Set(["is_db_ready"]));
    });
  });
});
