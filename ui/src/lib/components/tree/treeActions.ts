//! The node actions of the manuscript tree. Each calls the book store and then updates the
//! flat node list, either at once or by reading it again; other panels use them too.
import { get } from "svelte/store";
import { invoke } from "../../bridge/channel";
import { newUuid, nowIso } from "../../bridge/commands";
import { activeNodeId, nodes, showTreeToast, type NodeRecord, type NodeType } from "../../stores/books";
import {
  convertModal,
  editorTitle,
  structureModalAddType,
  structureModalMode,
  structureModalNode,
  structureModalParentId,
  treeBookId,
  type PendingConversion,
} from "../../stores/editor";

export type Structure = "part_chapter_section" | "chapter_section" | null | undefined;

export const CHILD_TYPE: Record<string, NodeType | null> = { part: "chapter", chapter: "section", section: null };

async function reload(): Promise<void> {
  const bookId = get(treeBookId);
  if (!bookId) return;
  const list = await invoke<NodeRecord[]>("get_nodes", { bookId });
  nodes.set(Array.isArray(list) ? list : []);
}

/** Every descendant of a node, at any depth; a stored cycle does not loop. */
export function descendantIds(list: readonly NodeRecord[], id: string): Set<string> {
  const children = new Map<string, string[]>();
  for (const n of list) {
    if (!n.parent_id) continue;
    const c = children.get(n.parent_id);
    if (c) c.push(n.id);
    else children.set(n.parent_id, [n.id]);
  }
  const out = new Set<string>();
  const stack = [...(children.get(id) ?? [])];
  while (stack.length) {
    const next = stack.pop() as string;
    if (next === id || out.has(next)) continue;
    out.add(next);
    stack.push(...(children.get(next) ?? []));
  }
  return out;
}

/** Which level a dropped node lands on: valid as it is, converted, or refused. */
export function dropOutcome(
  structure: Structure,
  dragType: string,
  targetType: string,
): { kind: "valid" } | { kind: "convert"; newType: NodeType } | { kind: "invalid" } {
  const top = targetType === "root";
  if (structure === "chapter_section") {
    if ((top && dragType === "chapter") || (targetType === "chapter" && dragType === "section")) return { kind: "valid" };
    if (top && dragType === "section") return { kind: "convert", newType: "chapter" };
    if (targetType === "chapter" && dragType === "chapter") return { kind: "convert", newType: "section" };
    return { kind: "invalid" };
  }
  if ((top && dragType === "part") || (targetType === "part" && dragType === "chapter") || (targetType === "chapter" && dragType === "section")) {
    return { kind: "valid" };
  }
  if (top && (dragType === "chapter" || dragType === "section")) return { kind: "convert", newType: "part" };
  if (targetType === "part" && dragType === "section") return { kind: "convert", newType: "chapter" };
  if (targetType === "chapter" && dragType === "chapter") return { kind: "convert", newType: "section" };
  return { kind: "invalid" };
}

/** The position changes a new order of siblings needs; empty when nothing moved. */
export function positionChanges(list: readonly NodeRecord[], orderedIds: readonly string[]): { id: string; position: number }[] {
  const byId = new Map(list.map((n) => [n.id, n]));
  const out: { id: string; position: number }[] = [];
  orderedIds.forEach((id, i) => {
    const n = byId.get(id);
    if (n && n.position !== i) out.push({ id, position: i });
  });
  return out;
}

/** The sibling chapter a demoted chapter moves into: the nearest earlier one, else the nearest later one. */
export function demotionTarget(list: readonly NodeRecord[], node: NodeRecord): NodeRecord | null {
  const siblings = list.filter((n) => n.type === "chapter" && n.parent_id === node.parent_id && n.id !== node.id);
  const earlier = siblings.filter((n) => n.position < node.position).sort((a, b) => b.position - a.position);
  if (earlier.length) return earlier[0];
  const later = siblings.filter((n) => n.position > node.position).sort((a, b) => a.position - b.position);
  return later[0] ?? null;
}

export const treeActions = {
  async addNode(type: NodeType, parentId: string | null, bookId: string, title: string, subtype: string | null = null): Promise<NodeRecord> {
    const id = newUuid();
    const now = nowIso();
    const position = get(nodes).filter((n) => (n.parent_id ?? null) === parentId).length;
    await invoke("add_node", { id, nodeType: type, title, parentId, position, bookId, now, subtype });
    const record: NodeRecord = {
      id,
      type,
      title,
      parent_id: parentId,
      position,
      collapsed: false,
      word_goal: null,
      word_count: 0,
      created_at: now,
      updated_at: now,
      subtype,
    };
    // The book's node list may have been read again while the node was stored (a click on an
    // empty book's "Add Section" before its nodes arrived), and then holds the node already.
    nodes.update((list) => (list.some((n) => n.id === id) ? list : [...list, record]));
    activeNodeId.set(id);
    return record;
  },

  async renameNode(id: string, title: string, subtype: string | null = null): Promise<void> {
    const now = nowIso();
    await invoke("rename_node", { id, title, now });
    await invoke("update_node_subtype", { id, subtype });
    nodes.update((list) => list.map((n) => (n.id === id ? { ...n, title, subtype, updated_at: now } : n)));
    if (get(activeNodeId) === id) editorTitle.set(title);
  },

  async deleteNode(id: string): Promise<string[]> {
    const removed = await invoke<string[]>("delete_node", { id });
    const ids = new Set(Array.isArray(removed) ? removed : [id]);
    nodes.update((list) => list.filter((n) => !ids.has(n.id)));
    const active = get(activeNodeId);
    if (active && ids.has(active)) activeNodeId.set(null);
    return [...ids];
  },

  async setNodeCollapsed(id: string, collapsed: boolean): Promise<void> {
    await invoke("set_collapsed", { id, collapsed });
    nodes.update((list) => list.map((n) => (n.id === id ? { ...n, collapsed } : n)));
  },

  async moveNode(id: string, newParentId: string | null, newPosition: number): Promise<void> {
    await invoke("move_node", { id, newParentId, newPosition });
    await reload();
  },

  async reorderChildren(_parentId: string | null, orderedIds: string[]): Promise<void> {
    const positions = positionChanges(get(nodes), orderedIds);
    if (!positions.length) return;
    try {
      await invoke("set_node_positions", { positions });
    } catch (e) {
      console.error("[treeActions] set_node_positions FAILED:", e);
      return;
    }
    const next = new Map(positions.map((p) => [p.id, p.position]));
    nodes.update((list) => list.map((n) => (next.has(n.id) ? { ...n, position: next.get(n.id) as number } : n)));
  },

  countDescendants(id: string): number {
    return descendantIds(get(nodes), id).size;
  },

  async duplicateNode(id: string): Promise<void> {
    try {
      await invoke("duplicate_node", { id });
      await reload();
    } catch (e) {
      showTreeToast("Duplication failed: " + String(e));
    }
  },

  async promoteChapter(id: string, structure: Structure): Promise<void> {
    if (structure === "chapter_section") {
      showTreeToast("Chapters cannot be promoted in this book structure.");
      return;
    }
    const list = get(nodes);
    const node = list.find((n) => n.id === id);
    if (!node || node.type !== "chapter") return;
    const parent = list.find((n) => n.id === node.parent_id);
    const newPosition = parent ? parent.position + 1 : 0;
    try {
      await invoke("convert_and_move_node", { id, newType: "part", newParentId: null, newPosition });
      await reload();
    } catch (e) {
      showTreeToast("Promotion failed: " + String(e));
    }
  },

  async demoteChapter(id: string): Promise<void> {
    if (treeActions.countDescendants(id) > 0) {
      showTreeToast("Cannot demote: this chapter has sections. Move or delete them first.");
      return;
    }
    const list = get(nodes);
    const node = list.find((n) => n.id === id);
    if (!node || node.type !== "chapter") return;
    const target = demotionTarget(list, node);
    if (!target) {
      showTreeToast("Cannot demote: no other chapter found to move this section into.");
      return;
    }
    const newPosition = list.filter((n) => n.parent_id === target.id).length;
    try {
      await invoke("convert_and_move_node", { id, newType: "section", newParentId: target.id, newPosition });
      await reload();
    } catch (e) {
      showTreeToast("Demotion failed: " + String(e));
    }
  },

  requestConversion(pending: PendingConversion): void {
    convertModal.set(pending);
  },

  cancelConversion(): void {
    convertModal.set(null);
  },

  async confirmConversion(): Promise<void> {
    const pending = get(convertModal);
    convertModal.set(null);
    if (!pending) return;
    try {
      await invoke("convert_and_move_node", {
        id: pending.nodeId,
        newType: pending.newType,
        newParentId: pending.newParentId,
        newPosition: pending.newPosition,
      });
      await reload();
    } catch (e) {
      showTreeToast("Conversion failed: " + String(e));
    }
  },

  openAddDialog(type: NodeType, parentId: string | null): void {
    structureModalAddType.set(type);
    structureModalParentId.set(parentId);
    structureModalNode.set(null);
    structureModalMode.set("add");
  },

  openRenameDialog(node: NodeRecord): void {
    structureModalNode.set(node);
    structureModalParentId.set(null);
    structureModalMode.set("rename");
  },

  openDeleteDialog(node: NodeRecord): void {
    structureModalNode.set(node);
    structureModalParentId.set(null);
    structureModalMode.set("delete");
  },

  closeStructureDialog(): void {
    structureModalMode.set(null);
    structureModalNode.set(null);
    structureModalParentId.set(null);
  },

  reload,
};
