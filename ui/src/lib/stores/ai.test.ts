import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";
import { installFakeChannel, type FakeChannel } from "../testing/fakes";
import {
  activeModel,
  aggLevel,
  buildChallengeUser,
  buildChatSystem,
  buildFixUser,
  categoryColor,
  challengeIssues,
  challengeSystem,
  createNudge,
  fixIssue,
  isAnalyzing,
  isProviderConfigured,
  isSending,
  languageName,
  messages,
  parseChallengeReply,
  preferUsableProvider,
  recentHistory,
  removeIssue,
  runChallengeAnalysis,
  selectionPill,
  sendChatMessage,
  withSelection,
  type ChatMessage,
} from "./ai";
import { currentBook, type Book } from "./books";
import { challengeHighlights, contextEnabled, editorTextContent, editorTitle, selectedText } from "./editor";
import { apiKeys } from "./preferences";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const MODE_LINE = "Help the author write and develop the argument. Be constructive.";

function book(extra: Partial<Book> = {}): Book {
  return {
    id: "b1",
    title: "Book",
    author: "",
    created_at: "2026-01-01T00:00:00.000Z",
    updated_at: "2026-01-01T00:00:00.000Z",
    word_goal: 0,
    daily_word_goal: 0,
    cover_color: "#c8a96e",
    master_context: "",
    settings_json: null,
    cover_front_path: null,
    cover_back_path: null,
    blurb: null,
    author_bio: null,
    spine_color: null,
    language: null,
    book_type: "novel",
    is_locked: false,
    ...extra,
  };
}

function msg(i: number, role: "user" | "assistant" = i % 2 ? "assistant" : "user"): ChatMessage {
  return {
    id: `m${i}`,
    session_id: "local",
    role,
    model: null,
    mode: "generate",
    content: `c${i}`,
    node_id: null,
    created_at: "2026-01-01T00:00:00.000Z",
  };
}

function reset() {
  activeModel.set("claude");
  messages.set([]);
  isSending.set(false);
  isAnalyzing.set(false);
  challengeIssues.set([]);
  challengeHighlights.set([]);
  aggLevel.set("standard");
  apiKeys.set({ claude: "sk-claude", gemini: "", openai: "" });
  currentBook.set(book({ master_context: "  The thesis.  " }));
  editorTitle.set("Chapter One");
  editorTextContent.set("Section text.");
  selectedText.set("");
  contextEnabled.set(true);
}

describe("chat system text", () => {
  it.each([
    [null, "English"],
    ["en", "English"],
    ["de", "German"],
    ["pt", "Portuguese"],
    ["ja", "Japanese"],
    ["xx", "xx"],
  ])("names the language of %s as %s", (code, name) => {
    expect(languageName(code)).toBe(name);
  });

  it("joins the language line, the context, the section and the mode line", () => {
    const system = buildChatSystem({
      language: "fr",
      masterContext: "  Thesis.\n",
      contextEnabled: true,
      title: "One",
      text: "Body",
    });
    expect(system).toBe(
      "This book is written in French. Respond in French unless asked otherwise.\n\nThesis.\n\n" +
        'CURRENT SECTION: "One"\nContent:\nBody\n\n' +
        MODE_LINE,
    );
  });

  it("adds the right-to-left line for Arabic", () => {
    const system = buildChatSystem({ language: "ar", masterContext: "", contextEnabled: true, title: "", text: "" });
    expect(system).toBe(
      "This book is written in Arabic. Respond in Arabic unless asked otherwise.\nThis is a right-to-left language.\n\n" +
        MODE_LINE,
    );
  });

  it("sends neither the master context nor the section when the context switch is off", () => {
    const system = buildChatSystem({
      language: "en",
      masterContext: "Secret thesis",
      contextEnabled: false,
      title: "T",
      text: "Private section",
    });
    expect(system).not.toContain("Secret thesis");
    expect(system).not.toContain("Private section");
    expect(system).toBe(`This book is written in English. Respond in English unless asked otherwise.\n\n${MODE_LINE}`);
  });

  it("leaves out a blank master context and an empty section", () => {
    const system = buildChatSystem({ language: null, masterContext: "   ", contextEnabled: true, title: "T", text: "" });
    expect(system.split("\n\n")).toHaveLength(2);
  });
});

describe("chat message parts", () => {
  it("puts the selection in front of the input", () => {
    expect(withSelection("Why?", "")).toBe("Why?");
    expect(withSelection("Why?", "a passage")).toBe('[Selected]:\n"a passage"\n\nWhy?');
  });

  it("cuts the pill at 55 characters", () => {
    const long = "x".repeat(80);
    expect(selectionPill(long)).toBe("x".repeat(55) + "...");
    expect(selectionPill("x".repeat(55))).toBe("x".repeat(55));
    expect(selectionPill("é".repeat(60))).toBe("é".repeat(55) + "...");
  });

  it("keeps the last twelve user and assistant messages without the placeholder", () => {
    const list = [...Array.from({ length: 14 }, (_, i) => msg(i)), { ...msg(99, "assistant"), id: "thinking" }];
    const history = recentHistory(list);
    expect(history).toHaveLength(12);
    expect(history[0]).toEqual({ role: "user", content: "c2" });
    expect(history[11]).toEqual({ role: "assistant", content: "c13" });
  });
});

describe("sending a chat message", () => {
  let fake: FakeChannel;
  beforeEach(() => {
    reset();
    fake = installFakeChannel({ get_analytics_enabled: false, get_setting: null });
  });

  it("sends the composed turn to the chosen provider and shows the reply", async () => {
    fake.answers.set("chat_claude", "The answer");
    messages.set([msg(0), msg(1)]);
    selectedText.set("chosen words");
    const outcome = await sendChatMessage("  Help me  ");
    expect(outcome).toEqual({ kind: "sent" });
    const call = fake.calls.find((c) => c.name === "chat_claude");
    expect(call?.args).toEqual({
      apiKey: "sk-claude",
      system:
        "This book is written in English. Respond in English unless asked otherwise.\n\nThe thesis.\n\n" +
        'CURRENT SECTION: "Chapter One"\nContent:\nSection text.\n\n' +
        MODE_LINE,
      messages: [
        { role: "user", content: "c0" },
        { role: "assistant", content: "c1" },
        { role: "user", content: '[Selected]:\n"chosen words"\n\nHelp me' },
      ],
    });
    const list = get(messages);
    expect(list).toHaveLength(4);
    expect(list[3]).toMatchObject({ role: "assistant", model: "claude", mode: "generate", content: "The answer" });
    expect(list[3].id).toMatch(UUID);
    expect(list[2]).toMatchObject({ role: "user", model: null, session_id: "local", node_id: null });
    expect(get(isSending)).toBe(false);
  });

  it("shows the placeholder while the request runs", async () => {
    let release: (v: string) => void = () => {};
    fake.answers.set("chat_claude", () => new Promise<string>((r) => (release = r)));
    const pending = sendChatMessage("Hi");
    expect(get(isSending)).toBe(true);
    expect(get(messages).map((m) => [m.id === "thinking", m.content])).toEqual([
      [false, "Hi"],
      [true, "..."],
    ]);
    expect(await sendChatMessage("again")).toEqual({ kind: "skipped" });
    release("done");
    await pending;
    expect(get(messages).some((m) => m.id === "thinking")).toBe(false);
  });

  it("removes the placeholder and answers the provider's error text", async () => {
    fake.answers.set("chat_claude", new Error("Invalid API key"));
    expect(await sendChatMessage("Hi")).toEqual({ kind: "failed", error: "Invalid API key" });
    expect(get(messages).map((m) => m.content)).toEqual(["Hi"]);
    expect(get(isSending)).toBe(false);
  });

  it("asks for a key before calling a cloud provider without one", async () => {
    activeModel.set("gemini");
    expect(await sendChatMessage("Hi")).toEqual({ kind: "no-key", model: "gemini" });
    expect(fake.namesCalled("invoke")).toEqual([]);
    expect(get(messages)).toEqual([]);
  });

  it("needs no key for the local server", async () => {
    apiKeys.set({ claude: "", gemini: "", openai: "" });
    activeModel.set("ollama");
    fake.answers.set("chat_ollama", "local reply");
    expect(await sendChatMessage("Hi")).toEqual({ kind: "sent" });
    const call = fake.calls.find((c) => c.name === "chat_ollama");
    expect(call?.args).not.toHaveProperty("apiKey");
  });

  it("keeps the section and the master context home when the switch is off", async () => {
    contextEnabled.set(false);
    fake.answers.set("chat_claude", "ok");
    await sendChatMessage("Hi");
    const args = fake.calls.find((c) => c.name === "chat_claude")?.args as { system: string };
    expect(args.system).not.toContain("Section text.");
    expect(args.system).not.toContain("The thesis.");
  });

  it("sends openai's command for the openai provider", async () => {
    apiKeys.set({ claude: "", gemini: "", openai: "sk-oa" });
    activeModel.set("openai");
    fake.answers.set("chat_openai", "ok");
    await sendChatMessage("Hi");
    expect(fake.calls.find((c) => c.name === "chat_openai")?.args).toMatchObject({ apiKey: "sk-oa" });
  });

  it("does nothing for blank input", async () => {
    expect(await sendChatMessage("   ")).toEqual({ kind: "skipped" });
    expect(fake.calls).toEqual([]);
  });
});

describe("providers", () => {
  it("counts the local server as configured", () => {
    expect(isProviderConfigured({ claude: "", gemini: "", openai: "" }, "llama3")).toBe(true);
    expect(isProviderConfigured({ claude: "", gemini: "", openai: "" }, "")).toBe(false);
    expect(isProviderConfigured({ claude: "", gemini: "", openai: "" }, null)).toBe(false);
    expect(isProviderConfigured({ claude: "", gemini: "k", openai: "" }, null)).toBe(true);
  });

  it("starts on the local server when it is the only provider set up", async () => {
    reset();
    apiKeys.set({ claude: "", gemini: "", openai: "" });
    installFakeChannel({ get_setting: (a) => (a?.key === "ollama_model" ? "llama3" : null) });
    await preferUsableProvider();
    expect(get(activeModel)).toBe("ollama");

    activeModel.set("claude");
    apiKeys.set({ claude: "", gemini: "g", openai: "" });
    await preferUsableProvider();
    expect(get(activeModel)).toBe("claude");
  });
});

describe("challenge analysis", () => {
  let fake: FakeChannel;
  beforeEach(() => {
    reset();
    fake = installFakeChannel({});
  });

  it("builds the analysis request with the master context whatever the switch says", () => {
    const text = buildChallengeUser("The text.", " Thesis ", "light");
    expect(text).toBe(
      "Analyze this text and return ONLY a valid JSON array of issues. No prose, no markdown fences.\n" +
        "Be lenient. Report only the most obvious, clear-cut issues. Limit to 3 issues.\n\n" +
        "Categories: weak_claim, missing_justification, repetition, contradiction, vague_statement\n\n" +
        'Format:\n[{"type":"weak_claim","quote":"exact sentence from text","issue":"specific problem","suggestion":"what would make it stronger"}]\n\n' +
        "Text to analyze:\nThe text.\n\nMaster context (book thesis):\nThesis",
    );
    expect(buildChallengeUser("T", "  ", "brutal")).toMatch(/5 issues\.\n[\s\S]*Text to analyze:\nT$/);
    expect(challengeSystem("ar")).toMatch(/^This book is written in Arabic\. Respond in Arabic\.\nYou are a critical/);
  });

  it("parses from the first [ to the last ], keeps complete entries, at most five", () => {
    const entries = Array.from({ length: 7 }, (_, i) => ({ type: "repetition", quote: `q${i}`, issue: `i${i}`, suggestion: "s" }));
    const reply = `Here you go: ${JSON.stringify([{ type: "weak_claim", issue: "no quote" }, ...entries])} hope it helps [sic]`;
    expect(() => parseChallengeReply(reply)).toThrow();
    const clean = `Sure!\n${JSON.stringify([{ type: "weak_claim", issue: "no quote" }, ...entries])}\nDone.`;
    const issues = parseChallengeReply(clean);
    expect(issues).toHaveLength(5);
    expect(issues[0]).toEqual({ type: "repetition", quote: "q0", issue: "i0", suggestion: "s" });
    expect(() => parseChallengeReply("no array here")).toThrow("No JSON array in response");
    expect(() => parseChallengeReply("[not json]")).toThrow();
  });

  it("stores the issues and their highlights, and clears highlights as issues go", async () => {
    contextEnabled.set(false);
    fake.answers.set(
      "chat_claude",
      JSON.stringify([
        { type: "weak_claim", quote: "A", issue: "x", suggestion: "y" },
        { type: "contradiction", quote: "B", issue: "z" },
      ]),
    );
    const onStart = vi.fn();
    expect(await runChallengeAnalysis(onStart)).toEqual({ kind: "done", ok: true });
    expect(onStart).toHaveBeenCalledOnce();
    const args = fake.calls[0].args as { system: string; messages: { role: string; content: string }[] };
    expect(args.messages).toHaveLength(1);
    expect(args.messages[0].content).toContain("Text to analyze:\nSection text.");
    expect(args.messages[0].content).toContain("Master context (book thesis):\nThe thesis.");
    const issues = get(challengeIssues);
    expect(issues.map((i) => i.quote)).toEqual(["A", "B"]);
    expect(issues[1].suggestion).toBe("");
    expect(issues[0].id).toMatch(UUID);
    expect(get(challengeHighlights)).toEqual([
      { quote: "A", type: "weak_claim" },
      { quote: "B", type: "contradiction" },
    ]);
    removeIssue(issues[0].id);
    expect(get(challengeHighlights)).toEqual([{ quote: "B", type: "contradiction" }]);
    expect(get(isAnalyzing)).toBe(false);
  });

  it("shows a failure as the one issue", async () => {
    fake.answers.set("chat_claude", "I refuse.");
    expect(await runChallengeAnalysis()).toEqual({ kind: "done", ok: false });
    expect(get(challengeIssues)).toEqual([
      { id: "err", type: "weak_claim", quote: "", issue: "Analysis failed: No JSON array in response", suggestion: "" },
    ]);
    fake.answers.set("chat_claude", new Error("Model not found"));
    await runChallengeAnalysis();
    expect(get(challengeIssues)[0].issue).toBe("Analysis failed: Model not found");
  });

  it("does nothing on an empty section and asks for a missing key", async () => {
    editorTextContent.set("   ");
    expect(await runChallengeAnalysis()).toEqual({ kind: "skipped" });
    editorTextContent.set("text");
    activeModel.set("openai");
    expect(await runChallengeAnalysis()).toEqual({ kind: "no-key", model: "openai" });
    expect(fake.calls).toEqual([]);
  });

  it("asks for a fix of one passage", async () => {
    const issue = { id: "i", type: "weak_claim", quote: "Q", issue: "I", suggestion: "S" };
    expect(buildFixUser(issue)).toBe(
      'Rewrite ONLY the following passage to fix this specific issue.\n\nIssue: I\nSuggestion: S\n\nOriginal passage:\n"Q"\n\nReturn only the improved passage, no explanation.',
    );
    fake.answers.set("chat_claude", "  Better.  ");
    expect(await fixIssue(issue)).toBe("Better.");
    expect(fake.calls[0].args).toMatchObject({ system: "You are a precise editor. Rewrite only what is asked. Return only the new passage." });
    fake.answers.set("chat_claude", new Error("Invalid API key"));
    expect(await fixIssue(issue)).toBe("Error: Invalid API key");
    activeModel.set("gemini");
    expect(await fixIssue(issue)).toBeNull();
  });

  it("colours the categories", () => {
    expect(categoryColor("contradiction")).toBe("#c85c5c");
    expect(categoryColor("missing_justification")).toBe("#5c8fb8");
    expect(categoryColor("vague_statement")).toBe("#c8a96e");
    expect(categoryColor("other")).toBe("#888");
  });
});

describe("nudge", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("pulses five seconds after 300 new words", () => {
    const states: boolean[] = [];
    const nudge = createNudge((on) => states.push(on));
    nudge.onWordCount(400);
    vi.advanceTimersByTime(4999);
    expect(states.at(-1)).toBe(false);
    vi.advanceTimersByTime(1);
    expect(states.at(-1)).toBe(true);
  });

  it("counts only rises and restarts after a reset", () => {
    const states: boolean[] = [];
    const nudge = createNudge((on) => states.push(on));
    nudge.onWordCount(100);
    nudge.onWordCount(50);
    nudge.onWordCount(200);
    vi.advanceTimersByTime(10000);
    expect(states.at(-1)).toBe(false);
    nudge.onWordCount(300);
    vi.advanceTimersByTime(5000);
    expect(states.at(-1)).toBe(true);
    nudge.reset();
    nudge.onWordCount(301);
    vi.advanceTimersByTime(10000);
    expect(states.at(-1)).toBe(false);
  });
});
