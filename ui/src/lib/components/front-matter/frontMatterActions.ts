//! Adding a front-matter page to the open book: the node, its prepared text, then the node list
//! read again with the new page open. The panel's picker and the native Insert menu both use it.
import { get } from "svelte/store";
import { invoke } from "../../bridge/channel";
import { newUuid, nowIso, todayOf } from "../../bridge/commands";
import { translate, activeLanguage } from "../../i18n";
import { activeNodeId, currentBook, nodes, type NodeRecord } from "../../stores/books";
import { treeBookId } from "../../stores/editor";
import { defaultText, defaultTextWordCount, isFrontMatterKind, kindIndex, presentKinds, tocDepth } from "./frontMatter";

/** Kinds whose add is still running: a second click or menu item meanwhile adds nothing. */
const adding = new Set<string>();

/** Whether an add of `kind` is running now. */
export function isAdding(kind: string): boolean {
  return adding.has(kind);
}

/**
 * Adds the page of `kind` unless the book already holds one. Answers the new page's id, or
 * null when nothing was added. A failed node insert ends it before any text is written; a
 * failed text write leaves the page empty. Failures reach the caller.
 */
export async function addFrontMatter(kind: string): Promise<string | null> {
  if (!isFrontMatterKind(kind)) return null;
  const bookId = get(treeBookId);
  if (!bookId) return null;
  if (presentKinds(get(nodes)).has(kind) || adding.has(kind)) return null;
  adding.add(kind);
  try {
    const language = get(activeLanguage);
    const text = (key: string) => translate(language, key);
    const id = newUuid();
    const now = nowIso();
    await invoke("add_front_matter_node", {
      id,
      bookId,
      subtype: kind,
      title: text(`front_matter.labels.${kind}`),
      position: kindIndex(kind),
      now,
    });
    const book = get(currentBook);
    const content = defaultText(kind, {
      title: book ? book.title : null,
      author: book?.author ?? "",
      year: new Date().getFullYear(),
      tocDepth: tocDepth(book),
      text,
    });
    let saveError: unknown = null;
    try {
      await invoke("save_content", { nodeId: id, content, wordCount: defaultTextWordCount(content), now, today: todayOf(now) });
    } catch (e) {
      // The page exists without its text: still show and open it, then report.
      saveError = e;
    }
    await reloadNodes(bookId);
    if (get(treeBookId) === bookId) activeNodeId.set(id);
    if (saveError !== null) throw saveError;
    return id;
  } finally {
    adding.delete(kind);
  }
}

async function reloadNodes(bookId: string): Promise<void> {
  const list = await invoke<NodeRecord[]>("get_nodes", { bookId });
  // The writer may have left for another book meanwhile.
  if (get(treeBookId) === bookId) nodes.set(Array.isArray(list) ? list : []);
}

/** What the Insert menu's front-matter items run (the menu bridge ignores failures). */
export async function addFrontMatterFromMenu(kind: string): Promise<void> {
  await addFrontMatter(kind);
}
