import { describe, expect, it } from "vitest";
import {
  buildLoreTree,
  canMoveTo,
  defaultTitle,
  descendantIds,
  dragEditorHeight,
  folderChoices,
  LORE_TYPES,
  treeIcon,
  visibleRows,
  type LoreItem,
  type LoreNode,
} from "./lore";

function item(id: string, parent: string | null = null, type = "folder", position = 0): LoreItem {
  return { id, book_id: "b", parent_id: parent, title: id.toUpperCase(), lore_type: type, content: "", position, created_at: null, updated_at: null };
}

/** Every id in a tree with its parent's id, depth first. */
function shape(tree: LoreNode[]): string[] {
  const out: string[] = [];
  const walk = (list: LoreNode[], parent: string) => {
    for (const n of list) {
      out.push(`${parent}>${n.id}`);
      walk(n.children, n.id);
    }
  };
  walk(tree, "");
  return out;
}

describe("lore types", () => {
  it("keeps the add buttons' order and icons", () => {
    expect(LORE_TYPES.map((t) => `${t.type}:${t.addIcon}:${t.treeIcon}`)).toEqual([
      "folder:📁:📁",
      "character:👤:👤",
      "location:📍:📍",
      "item:📄:⚔️",
      "event:📄:📅",
      "other:📄:📄",
    ]);
  });

  it.each([
    ["folder", "New Folder"],
    ["character", "New Character"],
    ["location", "New Location"],
    ["item", "New Item"],
    ["event", "New Event"],
    ["other", "New Other"],
  ])("names a new %s %s", (type, title) => {
    expect(defaultTitle(type)).toBe(title);
  });

  it("shows an unknown type with the page icon", () => {
    expect(treeIcon("spaceship")).toBe("📄");
    expect(treeIcon("item")).toBe("⚔️");
  });
});

describe("buildLoreTree", () => {
  it("nests children under existing parents and sorts every list by position, keeping ties in order", () => {
    const tree = buildLoreTree([
      item("late", null, "character", 999),
      item("f", null, "folder", 1),
      item("c2", "f", "character", 5),
      item("c1", "f", "character", 2),
      item("later", null, "location", 999),
      item("first", null, "event", 0),
    ]);
    expect(shape(tree)).toEqual([">first", ">f", "f>c1", "f>c2", ">late", ">later"]);
  });

  it("shows an entry whose parent does not exist at the top level", () => {
    const tree = buildLoreTree([item("a"), item("orphan", "gone", "character")]);
    expect(shape(tree)).toEqual([">a", ">orphan"]);
  });

  it("shows a self-parented entry as a root", () => {
    const tree = buildLoreTree([item("self", "self"), item("kid", "self", "character")]);
    expect(shape(tree)).toEqual([">self", "self>kid"]);
  });

  it.each([
    ["two entries", [item("a", "b"), item("b", "a")], [">a", "a>b"]],
    ["three entries", [item("x", "z"), item("y", "x"), item("z", "y")], [">x", "x>y", "y>z"]],
    ["a loop with a tail hanging off it", [item("t", "b", "character"), item("a", "b"), item("b", "a")], [">a", "a>b", "b>t"]],
    ["a loop next to a sound tree", [item("r"), item("k", "r"), item("p", "q"), item("q", "p")], [">r", "r>k", ">p", "p>q"]],
  ])("keeps every entry of %s reachable and each once", (_name, items, expected) => {
    const tree = buildLoreTree(items as LoreItem[]);
    expect(shape(tree)).toEqual(expected);
  });

  it("reads a list that holds one id twice without doubling it", () => {
    const tree = buildLoreTree([item("a"), item("a", null, "character")]);
    expect(shape(tree)).toEqual([">a"]);
  });

  it("builds 5,000 entries with a long chain in one pass", () => {
    const items: LoreItem[] = [];
    for (let i = 0; i < 5000; i++) items.push(item(`n${i}`, i === 0 ? null : `n${i - 1}`, "folder", i));
    const tree = buildLoreTree(items);
    expect(tree).toHaveLength(1);
    let depth = 0;
    for (let n: LoreNode | undefined = tree[0]; n; n = n.children[0]) depth++;
    expect(depth).toBe(5000);
  });
});

describe("visibleRows", () => {
  const items = [item("f"), item("inner", "f", "folder", 1), item("deep", "inner", "character"), item("c", "f", "character", 0), item("ch", null, "character", 3), item("under-ch", "ch", "location")];

  it("shows only roots while nothing is expanded", () => {
    const rows = visibleRows(buildLoreTree(items), new Set());
    expect(rows.map((r) => r.node.id)).toEqual(["f", "ch"]);
    expect(rows.map((r) => r.indent)).toEqual([8, 8]);
  });

  it("shows children of expanded folders indented by depth, never children of other entries", () => {
    const rows = visibleRows(buildLoreTree(items), new Set(["f", "inner", "ch"]));
    expect(rows.map((r) => `${r.node.id}@${r.indent}`)).toEqual(["f@8", "c@22", "inner@22", "deep@36", "ch@8"]);
    expect(rows.find((r) => r.node.id === "f")!.expanded).toBe(true);
    expect(rows.find((r) => r.node.id === "ch")!.expanded).toBe(false);
  });

  it("ends on a stored loop with everything expanded", () => {
    const loop = [item("a", "b"), item("b", "a"), item("s", "s")];
    const rows = visibleRows(buildLoreTree(loop), new Set(["a", "b", "s"]));
    expect(rows.map((r) => r.node.id)).toEqual(["a", "b", "s"]);
  });

  it("walks a 5,000 deep chain without overflowing the stack", () => {
    const chain: LoreItem[] = [];
    const open = new Set<string>();
    for (let i = 0; i < 5000; i++) {
      chain.push(item(`n${i}`, i === 0 ? null : `n${i - 1}`));
      open.add(`n${i}`);
    }
    const rows = visibleRows(buildLoreTree(chain), open);
    expect(rows).toHaveLength(5000);
    expect(rows[4999].depth).toBe(4999);
  });
});

describe("moves", () => {
  const items = [item("root-f"), item("a"), item("a1", "a"), item("a2", "a1"), item("char", "a", "character"), item("b")];

  it("lists the descendants of an entry, itself included", () => {
    expect([...descendantIds(items, "a")].sort()).toEqual(["a", "a1", "a2", "char"]);
  });

  it("ends on loops and self-parents", () => {
    expect([...descendantIds([item("x", "y"), item("y", "x"), item("z", "z")], "x")].sort()).toEqual(["x", "y"]);
    expect([...descendantIds([item("z", "z")], "z")]).toEqual(["z"]);
  });

  it("offers every folder except the entry and the folders inside it", () => {
    expect(folderChoices(items, "a").map((i) => i.id)).toEqual(["root-f", "b"]);
    expect(folderChoices(items, "char").map((i) => i.id)).toEqual(["root-f", "a", "a1", "a2", "b"]);
  });

  it.each([
    ["to the top level", "a", null, true],
    ["into a sibling folder", "a", "b", true],
    ["into itself", "a", "a", false],
    ["into a child", "a", "a1", false],
    ["into a grandchild", "a", "a2", false],
    ["a child up into its grandparent's sibling", "a2", "root-f", true],
    ["into an entry that does not exist", "a", "nope", false],
  ])("moving %s: %s → %s allowed %s", (_name, id, parent, allowed) => {
    expect(canMoveTo(items, id as string, parent as string | null)).toBe(allowed);
  });
});

describe("dragEditorHeight", () => {
  it.each([
    [320, 500, 400, 420],
    [320, 500, 600, 220],
    [320, 900, 0, 640],
    [320, 0, 900, 200],
  ])("from %i px dragged from y=%i to y=%i gives %i px", (start, y0, y1, expected) => {
    expect(dragEditorHeight(start, y0, y1)).toBe(expected);
  });
});
