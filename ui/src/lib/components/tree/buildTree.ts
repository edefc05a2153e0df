//! The tree the manuscript sidebar shows: the body tree, each node once, even when the stored
//! parents form a cycle (its members are shown at the top level instead of vanishing).
import { buildBodyTree, type BodyTreeNode, type NodeRecord } from "../../stores/books";

export function manuscriptTree(list: readonly NodeRecord[], structure: string | null | undefined): BodyTreeNode[] {
  const seen = new Set<string>();
  const copy = (n: BodyTreeNode): BodyTreeNode => {
    seen.add(n.id);
    const children: BodyTreeNode[] = [];
    for (const c of n.children) if (!seen.has(c.id)) children.push(copy(c));
    return { ...n, children };
  };
  const roots = buildBodyTree(list, structure).filter((r) => !seen.has(r.id)).map(copy);
  const all = buildBodyTree(list, null);
  const byId = new Map<string, BodyTreeNode>();
  const index = (n: BodyTreeNode, guard: Set<string>) => {
    if (guard.has(n.id)) return;
    guard.add(n.id);
    byId.set(n.id, n);
    n.children.forEach((c) => index(c, guard));
  };
  const guard = new Set<string>();
  all.forEach((r) => index(r, guard));
  // Nodes no root reaches sit on a cycle of parents.
  for (const n of list) {
    if (seen.has(n.id) || !(n.zone === undefined || n.zone === null || n.zone === "body")) continue;
    const children = list
      .filter((c) => c.parent_id === n.id && !seen.has(c.id) && c.id !== n.id)
      .sort((a, b) => a.position - b.position);
    seen.add(n.id);
    const node: BodyTreeNode = { ...n, children: [] };
    for (const c of children) {
      if (seen.has(c.id)) continue;
      const sub = byId.get(c.id);
      node.children.push(sub ? copy(sub) : (seen.add(c.id), { ...c, children: [] }));
    }
    roots.push(node);
  }
  return roots;
}
