//! The book-list store: every book-level command of the library, the new-book dialog and the
//! editor goes through here, together with the stores the editor's panels share.
import { get, writable, type Readable, type Writable } from "svelte/store";
import { invoke } from "../bridge/channel";
import { newUuid, nowIso } from "../bridge/commands";
import { passwordProblem } from "../security/password";
import { markJustCreatedLocked } from "./appLock";
import { readLocal, writeLocal } from "./storage";
import type {
  BodyTreeNode,
  Book,
  BookStructure,
  BookTemplate,
  ImportPreview,
  NodeRecord,
  TrashedBook,
} from "./books.types";

export type * from "./books.types";
export { triggerNewBook, contactModalOpen, sidebarHidden } from "./layout";

export const FRESH_COVER_COLOR = "#c8a96e";
export const JOURNAL_COVER_COLOR = "#6b7c6e";
export const DEFAULT_STRUCTURE: BookStructure = "part_chapter_section";

// ---- the list ----

const bookList = writable<Book[]>([]);

/** The last list read from `get_books`, with local records of books created since. */
export const books: Readable<Book[]> = { subscribe: bookList.subscribe };

function putFirst(book: Book): void {
  bookList.update((list) => [book, ...list.filter((b) => b.id !== book.id)]);
}

function removeFromList(id: string): void {
  bookList.update((list) => list.filter((b) => b.id !== id));
}

/** The record the interface builds itself for a book it has just created. */
function localRecord(fields: Partial<Book> & Pick<Book, "id" | "title" | "author" | "created_at">): Book {
  return {
    updated_at: fields.created_at,
    word_goal: 0,
    daily_word_goal: 0,
    cover_color: FRESH_COVER_COLOR,
    master_context: "",
    settings_json: null,
    cover_front_path: null,
    cover_back_path: null,
    blurb: null,
    author_bio: null,
    spine_color: null,
    language: null,
    book_type: "novel",
    is_locked: false,
    ...fields,
  };
}

// ---- shared stores ----

/** The book open in the editor (set by the editor page). */
export const currentBook = writable<Book | null>(null);

/** A short status line of the editor's tree. */
export const treeToast = writable("");

/** The open book's nodes, filled by the editor page. */
export const nodes = writable<NodeRecord[]>([]);

/** The section open in the editor. */
export const activeNodeId = writable<string | null>(null);

/** A cursor offset the editor applies once after it loads the section; -1 means none. */
export const pendingCursorOffset = writable(-1);

export const LOREBOOK_EDITOR_DEFAULT_HEIGHT = 320;

/**
 * A whole number kept in web storage: read once when the module loads (the default unless
 * the stored text is a base-10 number), written 100 ms after the last change.
 */
export function persistedNumber(key: string, fallback: number, delayMs = 100): Writable<number> {
  const parsed = Number.parseInt(readLocal(key) ?? "", 10);
  const store = writable(Number.isNaN(parsed) ? fallback : parsed);
  let timer: ReturnType<typeof setTimeout> | null = null;
  let first = true;
  store.subscribe((value) => {
    // The first call is the subscription itself, not a change.
    if (first) {
      first = false;
      return;
    }
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      writeLocal(key, String(value));
    }, delayMs);
  });
  return store;
}

export const sidebarLeftWidth = persistedNumber("ui_sidebar_left_width", 268);
export const sidebarRightWidth = persistedNumber("ui_sidebar_right_width", 360);
export const lorebookEditorHeight = persistedNumber("ui_lorebook_editor_height", LOREBOOK_EDITOR_DEFAULT_HEIGHT);

let treeToastTimer: ReturnType<typeof setTimeout> | null = null;

/** Shows a status line for 3 seconds; a newer call restarts the clock. */
export function showTreeToast(text: string): void {
  treeToast.set(text);
  if (treeToastTimer) clearTimeout(treeToastTimer);
  treeToastTimer = setTimeout(() => {
    treeToastTimer = null;
    treeToast.set("");
  }, 3000);
}

// ---- operations (every command failure passes to the caller) ----

export async function loadBooks(): Promise<Book[]> {
  const list = await invoke<Book[]>("get_books");
  const books = Array.isArray(list) ? list : [];
  bookList.set(books);
  return books;
}

export interface FreshBookInput {
  title: string;
  author: string;
  wordGoal: number | null;
  dailyGoal: number | null;
  structure?: BookStructure;
}

/**
 * The book row was written but its settings were not. Carries the new id, so that trying
 * again finishes this book instead of creating a second one.
 */
export class BookSetupIncomplete {
  constructor(
    readonly bookId: string,
    readonly message: string,
  ) {}
  toString(): string {
    return this.message;
  }
}

function structureJson(structure: BookStructure): string {
  return JSON.stringify({ structure });
}

/**
 * Creates an empty book with its structure. When the structure step fails the book exists
 * already: the rejection is a `BookSetupIncomplete` and `finishBookSetup` completes it.
 */
export async function createBook(input: FreshBookInput): Promise<string> {
  const structure = input.structure ?? DEFAULT_STRUCTURE;
  const id = newUuid();
  const now = nowIso();
  await invoke("create_book", {
    id,
    title: input.title,
    author: input.author,
    now,
    coverColor: FRESH_COVER_COLOR,
    wordGoal: input.wordGoal,
    dailyWordGoal: input.dailyGoal,
  });
  putFirst(
    localRecord({
      id,
      title: input.title,
      author: input.author,
      created_at: now,
      word_goal: input.wordGoal ?? 0,
      daily_word_goal: input.dailyGoal ?? 0,
    }),
  );
  try {
    await writeStructure(id, structure);
  } catch (e) {
    throw new BookSetupIncomplete(id, typeof e === "string" ? e : String(e));
  }
  return id;
}

async function writeStructure(id: string, structure: BookStructure, fields: Partial<FreshBookInput> = {}): Promise<void> {
  const settingsJson = structureJson(structure);
  await invoke("save_book_settings", {
    id,
    title: fields.title ?? null,
    author: fields.author ?? null,
    wordGoal: fields.wordGoal ?? null,
    dailyWordGoal: fields.dailyGoal ?? null,
    settingsJson,
    language: null,
  });
  bookList.update((list) =>
    list.map((b) =>
      b.id === id
        ? {
            ...b,
            settings_json: settingsJson,
            title: fields.title ?? b.title,
            author: fields.author ?? b.author,
            word_goal: fields.wordGoal ?? b.word_goal,
            daily_word_goal: fields.dailyGoal ?? b.daily_word_goal,
          }
        : b,
    ),
  );
}

/**
 * Completes a book whose structure step failed: writes the structure, and the title, author
 * and goals as they stand now (the user may have changed them before trying again).
 */
export async function finishBookSetup(id: string, input: FreshBookInput): Promise<string> {
  await writeStructure(id, input.structure ?? DEFAULT_STRUCTURE, input);
  return id;
}

export async function createBookFromTemplate(title: string, author: string, templateId: string): Promise<string> {
  const bookId = newUuid();
  const now = nowIso();
  await invoke("create_book_from_template", {
    bookId,
    title,
    author,
    now,
    coverColor: FRESH_COVER_COLOR,
    wordGoal: null,
    dailyWordGoal: null,
    templateId,
  });
  putFirst(localRecord({ id: bookId, title, author, created_at: now }));
  return bookId;
}

/**
 * Creates a journal, locked when a password is given. A password that is blank after trimming
 * is refused: the unlock dialog ignores a blank entry, so such a journal could never be opened.
 */
export async function createJournal(title: string, author: string, password: string | null): Promise<string> {
  const locked = typeof password === "string" && password !== "";
  if (locked) {
    const problem = passwordProblem(password);
    if (problem) throw problem;
  }
  const id = newUuid();
  const now = nowIso();
  await invoke("create_journal_book", {
    id,
    title,
    author,
    now,
    coverColor: JOURNAL_COVER_COLOR,
    password: locked ? password : null,
  });
  // The writer has just chosen the password: the new journal opens once without asking for it.
  if (locked) markJustCreatedLocked(id);
  putFirst(
    localRecord({
      id,
      title,
      author,
      created_at: now,
      word_goal: null,
      daily_word_goal: null,
      cover_color: JOURNAL_COVER_COLOR,
      book_type: "journal",
      is_locked: locked,
    }),
  );
  return id;
}

export function previewImport(filePath: string): Promise<ImportPreview> {
  return invoke<ImportPreview>("preview_import", { filePath });
}

export async function confirmImport(preview: ImportPreview, title: string, author: string): Promise<{ book_id: string; title: string }> {
  const now = nowIso();
  const reply = await invoke<{ book_id: string; title: string }>("confirm_import", { preview, title, author });
  putFirst(localRecord({ id: reply.book_id, title: reply.title, author, created_at: now }));
  return reply;
}

export function listTemplates(): Promise<BookTemplate[]> {
  return invoke<BookTemplate[]>("list_templates");
}

export async function trashBook(id: string): Promise<void> {
  await invoke("delete_book", { id });
  removeFromList(id);
}

export async function deleteBookForever(id: string, confirmedTitle: string): Promise<void> {
  await invoke("delete_book_permanent", { id, confirmedTitle });
  removeFromList(id);
}

export async function listTrashedBooks(): Promise<TrashedBook[]> {
  const list = await invoke<TrashedBook[]>("get_trashed_books");
  return Array.isArray(list) ? list : [];
}

export async function restoreBook(id: string): Promise<void> {
  await invoke("restore_book", { id });
}

export function emptyOldBookTrash(before: string): Promise<number> {
  return invoke<number>("empty_old_book_trash", { before });
}

export async function duplicateBook(id: string): Promise<Book> {
  const book = await invoke<Book>("duplicate_book", { id, newId: newUuid(), now: nowIso() });
  putFirst(book);
  return book;
}

export async function touchBook(id: string): Promise<void> {
  await invoke("touch_book", { id, now: nowIso() });
}

export async function bookWordCount(bookId: string): Promise<number> {
  const n = await invoke<number>("get_book_word_count", { bookId });
  return typeof n === "number" && Number.isFinite(n) ? n : 0;
}

export async function saveMasterContext(id: string, context: string): Promise<void> {
  await invoke("update_master_context", { id, context });
  const open = get(currentBook);
  if (open && open.id === id) currentBook.set({ ...open, master_context: context });
  bookList.update((list) => list.map((b) => (b.id === id ? { ...b, master_context: context } : b)));
}

// ---- the body tree ----

const inBody = (n: NodeRecord) => n.zone === undefined || n.zone === null || n.zone === "body";

/**
 * The body zone as a tree: children under their parents, each level by position. With the
 * structure "chapter_section" a root part gives way to its children.
 */
export function buildBodyTree(list: readonly NodeRecord[], structure: string | null | undefined): BodyTreeNode[] {
  const kept = list.filter(inBody).map((n): BodyTreeNode => ({ ...n, children: [] }));
  const byId = new Map(kept.map((n) => [n.id, n]));
  const roots: BodyTreeNode[] = [];
  for (const node of kept) {
    const parent = node.parent_id ? byId.get(node.parent_id) : undefined;
    // A node that names itself as parent would vanish from the tree; keep it as a root.
    if (parent && parent !== node) parent.children.push(node);
    else roots.push(node);
  }
  const byPosition = (a: BodyTreeNode, b: BodyTreeNode) => a.position - b.position;
  for (const node of kept) node.children.sort(byPosition);
  roots.sort(byPosition);
  if (structure !== "chapter_section") return roots;
  return roots.flatMap((root) => (root.type === "part" ? root.children : [root]));
}
