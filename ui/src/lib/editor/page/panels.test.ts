import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";
import { installFakeChannel, installMemoryStorage, type FakeChannel } from "../../testing/fakes";
import { sidebarHidden } from "../../stores/books";
import { contextEnabled, exportChapterId, writingMode } from "../../stores/editor";
import { aiEnabled, apiKeys, focusMode } from "../../stores/preferences";
import { MODE_KEY, PagePanels, resizedWidth, TIP_DELAY_MS, TIP_SHOWN_MS } from "./panels";

const NO_KEYS = { claude: "", gemini: "", openai: "" };
const flush = () => new Promise((r) => setTimeout(r, 0));

describe("the page's panels", () => {
  let fake: FakeChannel;
  let settings: Record<string, string | null>;
  let panels: PagePanels;
  const saved = () => fake.calls.filter((c) => c.name === "save_setting").map((c) => c.args);

  beforeEach(() => {
    installMemoryStorage();
    settings = {};
    fake = installFakeChannel({
      get_setting: (a) => settings[(a as { key: string }).key] ?? null,
      save_setting: null,
    });
    aiEnabled.set(true);
    apiKeys.set({ ...NO_KEYS, claude: "key" });
    writingMode.set("assist");
    contextEnabled.set(true);
    sidebarHidden.set(false);
    focusMode.set(false);
    exportChapterId.set(null);
    panels = new PagePanels();
  });

  afterEach(() => {
    panels.destroy();
    vi.useRealTimers();
  });

  it.each([
    // stored mode, AI on, keys, local model → the mode shown
    ["challenge", true, { claude: "key" }, null, "challenge"],
    ["assist", false, { claude: "key" }, null, "writing"],
    ["assist", true, {}, null, "writing"],
    // A chosen local model makes the assistant usable without a key.
    ["assist", true, {}, "llama3", "assist"],
    ["writing", true, { openai: "key" }, null, "writing"],
  ] as const)("mode %s with AI %s, keys %j and model %s shows %s", async (stored, on, keys, model, shown) => {
    localStorage.setItem(MODE_KEY, stored);
    aiEnabled.set(on);
    apiKeys.set({ ...NO_KEYS, ...keys });
    settings.ollama_model = model;
    panels.restore();
    await flush();
    expect(get(panels.mode)).toBe(shown);
  });

  it.each([
    // right tab chosen, mode, AI usable → the tab shown
    ["chat", "assist", true, "chat"],
    ["chat", "challenge", true, "chat"],
    ["chat", "writing", true, "preview"],
    ["chat", "assist", false, "preview"],
    ["lorebook", "writing", false, "lorebook"],
  ] as const)("tab %s in mode %s (AI %s) shows %s", (tab, mode, ai, shown) => {
    writingMode.set(mode);
    apiKeys.set(ai ? { ...NO_KEYS, gemini: "key" } : NO_KEYS);
    panels.rightTab.set(tab);
    expect(get(panels.shownRightTab)).toBe(shown);
  });

  it("restores the two tabs and the context flag, only from the values they may take", async () => {
    settings = { right_panel_tab: "outline", sidebar_tab: "front_matter", ai_context_enabled: "false" };
    panels.restore();
    await flush();
    expect([get(panels.rightTab), get(panels.sidebarTab), get(contextEnabled)]).toEqual(["outline", "front_matter", false]);

    const other = new PagePanels();
    settings = { right_panel_tab: "chat", sidebar_tab: "trash", ai_context_enabled: "" };
    contextEnabled.set(true);
    other.restore();
    await flush();
    expect([get(other.rightTab), get(other.sidebarTab), get(contextEnabled)]).toEqual(["preview", "manuscript", true]);
    other.destroy();
  });

  it("stores every tab, mode and context choice at once", () => {
    panels.setSidebarTab("front_matter");
    panels.setRightTab("chat");
    panels.toggleContext();
    expect(saved()).toEqual([
      { key: "sidebar_tab", value: "front_matter" },
      { key: "right_panel_tab", value: "chat" },
      { key: "ai_context_enabled", value: "false" },
    ]);
    // Back to writing leaves the chat tab for the preview.
    panels.setMode("writing");
    expect(localStorage.getItem(MODE_KEY)).toBe("writing");
    expect(get(panels.rightTab)).toBe("preview");
    expect(saved().at(-1)).toEqual({ key: "right_panel_tab", value: "preview" });
  });

  it("refuses the AI modes while AI is not usable", () => {
    apiKeys.set(NO_KEYS);
    writingMode.set("writing");
    panels.setMode("challenge");
    expect(get(writingMode)).toBe("writing");
    expect(localStorage.getItem(MODE_KEY)).toBeNull();
  });

  it.each([
    // window width, peek, sidebar hidden, focus → left shown, right shown
    [1400, null, false, false, true, true],
    [1000, null, false, false, true, false],
    [1000, "right", false, false, true, true],
    [700, null, false, false, false, false],
    [700, "left", false, false, true, false],
    [1400, null, true, false, false, true],
    [1400, null, false, true, false, true],
  ] as const)("at %d px with peek %s (hidden %s, focus %s) left %s, right %s", (width, peek, hidden, focus, left, right) => {
    panels.windowWidth.set(width);
    panels.peek.set(peek);
    sidebarHidden.set(hidden);
    focusMode.set(focus);
    expect([get(panels.leftShown), get(panels.rightShown)]).toEqual([left, right]);
  });

  it("a click outside closes the backup menu and the peek, one inside keeps them", () => {
    const inside = (selector: string) => ({ closest: (s: string) => (s === selector ? {} : null) });
    panels.backupMenu.set(true);
    panels.togglePeek("left");
    panels.clicked(inside(".backup-area"));
    expect([get(panels.backupMenu), get(panels.peek)]).toEqual([true, null]);
    panels.togglePeek("right");
    panels.clicked(inside(".sidebar-left, .sidebar-right, .fold-toggle"));
    expect([get(panels.backupMenu), get(panels.peek)]).toEqual([false, "right"]);
    panels.togglePeek("right");
    expect(get(panels.peek)).toBeNull();
  });

  it("opens the export dialog for a chapter the tree exports, and closing forgets the chapter", () => {
    exportChapterId.set("ch-1");
    expect(get(panels.exportOpen)).toBe(true);
    panels.closeExport();
    expect([get(panels.exportOpen), get(exportChapterId)]).toEqual([false, null]);
  });

  it("shows the tip once, hides it after its time and remembers that", async () => {
    vi.useFakeTimers();
    panels.offerTip();
    await vi.advanceTimersByTimeAsync(TIP_DELAY_MS - 1);
    expect(get(panels.tipShown)).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(get(panels.tipShown)).toBe(true);
    await vi.advanceTimersByTimeAsync(TIP_SHOWN_MS);
    expect(get(panels.tipShown)).toBe(false);
    expect(saved()).toEqual([{ key: "onboarding_editor_tip_shown", value: "true" }]);
    // Hidden already: a key press stores nothing more.
    panels.hideTip();
    expect(saved()).toHaveLength(1);
  });

  it("offers no tip to a writer who dismissed it", async () => {
    vi.useFakeTimers();
    settings.onboarding_editor_tip_shown = "true";
    panels.offerTip();
    await vi.advanceTimersByTimeAsync(TIP_DELAY_MS * 2);
    expect(get(panels.tipShown)).toBe(false);
  });
});

describe("a side panel's width", () => {
  it.each([
    ["left", 268, 50, 318],
    ["left", 268, -100, 200],
    ["left", 380, 100, 400],
    ["right", 360, -100, 460],
    ["right", 360, 200, 280],
    ["right", 500, -300, 600],
  ] as const)("%s from %d dragged %d is %d", (side, start, dx, width) => {
    expect(resizedWidth(side, start, dx)).toBe(width);
  });
});
