//! A long manuscript tree is drawn a slice of rows at a time, in reading order (a row, then its
//! children), so the first rows and the open section's text show before the rest is built:
//! drawing the 2,000 rows of a long book at once held the first section back by over a second.
import type { BodyTreeNode } from "../../stores/books";

/** Rows drawn at once when a book's tree is shown: more than a tall sidebar holds. */
export const FIRST_ROWS = 80;
/** Rows added in the first following frame; later slices are sized to the time one took. */
export const FIRST_SLICE = 100;
/** The time a slice may take, so typing and scrolling go on while the tree is drawn. */
export const SLICE_BUDGET_MS = 12;

/** The size of the next slice after `rows` rows took `ms` milliseconds to draw. */
export function nextSlice(rows: number, ms: number): number {
  const scaled = Math.round((rows * SLICE_BUDGET_MS) / Math.max(ms, 1));
  return Math.min(1000, Math.max(20, scaled));
}

/** Each row's place in reading order, collapsed groups' children included (they are drawn, hidden). */
export function readingOrder(roots: readonly BodyTreeNode[]): Map<string, number> {
  const order = new Map<string, number>();
  const stack: BodyTreeNode[] = [...roots].reverse();
  while (stack.length) {
    const n = stack.pop() as BodyTreeNode;
    if (order.has(n.id)) continue;
    order.set(n.id, order.size);
    for (let i = n.children.length - 1; i >= 0; i--) stack.push(n.children[i]);
  }
  return order;
}

/** The rows of one list drawn while the first `limit` rows of the tree are. */
export function drawnRows<T extends { id: string }>(items: readonly T[], order: ReadonlyMap<string, number>, limit: number): readonly T[] {
  if (limit >= order.size) return items;
  return items.filter((item) => (order.get(item.id) ?? 0) < limit);
}
