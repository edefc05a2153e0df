//! The AI assistant of the editor: the chosen provider, the chat history, the challenge
//! issues, and the prompts the panels build. The native side only forwards a system text
//! and a message list to the provider and answers the reply text.
import { get, writable } from "svelte/store";
import { invoke } from "../bridge/channel";
import { getSetting, newUuid, nowIso } from "../bridge/commands";
import { sendUsageEvent } from "../bridge/usage";
import { currentBook } from "./books";
import {
  challengeHighlights,
  contextEnabled,
  editorTextContent,
  editorTitle,
  selectedText,
} from "./editor";
import { apiKeys, type ApiKeys } from "./preferences";

export const AI_MODELS = ["claude", "gemini", "openai", "ollama"] as const;
export type AiModel = (typeof AI_MODELS)[number];
export type AggLevel = "light" | "standard" | "brutal";

export interface ChatMessage {
  /** A UUID, or "thinking" for the placeholder while a request runs. */
  id: string;
  session_id: "local";
  role: "user" | "assistant";
  /** Null for the writer's messages, else the provider id. */
  model: string | null;
  mode: string;
  content: string;
  node_id: null;
  created_at: string;
}

export interface ChallengeIssue {
  id: string;
  type: string;
  quote: string;
  issue: string;
  suggestion: string;
}

/** The provider both panels talk to; kept in memory while the app runs. */
export const activeModel = writable<AiModel>("claude");
/** The chat history while the editor is open. */
export const messages = writable<ChatMessage[]>([]);
export const chatMode = writable("generate");
export const isSending = writable(false);
export const challengeIssues = writable<ChallengeIssue[]>([]);
export const aggLevel = writable<AggLevel>("standard");
export const isAnalyzing = writable(false);

export const THINKING_ID = "thinking";
const HISTORY_LIMIT = 12;
const PILL_LIMIT = 55;
const MAX_ISSUES = 5;

// ---- fixed texts ----

const LANGUAGE_NAMES: Record<string, string> = {
  en: "English",
  tr: "Turkish",
  de: "German",
  fr: "French",
  es: "Spanish",
  pl: "Polish",
  pt: "Portuguese",
  zh: "Chinese",
  ja: "Japanese",
  ar: "Arabic",
};

export const ASSIST_PROMPTS = {
  continue: "Continue writing from where this section ends. Match the established tone and argument direction.",
  rewrite: "Rewrite this section to improve clarity, flow, and argumentative strength.",
  expand: "Expand this argument with more supporting detail, examples, or nuance.",
  simplify: "Simplify the language and remove unnecessary complexity without losing meaning.",
} as const;
export type AssistAction = keyof typeof ASSIST_PROMPTS;

const CHAT_MODE_LINE = "Help the author write and develop the argument. Be constructive.";

const STRICTNESS: Record<AggLevel, string> = {
  light: "Be lenient. Report only the most obvious, clear-cut issues. Limit to 3 issues.",
  standard: "Identify significant logical gaps and repetition. Limit to 5 issues.",
  brutal: "Be ruthless. Challenge every assumption. Catch small details and vague language. 5 issues.",
};

const CHALLENGE_ROLE =
  "You are a critical intellectual opponent. Challenge assumptions. Find weak arguments. Detect contradictions. " +
  "Identify repetition. Do NOT agree. Do NOT soften criticism. Do NOT rewrite unless explicitly asked. " +
  "Return ONLY a JSON array.";

export const FIX_SYSTEM = "You are a precise editor. Rewrite only what is asked. Return only the new passage.";

export const CATEGORY_COLORS: Record<string, string> = {
  weak_claim: "#c8a96e",
  vague_statement: "#c8a96e",
  contradiction: "#c85c5c",
  missing_justification: "#5c8fb8",
  repetition: "#888",
};

export const PROVIDER_COLORS: Record<AiModel, string> = {
  claude: "#d97757",
  gemini: "#4285f4",
  openai: "#10a37f",
  ollama: "#8a8a8a",
};

// ---- prompt building ----

/** The language name of a book language code; unknown codes as they are, none as English. */
export function languageName(code: string | null | undefined): string {
  const c = code || "en";
  return Object.hasOwn(LANGUAGE_NAMES, c) ? LANGUAGE_NAMES[c] : c;
}

export interface ChatContext {
  language: string | null | undefined;
  masterContext: string | null | undefined;
  contextEnabled: boolean;
  title: string;
  text: string;
}

/**
 * The chat's system text. With the context switch off neither the master context nor the
 * open section leaves the machine: the switch promises exactly that.
 */
export function buildChatSystem(ctx: ChatContext): string {
  const name = languageName(ctx.language);
  let languageLine = `This book is written in ${name}. Respond in ${name} unless asked otherwise.`;
  if ((ctx.language || "en") === "ar") languageLine += "\nThis is a right-to-left language.";
  const parts = [languageLine];
  const master = (ctx.masterContext ?? "").trim();
  if (ctx.contextEnabled && master !== "") parts.push(master);
  if (ctx.contextEnabled && ctx.text !== "") parts.push(`CURRENT SECTION: "${ctx.title}"\nContent:\n${ctx.text}`);
  parts.push(CHAT_MODE_LINE);
  return parts.join("\n\n");
}

/** The writer's message with the selected passage in front of it. */
export function withSelection(input: string, selection: string): string {
  return selection === "" ? input : `[Selected]:\n"${selection}"\n\n${input}`;
}

/** The selection pill's text: 55 characters and "..." when longer. */
export function selectionPill(selection: string): string {
  const chars = [...selection];
  return chars.length > PILL_LIMIT ? chars.slice(0, PILL_LIMIT).join("") + "..." : selection;
}

/** The last 12 user and assistant messages, oldest first, without the placeholder. */
export function recentHistory(list: ChatMessage[]): { role: string; content: string }[] {
  return list
    .filter((m) => m.id !== THINKING_ID && (m.role === "user" || m.role === "assistant"))
    .slice(-HISTORY_LIMIT)
    .map((m) => ({ role: m.role, content: m.content }));
}

export function challengeSystem(language: string | null | undefined): string {
  const name = languageName(language);
  return `This book is written in ${name}. Respond in ${name}.\n${CHALLENGE_ROLE}`;
}

/** The analysis request; the master context goes along whatever the chat's context switch says. */
export function buildChallengeUser(text: string, masterContext: string | null | undefined, level: AggLevel): string {
  let out =
    "Analyze this text and return ONLY a valid JSON array of issues. No prose, no markdown fences.\n" +
    STRICTNESS[level] +
    "\n\nCategories: weak_claim, missing_justification, repetition, contradiction, vague_statement" +
    '\n\nFormat:\n[{"type":"weak_claim","quote":"exact sentence from text","issue":"specific problem","suggestion":"what would make it stronger"}]' +
    "\n\nText to analyze:\n" +
    text;
  const master = (masterContext ?? "").trim();
  if (master !== "") out += `\n\nMaster context (book thesis):\n${master}`;
  return out;
}

export function buildFixUser(issue: Pick<ChallengeIssue, "issue" | "suggestion" | "quote">): string {
  return (
    "Rewrite ONLY the following passage to fix this specific issue.\n\n" +
    `Issue: ${issue.issue}\nSuggestion: ${issue.suggestion}\n\n` +
    `Original passage:\n"${issue.quote}"\n\n` +
    "Return only the improved passage, no explanation."
  );
}

const nonEmptyText = (v: unknown): v is string => typeof v === "string" && v !== "";

/**
 * The issues of an analysis reply: the text from its first "[" to its last "]" parsed as
 * JSON, entries with a type, a quote and an issue, at most five. Throws when there is no
 * array or it is not valid JSON.
 */
export function parseChallengeReply(reply: string): Omit<ChallengeIssue, "id">[] {
  const start = reply.indexOf("[");
  const end = reply.lastIndexOf("]");
  if (start < 0 || end < start) throw new Error("No JSON array in response");
  const parsed: unknown = JSON.parse(reply.slice(start, end + 1));
  if (!Array.isArray(parsed)) throw new Error("No JSON array in response");
  const out: Omit<ChallengeIssue, "id">[] = [];
  for (const entry of parsed) {
    if (!entry || typeof entry !== "object") continue;
    const e = entry as Record<string, unknown>;
    if (!nonEmptyText(e.type) || !nonEmptyText(e.quote) || !nonEmptyText(e.issue)) continue;
    out.push({
      type: e.type,
      quote: e.quote,
      issue: e.issue,
      suggestion: typeof e.suggestion === "string" ? e.suggestion : "",
    });
    if (out.length === MAX_ISSUES) break;
  }
  return out;
}

export function categoryColor(type: string): string {
  return Object.hasOwn(CATEGORY_COLORS, type) ? CATEGORY_COLORS[type] : "#888";
}

export function highlightsOf(issues: ChallengeIssue[]): { quote: string; type: string }[] {
  return issues.map((i) => ({ quote: i.quote, type: i.type }));
}

// ---- providers ----

/** The key a provider needs: null for Ollama (none needed), "" when it is missing. */
export function keyFor(model: AiModel, keys: ApiKeys): string | null {
  if (model === "ollama") return null;
  return keys[model] ?? "";
}

/**
 * Whether the writer can use the assistant at all: a cloud key, or a local model server
 * with a model chosen (it needs no key).
 */
export function isProviderConfigured(keys: ApiKeys, ollamaModel: string | null | undefined): boolean {
  return keys.claude !== "" || keys.gemini !== "" || keys.openai !== "" || (ollamaModel ?? "") !== "";
}

/** Reads the local server's model setting and answers `isProviderConfigured`. */
export async function loadProviderConfigured(): Promise<boolean> {
  let ollamaModel: string | null = null;
  try {
    ollamaModel = await getSetting("ollama_model");
  } catch {
    ollamaModel = null;
  }
  return isProviderConfigured(get(apiKeys), ollamaModel);
}

/**
 * When the chosen cloud provider has no key but the local server is set up and no cloud key
 * exists, the panels start on the local server instead of a provider that cannot answer.
 */
export async function preferUsableProvider(): Promise<void> {
  const keys = get(apiKeys);
  const current = get(activeModel);
  if (current === "ollama" || keyFor(current, keys) !== "") return;
  if (keys.claude !== "" || keys.gemini !== "" || keys.openai !== "") return;
  try {
    const model = await getSetting("ollama_model");
    if ((model ?? "") !== "") activeModel.set("ollama");
  } catch {
    // The chosen provider stays; sending explains the missing key.
  }
}

type Turn = { role: string; content: string };

/** One chat turn to the chosen provider; resolves to the reply, rejects with the error text. */
export function callProvider(model: AiModel, apiKey: string, system: string, turns: Turn[]): Promise<string> {
  switch (model) {
    case "claude":
      return invoke<string>("chat_claude", { apiKey, system, messages: turns });
    case "gemini":
      return invoke<string>("chat_gemini", { apiKey, system, messages: turns });
    case "ollama":
      return invoke<string>("chat_ollama", { system, messages: turns });
    default:
      return invoke<string>("chat_openai", { apiKey, system, messages: turns });
  }
}

export const errorText = (e: unknown): string =>
  typeof e === "string" ? e : e instanceof Error ? e.message : String(e);

function chatContext(): ChatContext {
  const book = get(currentBook);
  return {
    language: book?.language,
    masterContext: book?.master_context,
    contextEnabled: get(contextEnabled),
    title: get(editorTitle),
    text: get(editorTextContent),
  };
}

// ---- chat ----

export type SendOutcome =
  | { kind: "skipped" }
  | { kind: "no-key"; model: AiModel }
  | { kind: "sent" }
  | { kind: "failed"; error: string };

/** Sends the writer's input as the next chat turn. The caller empties its input on "sent" and "failed". */
export async function sendChatMessage(input: string): Promise<SendOutcome> {
  if (get(isSending) || input.trim() === "") return { kind: "skipped" };
  const model = get(activeModel);
  const key = keyFor(model, get(apiKeys));
  if (key === "") return { kind: "no-key", model };

  const content = withSelection(input.trim(), get(selectedText));
  const mode = get(chatMode);
  const userMessage: ChatMessage = {
    id: newUuid(),
    session_id: "local",
    role: "user",
    model: null,
    mode,
    content,
    node_id: null,
    created_at: nowIso(),
  };
  messages.update((list) => [...list, userMessage]);
  const turns = recentHistory(get(messages));
  isSending.set(true);
  messages.update((list) => [...list, { ...userMessage, id: THINKING_ID, role: "assistant", model, content: "..." }]);
  try {
    const reply = await callProvider(model, key ?? "", buildChatSystem(chatContext()), turns);
    const answer: ChatMessage = {
      id: newUuid(),
      session_id: "local",
      role: "assistant",
      model,
      mode,
      content: reply,
      node_id: null,
      created_at: nowIso(),
    };
    messages.update((list) => list.map((m) => (m.id === THINKING_ID ? answer : m)));
    void sendUsageEvent("ai_request", { model, mode });
    return { kind: "sent" };
  } catch (e) {
    messages.update((list) => list.filter((m) => m.id !== THINKING_ID));
    return { kind: "failed", error: errorText(e) };
  } finally {
    isSending.set(false);
  }
}

// ---- challenge ----

/** The id of the one entry a failed analysis leaves in the list: its issue is the error text. */
export const ANALYSIS_FAILED_ID = "err";

/** "done" with `ok` false when the analysis failed (its error is the one entry of the list). */
export type AnalysisOutcome = { kind: "skipped" } | { kind: "no-key"; model: AiModel } | { kind: "done"; ok: boolean };

/** Runs the challenge analysis of the open section. `onStart` clears the panel's per-issue state. */
export async function runChallengeAnalysis(onStart: () => void = () => {}): Promise<AnalysisOutcome> {
  if (get(isAnalyzing)) return { kind: "skipped" };
  const model = get(activeModel);
  const key = keyFor(model, get(apiKeys));
  if (key === "") return { kind: "no-key", model };
  const text = get(editorTextContent).trim();
  if (text === "") return { kind: "skipped" };

  isAnalyzing.set(true);
  onStart();
  const book = get(currentBook);
  let ok = false;
  try {
    const reply = await callProvider(model, key ?? "", challengeSystem(book?.language), [
      { role: "user", content: buildChallengeUser(text, book?.master_context, get(aggLevel)) },
    ]);
    const issues = parseChallengeReply(reply).map((i) => ({ ...i, id: newUuid() }));
    challengeIssues.set(issues);
    challengeHighlights.set(highlightsOf(issues));
    ok = true;
  } catch (e) {
    challengeIssues.set([
      { id: ANALYSIS_FAILED_ID, type: "weak_claim", quote: "", issue: `Analysis failed: ${errorText(e)}`, suggestion: "" },
    ]);
  } finally {
    isAnalyzing.set(false);
  }
  return { kind: "done", ok };
}

/** Removes one issue and redraws the highlights of those left. */
export function removeIssue(id: string): void {
  challengeIssues.update((list) => list.filter((i) => i.id !== id));
  challengeHighlights.set(highlightsOf(get(challengeIssues)));
}

/** Asks for a rewrite of one issue's passage; null when the provider has no key. */
export async function fixIssue(issue: ChallengeIssue): Promise<string | null> {
  const model = get(activeModel);
  const key = keyFor(model, get(apiKeys));
  if (key === "") return null;
  try {
    const reply = await callProvider(model, key ?? "", FIX_SYSTEM, [{ role: "user", content: buildFixUser(issue) }]);
    return reply.trim();
  } catch (e) {
    return `Error: ${errorText(e)}`;
  }
}

// ---- nudge ----

export const NUDGE_WORDS = 300;
export const NUDGE_DELAY_MS = 5000;

/**
 * Counts the words written while the challenge panel is shown and pulses "Analyze" five
 * seconds after 300 new words. `setNudge` switches the pulse.
 */
export function createNudge(setNudge: (on: boolean) => void) {
  let counter = 0;
  let lastSeen = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    onWordCount(count: number) {
      if (count > lastSeen) counter += count - lastSeen;
      lastSeen = count;
      setNudge(false);
      cancel();
      if (counter >= NUDGE_WORDS) timer = setTimeout(() => setNudge(true), NUDGE_DELAY_MS);
    },
    stop() {
      setNudge(false);
      cancel();
    },
    reset() {
      counter = 0;
    },
    dispose: cancel,
  };
}
