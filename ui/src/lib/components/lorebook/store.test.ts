import { beforeEach, describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";

const calls: { cmd: string; args: Record<string, unknown> }[] = [];
let reply: (cmd: string, args: Record<string, unknown>) => unknown = () => null;
vi.mock("../../bridge/channel", () => ({
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown>) => {
    calls.push({ cmd, args });
    return reply(cmd, args);
  }),
}));

const { activeLoreId, addLore, deleteLore, flushLoreSaves, hasPendingLoreSave, LORE_SAVE_DELAY_MS, loadLore, loreItems, loreTree, queueLoreSave, updateLore } =
  await import("./store");
import type { LoreItem } from "./lore";

const stored = (id: string, parent: string | null = null, type = "folder", position = 0): LoreItem => ({
  id,
  book_id: "b1",
  parent_id: parent,
  title: id,
  lore_type: type,
  content: "",
  position,
  created_at: "2026-01-01 00:00:00",
  updated_at: "2026-01-01 00:00:00",
});

beforeEach(() => {
  calls.length = 0;
  reply = () => null;
  loreItems.set([]);
  activeLoreId.set(null);
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("lore operations", () => {
  it("loads the book's entries and builds the tree from them", async () => {
    reply = () => [stored("f"), stored("c", "f", "character"), { bogus: true }];
    await loadLore("b1");
    expect(calls).toEqual([{ cmd: "get_lore_items", args: { bookId: "b1" } }]);
    expect(get(loreItems).map((i) => i.id)).toEqual(["f", "c"]);
    expect(get(loreTree)[0].children.map((c) => c.id)).toEqual(["c"]);
  });

  it("keeps the list and logs when loading fails", async () => {
    loreItems.set([stored("kept")]);
    reply = () => {
      throw "database is locked";
    };
    await loadLore("b1");
    expect(get(loreItems).map((i) => i.id)).toEqual(["kept"]);
    expect(console.error).toHaveBeenCalledWith("Failed to load lore items:", "database is locked");
  });

  it("adds at the top level with the default title and position 999, then selects it", async () => {
    const added = await addLore("b1", "character");
    expect(added).not.toBeNull();
    expect(calls).toHaveLength(1);
    const { cmd, args } = calls[0];
    expect(cmd).toBe("upsert_lore_item");
    expect(Object.keys(args)).toEqual(["id", "bookId", "parentId", "title", "loreType", "content", "position"]);
    expect(args).toMatchObject({ bookId: "b1", parentId: null, title: "New Character", loreType: "character", content: "", position: 999 });
    expect(args.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(get(loreItems).map((i) => i.id)).toEqual([args.id]);
    expect(get(activeLoreId)).toBe(args.id);
  });

  it("sorts entries added later after lower positions and among themselves in the order they came", async () => {
    loreItems.set([stored("low", null, "event", 3), stored("older", null, "event", 999)]);
    const a = await addLore("b1", "location");
    const b = await addLore("b1", "item");
    expect(get(loreTree).map((n) => n.id)).toEqual(["low", "older", a!.id, b!.id]);
  });

  it("adds nothing when the core refuses", async () => {
    reply = () => {
      throw "disk full";
    };
    expect(await addLore("b1", "folder")).toBeNull();
    expect(get(loreItems)).toEqual([]);
    expect(get(activeLoreId)).toBeNull();
    expect(console.error).toHaveBeenCalledWith("Failed to add lore item:", "disk full");
  });

  it("updates with every field and replaces the entry", async () => {
    loreItems.set([stored("f"), stored("c", null, "character")]);
    const edited = { ...stored("c", "f", "character"), title: "Mara", content: "A smuggler." };
    expect(await updateLore(edited)).toBe(true);
    expect(calls[0]).toEqual({
      cmd: "upsert_lore_item",
      args: { id: "c", bookId: "b1", parentId: "f", title: "Mara", loreType: "character", content: "A smuggler.", position: 0 },
    });
    expect(get(loreItems)[1]).toEqual(edited);
  });

  it("keeps what was typed while an update was stored, and stores one entry's updates in order", async () => {
    const answers: Array<() => void> = [];
    reply = () => new Promise<void>((resolve) => answers.push(resolve));
    const titled = { ...stored("c", null, "character"), title: "Mara" };
    loreItems.set([titled]);
    const first = updateLore(titled);
    // The writer goes on in the details while the title is being stored.
    const typed = { ...titled, content: "Smug" };
    loreItems.set([typed]);
    const second = updateLore(typed);
    await vi.waitFor(() => expect(answers.length).toBe(1));
    answers[0]();
    expect(await first).toBe(true);
    expect(get(loreItems)[0].content).toBe("Smug");
    // The second write goes to the core only after the first was answered.
    await vi.waitFor(() => expect(answers.length).toBe(2));
    expect(calls.map((c) => c.args.content)).toEqual(["", "Smug"]);
    answers[1]();
    expect(await second).toBe(true);
    expect(get(loreItems)[0]).toEqual(typed);
  });

  it("refuses a move into the entry's own subtree before asking the core", async () => {
    loreItems.set([stored("a"), stored("b", "a")]);
    expect(await updateLore({ ...stored("a"), parent_id: "b" })).toBe(false);
    expect(calls).toEqual([]);
    expect(get(loreItems)[0].parent_id).toBeNull();
  });

  it("keeps the edited copy when an update fails", async () => {
    const edited = { ...stored("c", null, "character"), title: "Edited" };
    loreItems.set([edited]);
    reply = () => {
      throw "busy";
    };
    expect(await updateLore(edited)).toBe(false);
    expect(get(loreItems)[0].title).toBe("Edited");
    expect(console.error).toHaveBeenCalledWith("Failed to update lore item:", "busy");
  });

  it("deletes, clears the selection and loads again", async () => {
    loreItems.set([stored("a"), stored("b")]);
    activeLoreId.set("a");
    reply = (cmd) => (cmd === "get_lore_items" ? [stored("b")] : null);
    expect(await deleteLore("a", "b1")).toBe(true);
    expect(calls.map((c) => c.cmd)).toEqual(["delete_lore_item", "get_lore_items"]);
    expect(calls[0].args).toEqual({ id: "a" });
    expect(get(activeLoreId)).toBeNull();
    expect(get(loreItems).map((i) => i.id)).toEqual(["b"]);
  });

  it("keeps the selection and the list when a delete fails", async () => {
    loreItems.set([stored("a")]);
    activeLoreId.set("a");
    reply = () => {
      throw "no such entry";
    };
    expect(await deleteLore("a", "b1")).toBe(false);
    expect(get(activeLoreId)).toBe("a");
    expect(get(loreItems)).toHaveLength(1);
    expect(console.error).toHaveBeenCalledWith("Failed to delete lore item:", "no such entry");
  });

  it("lets only the newest of two loads land", async () => {
    const pending: ((v: unknown) => void)[] = [];
    reply = () => new Promise((r) => pending.push(r));
    const first = loadLore("old-book");
    const second = loadLore("b1");
    pending[1]([stored("new")]);
    pending[0]([stored("stale")]);
    await Promise.all([first, second]);
    expect(get(loreItems).map((i) => i.id)).toEqual(["new"]);
  });
});

describe("saving after a pause", () => {
  const edit = (id: string, content: string) => {
    loreItems.update((list) => list.map((i) => (i.id === id ? { ...i, content } : i)));
    queueLoreSave(id);
  };
  const upserts = () => calls.filter((c) => c.cmd === "upsert_lore_item").map((c) => c.args.content);

  it("stores the last text once the writer pauses, not each keystroke", async () => {
    vi.useFakeTimers();
    try {
      loreItems.set([stored("a", null, "character")]);
      activeLoreId.set("a");
      calls.length = 0;
      edit("a", "S");
      edit("a", "Sm");
      await vi.advanceTimersByTimeAsync(LORE_SAVE_DELAY_MS - 50);
      expect(upserts()).toEqual([]);
      edit("a", "Smuggler");
      await vi.advanceTimersByTimeAsync(LORE_SAVE_DELAY_MS + 10);
      expect(upserts()).toEqual(["Smuggler"]);
      expect(hasPendingLoreSave("a")).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ["choosing another entry", () => activeLoreId.set("b")],
    ["choosing none", () => activeLoreId.set(null)],
    ["a flush (panel closed, page left)", () => void flushLoreSaves()],
  ])("stores at once on %s", async (_what, leave) => {
    loreItems.set([stored("a", null, "character"), stored("b", null, "place")]);
    activeLoreId.set("a");
    calls.length = 0;
    edit("a", "Harbour rat");
    leave();
    await vi.waitFor(() => expect(upserts()).toEqual(["Harbour rat"]));
  });

  it("never writes back an entry deleted with a save pending", async () => {
    loreItems.set([stored("a", null, "character")]);
    activeLoreId.set("a");
    reply = (cmd) => (cmd === "get_lore_items" ? [] : null);
    calls.length = 0;
    edit("a", "Gone");
    await deleteLore("a", "b1");
    await flushLoreSaves();
    expect(upserts()).toEqual([]);
  });
});
