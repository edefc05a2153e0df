//! The open book's lore entries and the commands that change them. A failed command is
//! logged and leaves the list as it was.
import { derived, get, writable } from "svelte/store";
import { invoke } from "../../bridge/channel";
import { newUuid, nowIso } from "../../bridge/commands";
import { buildLoreTree, canMoveTo, defaultTitle, NEW_ITEM_POSITION, replaceItem, type LoreItem } from "./lore";

/** The lore entries of the open book, as the core lists them. */
export const loreItems = writable<LoreItem[]>([]);
/** The selected entry, or null. */
export const activeLoreId = writable<string | null>(null);
export const loreTree = derived(loreItems, (items) => buildLoreTree(items));

/** Keeps only well-formed records, so one odd row cannot break the panel. */
function wellFormed(list: unknown): LoreItem[] {
  if (!Array.isArray(list)) return [];
  return list.filter(
    (i): i is LoreItem => !!i && typeof i === "object" && typeof (i as LoreItem).id === "string" && typeof (i as LoreItem).title === "string",
  );
}

// Loads of another book may finish after a newer one started; only the newest lands.
let loadTicket = 0;

export async function loadLore(bookId: string): Promise<void> {
  const ticket = ++loadTicket;
  try {
    const list = await invoke<LoreItem[]>("get_lore_items", { bookId });
    if (ticket === loadTicket) loreItems.set(wellFormed(list));
  } catch (e) {
    console.error("Failed to load lore items:", e);
  }
}

export async function addLore(bookId: string, type: string, parentId: string | null = null): Promise<LoreItem | null> {
  const now = nowIso();
  const item: LoreItem = {
    id: newUuid(),
    book_id: bookId,
    parent_id: parentId,
    title: defaultTitle(type),
    lore_type: type,
    content: "",
    position: NEW_ITEM_POSITION,
    created_at: now,
    updated_at: now,
  };
  try {
    await invoke("upsert_lore_item", {
      id: item.id,
      bookId,
      parentId: item.parent_id,
      title: item.title,
      loreType: type,
      content: "",
      position: item.position,
    });
  } catch (e) {
    console.error("Failed to add lore item:", e);
    return null;
  }
  loreItems.update((list) => [...list, item]);
  activeLoreId.set(item.id);
  return item;
}

// One write per entry at a time, in the order asked: a title stored on blur can never land
// after the details stored on the next blur.
const writes = new Map<string, Promise<boolean>>();

/**
 * Stores an entry. A parent that would put the entry inside itself is refused before the
 * core sees it: such a loop would hide the entries from the tree.
 */
export function updateLore(item: LoreItem): Promise<boolean> {
  const before = get(loreItems).find((i) => i.id === item.id);
  const run = (writes.get(item.id) ?? Promise.resolve(true)).then(() => writeLore(item, before));
  writes.set(item.id, run);
  void run.finally(() => {
    if (writes.get(item.id) === run) writes.delete(item.id);
  });
  return run;
}

/** `before` is the list's entry when the write was asked for. */
async function writeLore(item: LoreItem, before: LoreItem | undefined): Promise<boolean> {
  if (!canMoveTo(get(loreItems), item.id, item.parent_id)) {
    console.error("Failed to update lore item:", "an entry cannot move into itself or an entry inside it");
    return false;
  }
  try {
    await invoke("upsert_lore_item", {
      id: item.id,
      bookId: item.book_id,
      parentId: item.parent_id,
      title: item.title,
      loreType: item.lore_type,
      content: item.content,
      position: item.position,
    });
  } catch (e) {
    console.error("Failed to update lore item:", e);
    return false;
  }
  // What the writer typed while the entry was being stored stays: its own save follows.
  if (get(loreItems).find((i) => i.id === item.id) === before) loreItems.update((list) => replaceItem(list, item));
  return true;
}

// Details are stored like section text: a pause after the last change, or at once when the
// writer leaves the entry (another entry, the panel closing, another page, the window closing).
export const LORE_SAVE_DELAY_MS = 500;
const pendingSaves = new Set<string>();
let saveTimer: ReturnType<typeof setTimeout> | null = null;

/** Notes that an entry changed; it is stored once the writer pauses. */
export function queueLoreSave(id: string): void {
  pendingSaves.add(id);
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = setTimeout(() => void flushLoreSaves(), LORE_SAVE_DELAY_MS);
}

/** Stores every changed entry now, as the list holds it. */
export function flushLoreSaves(): Promise<boolean[]> {
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = null;
  const list = get(loreItems);
  const runs: Promise<boolean>[] = [];
  for (const id of pendingSaves) {
    const item = list.find((i) => i.id === id);
    if (item) runs.push(updateLore(item));
  }
  pendingSaves.clear();
  return Promise.all(runs);
}

/** Whether an entry has changes not yet sent to the core. */
export function hasPendingLoreSave(id: string): boolean {
  return pendingSaves.has(id);
}

// Choosing another entry (or none) stores the one left.
activeLoreId.subscribe(() => void flushLoreSaves());

export async function deleteLore(id: string, bookId: string): Promise<boolean> {
  // A deleted entry is not written back by a pending save.
  pendingSaves.delete(id);
  try {
    await invoke("delete_lore_item", { id });
  } catch (e) {
    console.error("Failed to delete lore item:", e);
    return false;
  }
  activeLoreId.set(null);
  await loadLore(bookId);
  return true;
}
