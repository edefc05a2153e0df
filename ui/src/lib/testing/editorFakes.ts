//! Builders the interface tests share: tree records, stored editor documents, and the store's
//! answers for section texts.
import type { NodeRecord } from "../stores/books";
import type { Answer } from "./fakes";

/** A tree record of `type` at `position`, titled by its id unless `extra` says otherwise. */
export function nodeRecord(id: string, type: NodeRecord["type"], position = 0, extra: Partial<NodeRecord> = {}): NodeRecord {
  return {
    id,
    type,
    title: id,
    parent_id: null,
    position,
    collapsed: false,
    word_goal: null,
    word_count: 0,
    created_at: "",
    updated_at: "",
    ...extra,
  };
}

/** The stored text of an editor document of one paragraph. */
export function docText(text: string): string {
  return JSON.stringify({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text }] }] });
}

/** Lets the queued promise callbacks and zero-delay timers run, `rounds` turns deep. */
export async function settle(rounds = 6): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0));
}

/** The store's answers for reading and saving section texts, kept in `stored` by node id. */
export function sectionTexts(stored: Record<string, string>): Record<string, Answer> {
  return {
    get_content: (args) => stored[(args as { nodeId: string }).nodeId] ?? "",
    save_content: (args) => {
      const a = args as { nodeId: string; content: string };
      stored[a.nodeId] = a.content;
      return null;
    },
    touch_book: null,
    persist_cursor_state: null,
    get_book_word_count: 0,
    get_today_words: 0,
    get_streak: 0,
  };
}
