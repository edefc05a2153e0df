//! The lorebook's pure parts: lore types, the tree built from the flat list, the rows the
//! panel shows and the folders an entry may move into. Parent links come from the store as
//! they are, so every walk here keeps a visited set: a loop of links must never hang the panel.

/** One lore entry as the core stores it. */
export interface LoreItem {
  id: string;
  book_id: string;
  parent_id: string | null;
  title: string;
  lore_type: string;
  content: string;
  position: number;
  created_at: string | null;
  updated_at: string | null;
}

export interface LoreNode extends LoreItem {
  children: LoreNode[];
}

/** The lore types in the order of the add buttons. */
export const LORE_TYPES = [
  { type: "folder", addIcon: "📁", treeIcon: "📁" },
  { type: "character", addIcon: "👤", treeIcon: "👤" },
  { type: "location", addIcon: "📍", treeIcon: "📍" },
  { type: "item", addIcon: "📄", treeIcon: "⚔️" },
  { type: "event", addIcon: "📄", treeIcon: "📅" },
  { type: "other", addIcon: "📄", treeIcon: "📄" },
] as const;

export type LoreType = (typeof LORE_TYPES)[number]["type"];

/** Position a new entry gets, so it sorts after the entries placed before it. */
export const NEW_ITEM_POSITION = 999;

export function treeIcon(type: string): string {
  return LORE_TYPES.find((t) => t.type === type)?.treeIcon ?? "📄";
}

export function defaultTitle(type: string): string {
  if (type === "folder") return "New Folder";
  return `New ${type.charAt(0).toUpperCase()}${type.slice(1)}`;
}

/**
 * The tree of the flat list: an entry whose parent exists is that entry's child, every other
 * entry a root; each list sorted by position (equal positions keep their order). An entry
 * whose parent chain loops back to itself would belong to no root and vanish; the first entry
 * of each such loop (in list order) is shown as a root instead, so every stored entry stays
 * reachable. Self-parented entries are roots.
 */
export function buildLoreTree(items: readonly LoreItem[]): LoreNode[] {
  const byId = new Map<string, LoreNode>();
  for (const item of items) if (!byId.has(item.id)) byId.set(item.id, { ...item, children: [] });
  const nodes = [...byId.values()];
  const order = new Map(nodes.map((n, i) => [n.id, i]));

  const parentOf = (n: LoreNode): LoreNode | null => {
    if (n.parent_id === null || n.parent_id === n.id) return null;
    return byId.get(n.parent_id) ?? null;
  };

  // An entry reaches a root when walking its parents ends; walks are memoised and guarded.
  const rooted = new Map<string, boolean>();
  const promoted = new Set<string>();
  for (const start of nodes) {
    if (rooted.has(start.id)) continue;
    const path: LoreNode[] = [];
    const onPath = new Set<string>();
    let cur: LoreNode | null = start;
    let result = true;
    while (cur) {
      const known = rooted.get(cur.id);
      if (known !== undefined) {
        result = known;
        break;
      }
      if (onPath.has(cur.id)) {
        // A loop: promote the first of its members in list order to a root.
        const loopStart = path.findIndex((p) => p.id === cur!.id);
        const members = path.slice(loopStart);
        const first = members.reduce((a, b) => (order.get(a.id)! <= order.get(b.id)! ? a : b));
        promoted.add(first.id);
        rooted.set(first.id, true);
        // Members of the loop now hang under `first`, which is a root.
        for (const m of members) rooted.set(m.id, true);
        result = true;
        break;
      }
      onPath.add(cur.id);
      path.push(cur);
      cur = parentOf(cur);
    }
    for (const p of path) if (!rooted.has(p.id)) rooted.set(p.id, result);
  }

  const roots: LoreNode[] = [];
  for (const n of nodes) {
    const parent = promoted.has(n.id) ? null : parentOf(n);
    if (parent) parent.children.push(n);
    else roots.push(n);
  }
  const sortAll = (list: LoreNode[]) => {
    // Array.prototype.sort is stable, so equal positions keep their order.
    list.sort((a, b) => a.position - b.position);
  };
  sortAll(roots);
  for (const n of nodes) sortAll(n.children);
  return roots;
}

/** One row of the panel's tree. */
export interface LoreRow {
  node: LoreNode;
  depth: number;
  /** Padding on the left of the row, in pixels. */
  indent: number;
  expanded: boolean;
}

export function rowIndent(depth: number): number {
  return depth * 14 + 8;
}

/**
 * The rows shown: every root, and the children of each expanded folder below it (children
 * of other entries are never shown). Each entry appears once at most.
 */
export function visibleRows(tree: readonly LoreNode[], expanded: ReadonlySet<string>): LoreRow[] {
  const out: LoreRow[] = [];
  const seen = new Set<string>();
  // An explicit stack keeps a deep chain from overflowing the call stack.
  const stack: { node: LoreNode; depth: number }[] = [];
  for (let i = tree.length - 1; i >= 0; i--) stack.push({ node: tree[i], depth: 0 });
  while (stack.length) {
    const { node, depth } = stack.pop()!;
    if (seen.has(node.id)) continue;
    seen.add(node.id);
    const open = node.lore_type === "folder" && expanded.has(node.id);
    out.push({ node, depth, indent: rowIndent(depth), expanded: open });
    if (open) for (let i = node.children.length - 1; i >= 0; i--) stack.push({ node: node.children[i], depth: depth + 1 });
  }
  return out;
}

/** The ids of an entry and everything below it by parent links (guarded against loops). */
export function descendantIds(items: readonly LoreItem[], id: string): Set<string> {
  const children = new Map<string, string[]>();
  for (const item of items) {
    if (item.parent_id === null || item.parent_id === item.id) continue;
    const list = children.get(item.parent_id);
    if (list) list.push(item.id);
    else children.set(item.parent_id, [item.id]);
  }
  const out = new Set<string>([id]);
  const queue = [id];
  while (queue.length) {
    const next = children.get(queue.shift()!) ?? [];
    for (const c of next) {
      if (!out.has(c)) {
        out.add(c);
        queue.push(c);
      }
    }
  }
  return out;
}

/**
 * The folders an entry may be moved into: every folder except the entry itself and the
 * folders inside it, since moving into one of those would make a loop the tree cannot show.
 */
export function folderChoices(items: readonly LoreItem[], id: string): LoreItem[] {
  const blocked = descendantIds(items, id);
  return items.filter((i) => i.lore_type === "folder" && !blocked.has(i.id));
}

/** Whether moving `id` under `parentId` keeps the links free of loops. */
export function canMoveTo(items: readonly LoreItem[], id: string, parentId: string | null): boolean {
  if (parentId === null) return true;
  if (!items.some((i) => i.id === parentId)) return false;
  return !descendantIds(items, id).has(parentId);
}

/** The list with one entry replaced by id (or unchanged when no entry has that id). */
export function replaceItem(items: readonly LoreItem[], item: LoreItem): LoreItem[] {
  let found = false;
  const out = items.map((i) => {
    if (i.id !== item.id) return i;
    found = true;
    return item;
  });
  return found ? out : [...items];
}

/** The new height of the editor area while its handle is dragged: up grows it, within 200 and 640. */
export function dragEditorHeight(startHeight: number, startY: number, currentY: number): number {
  return Math.min(640, Math.max(200, startHeight + (startY - currentY)));
}
