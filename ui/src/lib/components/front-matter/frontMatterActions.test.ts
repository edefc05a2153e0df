import { beforeEach, describe, expect, it } from "vitest";
import { get } from "svelte/store";
import { installFakeChannel } from "../../testing/fakes";
import { activeLanguage, translate } from "../../i18n";
import { handleMenuAction } from "../../bridge/menu";
import { configureAppMenu, setFrontMatterAdder } from "../../menuActions";
import { activeNodeId, currentBook, nodes, type Book, type NodeRecord } from "../../stores/books";
import { treeBookId } from "../../stores/editor";
import { addFrontMatter, addFrontMatterFromMenu } from "./frontMatterActions";

const book = (over: Partial<Book> = {}): Book => ({
  id: "book",
  title: "Night Train",
  author: "A. Writer",
  created_at: "",
  updated_at: "",
  word_goal: null,
  daily_word_goal: null,
  cover_color: null,
  master_context: null,
  settings_json: null,
  cover_front_path: null,
  cover_back_path: null,
  blurb: null,
  author_bio: null,
  spine_color: null,
  language: null,
  book_type: null,
  is_locked: null,
  ...over,
});

const fmNode = (id: string, subtype: string, position = 0): NodeRecord => ({
  id,
  type: "section",
  title: subtype,
  parent_id: null,
  position,
  collapsed: false,
  word_goal: 0,
  word_count: 0,
  created_at: "",
  updated_at: "",
  zone: "front_matter",
  subtype,
});

type Args = Record<string, unknown>;

/** A channel whose node list grows with every page the interface adds. */
function storeChannel(extra: Record<string, unknown> = {}) {
  const stored: NodeRecord[] = [...get(nodes)];
  const fake = installFakeChannel({
    add_front_matter_node: (a) => {
      const args = a as Args;
      stored.push({ ...fmNode(args.id as string, args.subtype as string, args.position as number), title: args.title as string });
      return null;
    },
    save_content: null,
    get_nodes: () => [...stored],
    ...extra,
  });
  const args = (name: string) => fake.calls.filter((c) => c.name === name).map((c) => c.args as Args);
  return { fake, args };
}

describe("adding a front-matter page", () => {
  beforeEach(() => {
    treeBookId.set("book");
    currentBook.set(book());
    nodes.set([]);
    activeNodeId.set(null);
    activeLanguage.set("en");
  });

  it("adds the node, writes its prepared text, reloads and opens it", async () => {
    const { fake, args } = storeChannel();
    const id = await addFrontMatter("copyright");
    expect(fake.namesCalled()).toEqual(["add_front_matter_node", "save_content", "get_nodes"]);
    const [add] = args("add_front_matter_node");
    expect(Object.keys(add)).toEqual(["id", "bookId", "subtype", "title", "position", "now"]);
    expect(add).toMatchObject({ id, bookId: "book", subtype: "copyright", title: "Copyright", position: 2 });
    expect(add.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const [save] = args("save_content");
    expect(Object.keys(save)).toEqual(["nodeId", "content", "wordCount", "now", "today"]);
    expect(save.nodeId).toBe(id);
    expect(save.content).toContain(`Copyright © ${new Date().getFullYear()} A. Writer.`);
    expect(save.wordCount).toBe(34);
    expect(save.now).toBe(add.now);
    expect(save.today).toBe((add.now as string).slice(0, 10));
    expect(get(nodes).map((n) => n.id)).toEqual([id]);
    expect(get(activeNodeId)).toBe(id);
  });

  it("writes the empty text, counted 0, for a kind without a prepared text", async () => {
    const { args } = storeChannel();
    await addFrontMatter("dedication");
    expect(args("save_content")[0]).toMatchObject({ content: "", wordCount: 0 });
    expect(args("add_front_matter_node")[0]).toMatchObject({ position: 4, title: "Dedication" });
  });

  it("writes the nonfiction contents note and the title in the interface language", async () => {
    currentBook.set(book({ book_type: "nonfiction" }));
    activeLanguage.set("fr");
    const { args } = storeChannel();
    await addFrontMatter("toc");
    expect(args("add_front_matter_node")[0].title).toBe(translate("fr", "front_matter.labels.toc"));
    expect(args("save_content")[0].content).toContain(translate("fr", "book_settings.print.toc_depth_chapters_sections"));
  });

  it("refuses a second page of a kind the book holds, and kinds that do not exist", async () => {
    nodes.set([fmNode("c", "copyright", 2), { ...fmNode("b", "toc"), zone: "body" }]);
    const { fake } = storeChannel();
    expect(await addFrontMatter("copyright")).toBeNull();
    expect(await addFrontMatter("afterword")).toBeNull();
    expect(fake.calls).toEqual([]);
    // A body section with a front-matter subtype is no front-matter page.
    expect(await addFrontMatter("toc")).not.toBeNull();
  });

  it("adds one page when the same kind is asked for twice at once", async () => {
    const { args } = storeChannel();
    const [a, b] = await Promise.all([addFrontMatter("preface"), addFrontMatter("preface")]);
    expect([a, b].filter((x) => x !== null)).toHaveLength(1);
    expect(args("add_front_matter_node")).toHaveLength(1);
    expect(await addFrontMatter("preface")).toBeNull();
  });

  it("adds nothing without an open book", async () => {
    treeBookId.set(null);
    const { fake } = storeChannel();
    expect(await addFrontMatter("preface")).toBeNull();
    expect(fake.calls).toEqual([]);
  });

  it("stops before the text when the node cannot be added", async () => {
    const { fake } = storeChannel({ add_front_matter_node: new Error("disk I/O error") });
    await expect(addFrontMatter("epigraph")).rejects.toBe("disk I/O error");
    expect(fake.namesCalled()).toEqual(["add_front_matter_node"]);
    expect(get(activeNodeId)).toBeNull();
    // Nothing is left half-added: the kind may be tried again.
    storeChannel();
    expect(await addFrontMatter("epigraph")).not.toBeNull();
  });

  it("still lists and opens a page whose text could not be written, then reports it", async () => {
    const { fake } = storeChannel({ save_content: new Error("database is locked") });
    await expect(addFrontMatter("title_page")).rejects.toBe("database is locked");
    expect(fake.namesCalled()).toEqual(["add_front_matter_node", "save_content", "get_nodes"]);
    const [page] = get(nodes);
    expect(page.subtype).toBe("title_page");
    expect(get(activeNodeId)).toBe(page.id);
  });

  it("is what the Insert menu runs, for its kinds only", async () => {
    configureAppMenu({ navigate: () => {} });
    setFrontMatterAdder(addFrontMatterFromMenu);
    try {
      const { args } = storeChannel();
      handleMenuAction("insert.toc");
      handleMenuAction("insert.front_matter.reviews");
      await new Promise((r) => setTimeout(r, 0));
      await new Promise((r) => setTimeout(r, 0));
      expect(args("add_front_matter_node").map((a) => a.subtype)).toEqual(["toc"]);
    } finally {
      setFrontMatterAdder(null);
    }
  });
});
