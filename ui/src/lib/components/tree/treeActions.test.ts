import { beforeEach, describe, expect, it } from "vitest";
import { get } from "svelte/store";
import { installFakeChannel } from "../../testing/fakes";
import { nodeRecord } from "../../testing/editorFakes";
import { activeNodeId, nodes, treeToast, type NodeRecord } from "../../stores/books";
import { convertModal, treeBookId } from "../../stores/editor";
import { demotionTarget, descendantIds, dropOutcome, positionChanges, treeActions } from "./treeActions";
import { manuscriptTree } from "./buildTree";

const n = (id: string, type: NodeRecord["type"], parent: string | null, position: number, extra: Partial<NodeRecord> = {}) =>
  nodeRecord(id, type, position, { parent_id: parent, ...extra });

describe("drop rules", () => {
  it.each([
    ["part_chapter_section", "part", "root", "valid"],
    ["part_chapter_section", "chapter", "part", "valid"],
    ["part_chapter_section", "section", "chapter", "valid"],
    ["part_chapter_section", "section", "root", "part"],
    ["part_chapter_section", "chapter", "root", "part"],
    ["part_chapter_section", "section", "part", "chapter"],
    ["part_chapter_section", "chapter", "chapter", "section"],
    ["part_chapter_section", "part", "chapter", "invalid"],
    [null, "section", "root", "part"],
    ["chapter_section", "chapter", "root", "valid"],
    ["chapter_section", "section", "chapter", "valid"],
    ["chapter_section", "section", "root", "chapter"],
    ["chapter_section", "chapter", "chapter", "section"],
    ["chapter_section", "part", "root", "invalid"],
  ] as const)("%s: %s into %s → %s", (structure, drag, target, expected) => {
    const out = dropOutcome(structure, drag, target);
    expect(out.kind === "convert" ? out.newType : out.kind).toBe(expected);
  });
});

describe("reordering", () => {
  const list = [n("a", "section", "c", 0), n("b", "section", "c", 1), n("c2", "section", "c", 2)];
  it.each([
    [["a", "b", "c2"], []],
    [["b", "c2", "a"], [{ id: "b", position: 0 }, { id: "c2", position: 1 }, { id: "a", position: 2 }]],
    [["a", "c2", "b"], [{ id: "c2", position: 1 }, { id: "b", position: 2 }]],
  ])("%j", (order, changes) => expect(positionChanges(list, order)).toEqual(changes));

  it("sends nothing when nothing moved and applies positions on success", async () => {
    const fake = installFakeChannel({ set_node_positions: null });
    nodes.set(list);
    await treeActions.reorderChildren("c", ["a", "b", "c2"]);
    expect(fake.namesCalled()).toEqual([]);
    await treeActions.reorderChildren("c", ["c2", "a", "b"]);
    expect(get(nodes).map((x) => [x.id, x.position])).toEqual([["a", 1], ["b", 2], ["c2", 0]]);
  });

  it("leaves the list alone when the store refuses", async () => {
    installFakeChannel({ set_node_positions: new Error("nope") });
    nodes.set(list);
    await treeActions.reorderChildren("c", ["c2", "a", "b"]);
    expect(get(nodes)).toEqual(list);
  });
});

describe("tree actions", () => {
  beforeEach(() => {
    treeBookId.set("book");
    activeNodeId.set(null);
  });

  it("a new top-level part counts every top-level node of every zone", async () => {
    const fake = installFakeChannel({ add_node: null });
    nodes.set([
      n("fm1", "section", null, 0, { zone: "front_matter" }),
      n("fm2", "section", null, 1, { zone: "front_matter" }),
      n("p1", "part", null, 2),
      n("p2", "part", null, 3),
      n("p3", "part", null, 4),
    ]);
    const rec = await treeActions.addNode("part", null, "book", "New");
    expect((fake.calls[0].args as { position: number }).position).toBe(5);
    expect(get(activeNodeId)).toBe(rec.id);
  });

  it("a node the book's list already holds when its add is answered is listed once", async () => {
    // The list is read again while the node is stored, and that reading finds it.
    installFakeChannel({
      add_node: (a) => {
        const { id } = a as { id: string };
        nodes.set([n(id, "part", null, 0)]);
        return null;
      },
    });
    nodes.set([]);
    const rec = await treeActions.addNode("part", null, "book", "Part 1");
    expect(get(nodes).map((x) => x.id)).toEqual([rec.id]);
  });

  it("deleting the open section clears the active node", async () => {
    installFakeChannel({ delete_node: ["c", "s"] });
    nodes.set([n("c", "chapter", null, 0), n("s", "section", "c", 0), n("t", "section", null, 1)]);
    activeNodeId.set("s");
    await treeActions.deleteNode("c");
    expect(get(activeNodeId)).toBeNull();
    expect(get(nodes).map((x) => x.id)).toEqual(["t"]);
  });

  it("demotion targets the nearest earlier chapter, else the next one", () => {
    const list = [n("c0", "chapter", "p", 0), n("c1", "chapter", "p", 1), n("c2", "chapter", "p", 2)];
    expect(demotionTarget(list, list[1])?.id).toBe("c0");
    expect(demotionTarget(list, list[0])?.id).toBe("c1");
    expect(demotionTarget([list[0]], list[0])).toBeNull();
  });

  it("refuses promotion in a chapter book and demotion of a chapter with sections without asking the store", async () => {
    const fake = installFakeChannel({});
    nodes.set([n("c", "chapter", null, 0), n("s", "section", "c", 0)]);
    await treeActions.promoteChapter("c", "chapter_section");
    expect(get(treeToast)).toBe("Chapters cannot be promoted in this book structure.");
    await treeActions.demoteChapter("c");
    expect(get(treeToast)).toBe("Cannot demote: this chapter has sections. Move or delete them first.");
    expect(fake.calls).toEqual([]);
  });

  it("a confirmed conversion calls the store and reloads", async () => {
    const fake = installFakeChannel({ convert_and_move_node: null, get_nodes: [n("x", "part", null, 0)] });
    treeActions.requestConversion({ nodeId: "x", nodeTitle: "x", newType: "part", newParentId: null, newPosition: 0, hasChildren: false });
    await treeActions.confirmConversion();
    expect(fake.namesCalled()).toEqual(["convert_and_move_node", "get_nodes"]);
    expect(get(convertModal)).toBeNull();
  });
});

describe("tree building", () => {
  it("counts descendants through a stored cycle without looping", () => {
    const list = [n("a", "chapter", "b", 0), n("b", "chapter", "a", 0), n("s", "section", "a", 1)];
    expect(descendantIds(list, "a")).toEqual(new Set(["b", "s"]));
  });

  it("shows the members of a stored cycle and orphans once each", () => {
    const list = [n("p", "part", null, 0), n("a", "chapter", "b", 0), n("b", "chapter", "a", 0), n("o", "section", "gone", 1)];
    const tree = manuscriptTree(list, null);
    const ids: string[] = [];
    const walk = (items: typeof tree) => items.forEach((i) => (ids.push(i.id), walk(i.children)));
    walk(tree);
    expect(ids.sort()).toEqual(["a", "b", "o", "p"]);
  });

  it("keeps 5,000 sections in position order", () => {
    const list = Array.from({ length: 5000 }, (_, i) => n(`s${i}`, "section", "c", 4999 - i));
    list.push(n("c", "chapter", null, 0));
    const tree = manuscriptTree(list, "chapter_section");
    expect(tree[0].children).toHaveLength(5000);
    expect(tree[0].children[0].id).toBe("s4999");
  });
});
