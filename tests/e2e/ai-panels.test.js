// The AI chat and challenge panels of the editor, and the AI tab of the settings page,
// through the real core against fake provider servers on 127.0.0.1: what each provider
// receives, what the writer sees, and that no key ever shows.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { control, ipc, keepScreenshot, withApp } from "./support/harness.js";
import { closedPortUrl, startFakeProviders } from "./support/fake-ai.js";
import { openSettingsTab, untilSetting } from "./support/settings.js";

const now = () => new Date().toISOString();
const para = (text) => ({ type: "paragraph", attrs: { lineHeight: null, textAlign: null, indent: null }, content: [{ type: "text", text }] });
const doc = (...paragraphs) => JSON.stringify({ type: "doc", content: paragraphs.map(para) });

const TEST_MESSAGE = 'Say "Connection successful" in one sentence.';
const CONNECTION_FAILED = "Connection failed — check your internet connection";
const CHAT_MODE_LINE = "Help the author write and develop the argument. Be constructive.";
const englishLine = "This book is written in English. Respond in English unless asked otherwise.";

const OPENING = ["The river was older than the town.", "Everyone agreed that the bridge would never fall."];
const MASTER = "  A book about trust between neighbours.  ";

/** Fake servers for the four protocols, a harness pointed at them and a browser. */
async function withProviders(options, body) {
  const fakes = await startFakeProviders(options.providers ?? {});
  try {
    const env = { ...fakes.env, OLVANE_TEST_AI_CHAT_SECONDS: "2" };
    return await withApp({ env }, async (app) => {
      const pageCalls = [];
      app.page.on("request", (r) => {
        const m = /\/ipc\/((?:chat|test|list)_[a-z_]+)$/.exec(r.url());
        if (m) pageCalls.push({ command: m[1], args: JSON.parse(r.postData() || "null") });
      });
      return await body({ ...app, fakes, pageCalls });
    });
  } finally {
    await fakes.stop();
  }
}

/** A book with one chapter and the given sections ({id, title, content}). */
async function makeBook(url, { id = "b1", title = "River Town", language = null, master = null, sections = [] } = {}) {
  await ipc(url, "save_setting", { key: "setup_complete", value: "true" });
  await ipc(url, "create_book", { id, title, author: "A", now: now(), coverColor: "#c8a96e", wordGoal: null, dailyWordGoal: null });
  if (language) await ipc(url, "save_book_settings", { id, title: null, author: null, wordGoal: null, dailyWordGoal: null, settingsJson: null, language });
  if (master !== null) await ipc(url, "update_master_context", { id, context: master });
  await ipc(url, "add_node", { id: `${id}-c`, nodeType: "chapter", title: "Chapter One", parentId: null, position: 0, bookId: id, now: now(), subtype: null });
  let i = 0;
  for (const s of sections) {
    await ipc(url, "add_node", { id: s.id, nodeType: "section", title: s.title ?? s.id, parentId: `${id}-c`, position: i++, bookId: id, now: now(), subtype: null });
    if (s.content !== undefined) await ipc(url, "save_content", { nodeId: s.id, content: s.content, wordCount: 1, now: now(), today: now().slice(0, 10) });
  }
  return id;
}

const bookWithOpening = (url, extra = {}) =>
  makeBook(url, {
    master: MASTER,
    sections: [
      { id: "s1", title: "Opening", content: doc(...OPENING) },
      { id: "s2", title: "Second", content: doc("A quiet morning by the water.") },
    ],
    ...extra,
  });

/** Stores a key in the credential store the way the settings page does. */
async function setKey(url, provider, key) {
  const res = await control(url, "/op/secret.set", { key: `oi_key_${provider}`, value: key });
  assert.equal((await res.json()).ok, true);
}

/** Waits until the credential store holds `key` for `provider`. */
async function untilStoredKey(url, provider, key) {
  let seen;
  for (let i = 0; i < 100; i++) {
    seen = (await (await control(url, "/op/secret.get", { key: `oi_key_${provider}` })).json()).value;
    if (seen === key) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`the credential store never held the ${provider} key`);
}

const enableAi = (url) => ipc(url, "save_setting", { key: "ai_enabled", value: "1" });

/** Opens the editor on a section and the AI tab in the given writing mode. */
async function openPanel(page, url, bookId, section, mode) {
  await page.goto(`${url}/editor/${bookId}`);
  await page.waitForSelector(".editor-frame");
  await page.click(`.node-outer[data-node-id="${section}"] > .node-row`);
  await page.waitForSelector(`.rich-editor[data-node-id="${section}"] .ProseMirror[contenteditable="true"]`);
  await page.click(`.mode-switch button:text-is("${mode === "challenge" ? "Challenge" : "Assist"}")`);
  await page.click(".right-tabs .tab:first-child");
  await page.waitForSelector(mode === "challenge" ? "section.challenge" : "section.chat");
}

async function choose(page, provider) {
  await page.click(`.providers [data-provider="${provider}"]`);
  await page.waitForSelector(`.providers [data-provider="${provider}"][aria-pressed="true"]`);
}

/** Sends one chat message and waits until the request has ended. */
async function send(page, text) {
  await page.fill(".chat textarea", text);
  await page.click(".chat .send");
  await page.waitForFunction(() => {
    const chat = document.querySelector(".chat");
    return chat && !chat.querySelector(".message.thinking") && !chat.querySelector(".send").disabled;
  });
}

const chatMessages = (page) =>
  page.$$eval(".chat .message", (list) => list.map((m) => ({ role: m.querySelector(".role").textContent, content: m.querySelector(".content").textContent })));
const errorLine = async (page) => ((await page.$(".chat .error")) ? await page.textContent(".chat .error span") : null);

function filesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = path.join(dir, name);
    const s = statSync(p, { throwIfNoEntry: false });
    if (!s) continue;
    if (s.isDirectory()) out.push(...filesUnder(p));
    else out.push(p);
  }
  return out;
}

/** The key shows nowhere: not in the page, its storage, the core's output or the data folder. */
async function assertKeyNowhere(page, harness, ...secrets) {
  const html = await page.content();
  const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
  for (const secret of secrets) {
    assert.ok(!html.includes(secret), `the page shows ${secret}`);
    assert.ok(!storage.includes(secret), `web storage holds ${secret}`);
    assert.ok(!harness.stderr().includes(secret), `the core printed ${secret}`);
    for (const file of filesUnder(harness.dataDir)) {
      let text = "";
      try {
        text = readFileSync(file, "latin1");
      } catch {
        continue; // removed while it was read (a journal file)
      }
      assert.ok(!text.includes(secret), `${file} holds ${secret}`);
    }
  }
}

test("a key entered on the AI tab is tested with the provider, then the chat talks about the open section, with and without context", async () => {
  const good = "sk-ant-fake-good-7731";
  const bad = "sk-ant-fake-bad-0042";
  await withProviders({ providers: { anthropic: { validKey: good } } }, async ({ page, url, harness, fakes, pageCalls }) => {
    const bookId = await bookWithOpening(url);
    const claude = fakes.anthropic;

    // The settings page stores the key in the credential store and tests it.
    await openSettingsTab(page, url, "api_keys");
    await page.click("#ai-switch");
    const card = '[data-provider="claude"]';
    await page.fill(`${card} .key-field`, bad);
    await page.click(`${card} .test-btn`);
    await page.waitForSelector(`${card} .test-btn.test-err`);
    assert.equal(await page.textContent(`${card} .error-line`), "Invalid API key");
    await page.fill(`${card} .key-field`, good);
    await page.click(`${card} .test-btn`);
    await page.waitForSelector(`${card} .test-btn.test-ok`);
    assert.equal(claude.posts.length, 2);
    for (const r of claude.posts) assert.deepEqual(r.problems, []);
    assert.deepEqual(claude.posts.map((r) => r.key), [bad, good]);
    // The test: one user message, ten tokens, the chosen model, no system text.
    assert.deepEqual(claude.last.json, { model: "claude-sonnet-5", max_tokens: 10, messages: [{ role: "user", content: TEST_MESSAGE }] });
    assert.equal(await ipc(url, "get_setting", { key: "ai_enabled" }), "1");
    await untilStoredKey(url, "claude", good);

    // The chat about the open section, with the context on (the start value).
    await openPanel(page, url, bookId, "s1", "assist");
    assert.equal(await page.getAttribute('.providers [data-provider="claude"]', "aria-pressed"), "true");
    claude.reply({ text: "The second sentence is an assertion without support." });
    await send(page, "  What is weak here?  ");
    assert.deepEqual(await chatMessages(page), [
      { role: "user", content: "What is weak here?" },
      { role: "assistant", content: "The second sentence is an assertion without support." },
    ]);
    assert.equal(await errorLine(page), null);
    const sectionText = OPENING.join("\n\n");
    const withContext = [englishLine, MASTER.trim(), `CURRENT SECTION: "Opening"\nContent:\n${sectionText}`, CHAT_MODE_LINE].join("\n\n");
    assert.deepEqual(claude.last.problems, []);
    assert.equal(claude.last.key, good);
    assert.deepEqual(claude.last.json, {
      model: "claude-sonnet-5",
      max_tokens: 1500,
      system: withContext,
      messages: [{ role: "user", content: "What is weak here?" }],
    });
    // The page sent exactly what the provider got.
    assert.deepEqual(pageCalls.at(-1), { command: "chat_claude", args: { apiKey: good, system: withContext, messages: claude.last.json.messages } });
    await keepScreenshot(page, "ai-chat-panel");

    // Context off: neither the section nor the master context leaves the machine.
    await page.click('.right-tabs .icon[title^="AI context: ON"]');
    await page.waitForSelector('.right-tabs .icon[title^="AI context: OFF"]');
    await send(page, "And now?");
    assert.equal(claude.last.json.system, [englishLine, CHAT_MODE_LINE].join("\n\n"));
    assert.ok(!claude.last.body.includes("bridge would never fall"));
    assert.ok(!claude.last.body.includes("trust between neighbours"));
    assert.deepEqual(claude.last.json.messages, [
      { role: "user", content: "What is weak here?" },
      { role: "assistant", content: "The second sentence is an assertion without support." },
      { role: "user", content: "And now?" },
    ]);
    // The switch is stored in the background: wait for it as long as a busy machine takes.
    await untilSetting(url, "ai_context_enabled", "false", 30000);
    // The switch is remembered by the next editor.
    await openPanel(page, url, bookId, "s1", "assist");
    await page.waitForSelector('.right-tabs .icon[title^="AI context: OFF"]');
    await send(page, "Once more");
    assert.equal(claude.last.json.system, [englishLine, CHAT_MODE_LINE].join("\n\n"));

    await assertKeyNowhere(page, harness, good, bad);
    assert.ok(!harness.stderr().includes("What is weak here?"), "the core printed the writer's message");
  });
});

test("each provider gets the chat in its own protocol and its answer is shown", async () => {
  const keys = { claude: "sk-ant-fake-1111", openai: "sk-oai-fake-2222", gemini: "AIza-fake-3333" };
  await withProviders({}, async ({ page, url, harness, fakes, pageCalls }) => {
    const bookId = await bookWithOpening(url, { language: "ar", master: "" });
    await enableAi(url);
    for (const [p, k] of Object.entries(keys)) await setKey(url, p, k);
    // The local server's address with trailing slashes, and a model chosen.
    await ipc(url, "save_setting", { key: "ollama_url", value: `${fakes.ollama.url}//` });
    await ipc(url, "save_setting", { key: "ollama_model", value: "llama3:8b" });
    await ipc(url, "save_setting", { key: "openai_model", value: "gpt-custom-1" });
    await openPanel(page, url, bookId, "s2", "assist");

    const arabicLine = "This book is written in Arabic. Respond in Arabic unless asked otherwise.\nThis is a right-to-left language.";
    const system = [arabicLine, `CURRENT SECTION: "Second"\nContent:\nA quiet morning by the water.`, CHAT_MODE_LINE].join("\n\n");
    const sent = [];
    const rows = [
      { provider: "claude", fake: fakes.anthropic, command: "chat_claude" },
      { provider: "openai", fake: fakes.openai, command: "chat_openai" },
      { provider: "gemini", fake: fakes.gemini, command: "chat_gemini" },
      { provider: "ollama", fake: fakes.ollama, command: "chat_ollama" },
    ];
    for (const { provider, fake, command } of rows) {
      await choose(page, provider);
      fake.reply({ text: `Reply from ${provider}\nwith <b>two</b> lines & more` });
      await send(page, `Hello ${provider}`);
      assert.equal(await errorLine(page), null, provider);
      sent.push({ role: "user", content: `Hello ${provider}` }, { role: "assistant", content: `Reply from ${provider}\nwith <b>two</b> lines & more` });
      assert.deepEqual(await chatMessages(page), sent, provider);
      assert.equal(fake.posts.length, 1, provider);
      const r = fake.last;
      assert.deepEqual(r.problems, [], provider);
      const history = sent.slice(0, -1);
      const call = pageCalls.at(-1);
      assert.equal(call.command, command);
      assert.deepEqual(call.args, provider === "ollama" ? { system, messages: history } : { apiKey: keys[provider], system, messages: history });
      if (provider === "claude") {
        assert.equal(r.key, keys.claude);
        assert.deepEqual(r.json, { model: "claude-sonnet-5", max_tokens: 1500, system, messages: history });
      } else if (provider === "openai") {
        assert.equal(r.headers.authorization, `Bearer ${keys.openai}`);
        assert.deepEqual(r.json, { model: "gpt-custom-1", max_tokens: 1500, messages: [{ role: "system", content: system }, ...history] });
      } else if (provider === "gemini") {
        assert.equal(r.path, "/v1beta/models/gemini-3.5-flash:generateContent");
        assert.equal(r.query.get("key"), keys.gemini);
        assert.deepEqual(r.json, {
          contents: [
            { role: "user", parts: [{ text: `[SYSTEM]\n${system}` }] },
            { role: "model", parts: [{ text: "Understood. Critical partner mode active." }] },
            ...history.map((m) => ({ role: m.role === "user" ? "user" : "model", parts: [{ text: m.content }] })),
          ],
        });
      } else {
        assert.equal(r.path, "/v1/chat/completions");
        assert.deepEqual(r.json, { model: "llama3:8b", messages: [{ role: "system", content: system }, ...history], stream: false });
      }
    }
    // The reply is shown as text, its line break kept.
    const last = page.locator(".chat .message.assistant .content").last();
    assert.equal(await last.evaluate((e) => getComputedStyle(e).whiteSpace), "pre-wrap");
    assert.equal(await page.locator(".chat .message.assistant b").count(), 0);

    // Another book opened from the library starts a new conversation.
    await makeBook(url, { id: "b2", title: "Harbour", sections: [{ id: "h1", title: "Docks", content: doc("Ships at rest.") }] });
    // The library would otherwise resume the last book at once.
    await ipc(url, "save_setting", { key: "auto_resume", value: "0" });
    await page.click(".editor-frame button.back");
    await page.waitForSelector('main.library[data-phase="ready"]');
    await page.dblclick('.book-card:has(.title:text-is("Harbour"))');
    await page.waitForURL(/\/editor\/b2$/);
    await page.click('.node-outer[data-node-id="h1"] > .node-row');
    await page.waitForSelector('.rich-editor[data-node-id="h1"] .ProseMirror[contenteditable="true"]');
    await page.click(".right-tabs .tab:first-child");
    await page.waitForSelector("section.chat");
    assert.deepEqual(await chatMessages(page), []);
    await choose(page, "claude");
    await send(page, "New book, new talk");
    assert.deepEqual(fakes.anthropic.last.json.messages, [{ role: "user", content: "New book, new talk" }]);
    assert.ok(fakes.anthropic.last.json.system.includes('CURRENT SECTION: "Docks"'));
    await assertKeyNowhere(page, harness, ...Object.values(keys));
  });
});

test("provider failures show plain words in the chat, and never the key", async () => {
  const key = "sk-ant-fake-secret-5150";
  const okey = "sk-oai-fake-secret-6160";
  const gkey = "AIza-fake-secret-7170";
  await withProviders({}, async ({ page, url, harness, fakes }) => {
    const bookId = await bookWithOpening(url);
    await enableAi(url);
    await setKey(url, "claude", key);
    await setKey(url, "openai", okey);
    await openPanel(page, url, bookId, "s1", "assist");

    // A provider with no key: the panel explains and sends nothing.
    await choose(page, "gemini");
    await send(page, "Anyone there?");
    assert.equal(await errorLine(page), "No API key set for gemini — add it in Settings.");
    assert.equal(fakes.gemini.requests.length, 0);
    assert.equal(await page.inputValue(".chat textarea"), "Anyone there?");
    await page.click(".chat .error .dismiss");
    assert.equal(await errorLine(page), null);
    // The page reads the keys when it starts.
    await setKey(url, "gemini", gkey);
    await openPanel(page, url, bookId, "s1", "assist");

    const quota =
      "Rate limit or quota exceeded. Note: Consumer subscriptions (like ChatGPT Plus/Pro, Claude Pro, or Gemini Advanced) do not cover API usage. You must set up a separate developer API billing account and add funds/credits.";
    const longBody = `{"error":"ключ ${key} отклонён ${"ё".repeat(150)}"}`;
    const cases = [
      { provider: "claude", reply: { status: 401, body: { error: { message: `bad key ${key}` } } }, shown: "Invalid API key" },
      { provider: "claude", reply: { status: 403, body: "{}" }, shown: "Access denied — check your API key permissions" },
      { provider: "claude", reply: { status: 404, body: "{}" }, shown: "Model not found" },
      { provider: "claude", reply: { status: 429, body: "{}" }, shown: quota },
      { provider: "claude", reply: { status: 500, body: "oops" }, shown: "Server error (500) — try again later" },
      { provider: "claude", reply: { status: 503, body: "busy" }, shown: "Server error (503) — try again later" },
      // A provider that echoes the key: the text keeps 120 characters, and the key is hidden.
      { provider: "claude", reply: { status: 400, body: longBody }, shown: `Error 400: ${[...longBody.replace(key, "[key]")].slice(0, 120).join("")}` },
      { provider: "openai", reply: { close: true }, shown: CONNECTION_FAILED },
      { provider: "openai", reply: { status: 302, body: "" }, shown: "Error 302: " },
      // A provider that never answers is given up when the limit runs out (2 s in tests).
      { provider: "gemini", reply: { hang: true }, shown: "The AI provider did not answer within 2 seconds" },
      { provider: "ollama", reply: { status: 500, body: "model crashed" }, shown: "Ollama error 500: model crashed" },
    ];
    await ipc(url, "save_setting", { key: "ollama_url", value: fakes.ollama.url });
    await ipc(url, "save_setting", { key: "ollama_model", value: "tiny" });
    const fakeOf = { claude: fakes.anthropic, openai: fakes.openai, gemini: fakes.gemini, ollama: fakes.ollama };
    let sentCount = 0;
    for (const c of cases) {
      await choose(page, c.provider);
      const before = fakeOf[c.provider].requests.length;
      fakeOf[c.provider].reply(c.reply);
      await send(page, `Case ${++sentCount}`);
      assert.equal(await errorLine(page), c.shown, JSON.stringify(c.reply).slice(0, 60));
      assert.equal(fakeOf[c.provider].requests.length, before + 1);
      assert.deepEqual(fakeOf[c.provider].last.problems, []);
      // The writer's message stays, the placeholder goes, the input is free again.
      const list = await chatMessages(page);
      assert.deepEqual(list.at(-1), { role: "user", content: `Case ${sentCount}` });
      assert.equal(await page.isDisabled(".chat .send"), false);
    }
    await keepScreenshot(page, "ai-chat-error");

    // Closed ports: a cloud provider that is gone, and no local server.
    await fakes.openai.stop();
    await choose(page, "openai");
    await send(page, "Still there?");
    assert.equal(await errorLine(page), CONNECTION_FAILED);
    await ipc(url, "save_setting", { key: "ollama_url", value: await closedPortUrl() });
    await choose(page, "ollama");
    await send(page, "Local?");
    assert.match(
      await errorLine(page),
      /^Could not connect to Ollama\. Make sure Ollama is running on your machine\. Download from https:\/\/ollama\.com\/download — Error: .+/,
    );
    // No message of the writer was ever answered by an assistant turn.
    assert.deepEqual((await chatMessages(page)).filter((m) => m.role !== "user"), []);
    await assertKeyNowhere(page, harness, key, okey, gkey);
  });
});

const ISSUES = [
  { type: "weak_claim", quote: "Everyone agreed that the bridge would never fall.", issue: "Who is everyone?", suggestion: "Name a source." },
  { type: "contradiction", quote: "", issue: "Dropped: no quote.", suggestion: "" },
  { type: "repetition", quote: "The river was older", issue: "Said before.", suggestion: "Cut it." },
  { type: "vague_statement", quote: "older than the town", issue: "How much older?", suggestion: "" },
  { type: "missing_justification", quote: "the bridge", issue: "Why would it stand?", suggestion: "Explain the build." },
  { type: "odd_kind", quote: "river", issue: "Unknown kind.", suggestion: "" },
  { type: "contradiction", quote: "never fall", issue: "A sixth valid entry.", suggestion: "" },
];
const analysisReply = `Sure, here is my critique:\n${JSON.stringify(ISSUES)}\nThat is all.`;

/** The text marked with one category, in document order. */
const markedText = (page, type) =>
  page.$$eval(`.rich-editor .ProseMirror .hl-${type}`, (list) => list.map((e) => e.textContent).join(""));
const cards = (page) =>
  page.$$eval("section.challenge .card", (list) =>
    list.map((c) => ({
      badge: c.querySelector(".badge").textContent.trim(),
      quote: c.querySelector("blockquote")?.textContent ?? null,
      issue: c.querySelector(".issue").textContent,
    })),
  );

test("the challenge analysis lists at most five issues, marks their passages in the editor, and the marks clear", async () => {
  const key = "sk-ant-fake-challenge-9";
  await withProviders({}, async ({ page, url, harness, fakes, context }) => {
    const bookId = await bookWithOpening(url);
    await enableAi(url);
    await setKey(url, "claude", key);
    // The analysis sends the master context even with the chat's context switch off.
    await ipc(url, "save_setting", { key: "ai_context_enabled", value: "false" });
    await openPanel(page, url, bookId, "s1", "challenge");
    assert.match(await page.textContent("section.challenge .empty"), /Click Analyze to get structured critique\.\s*No automatic scanning/);
    assert.equal(await page.textContent("section.challenge .empty strong"), "Analyze");

    await page.click('section.challenge [data-level="brutal"]');
    const claude = fakes.anthropic;
    claude.reply({ text: analysisReply });
    await page.click("section.challenge .analyze");
    await page.waitForSelector("section.challenge .card");
    assert.deepEqual(claude.last.problems, []);
    assert.equal(claude.last.json.system, "This book is written in English. Respond in English.\nYou are a critical intellectual opponent. Challenge assumptions. Find weak arguments. Detect contradictions. Identify repetition. Do NOT agree. Do NOT soften criticism. Do NOT rewrite unless explicitly asked. Return ONLY a JSON array.");
    assert.equal(claude.last.json.messages.length, 1);
    const user = claude.last.json.messages[0];
    assert.equal(user.role, "user");
    assert.ok(user.content.startsWith("Analyze this text and return ONLY a valid JSON array of issues. No prose, no markdown fences.\nBe ruthless."));
    assert.ok(user.content.endsWith(`\n\nText to analyze:\n${OPENING.join("\n\n")}\n\nMaster context (book thesis):\n${MASTER.trim()}`));

    // Five issues: the one without a quote is dropped, the seventh never shows.
    assert.deepEqual(await cards(page), [
      { badge: "[!] Weak Claim", quote: `"${ISSUES[0].quote}"`, issue: "→ Who is everyone?" },
      { badge: "[!] Repetition", quote: `"${ISSUES[2].quote}"`, issue: "→ Said before." },
      { badge: "[!] Vague", quote: `"${ISSUES[3].quote}"`, issue: "→ How much older?" },
      { badge: "[!] Missing Link", quote: `"${ISSUES[4].quote}"`, issue: "→ Why would it stand?" },
      { badge: "[!] odd_kind", quote: '"river"', issue: "→ Unknown kind." },
    ]);
    assert.equal(await page.$('section.challenge .card[data-type="contradiction"]'), null);
    // The passages are marked in the editor, each with its category.
    for (const i of [0, 2, 3, 4, 5]) assert.equal(await markedText(page, ISSUES[i].type), ISSUES[i].quote, ISSUES[i].type);
    assert.equal(await markedText(page, "contradiction"), "");
    assert.equal(await page.getAttribute('section.challenge [data-level="brutal"]', "aria-pressed"), "true");
    await keepScreenshot(page, "ai-challenge-panel");

    // Explain, fix, ignore.
    const weak = 'section.challenge .card[data-type="weak_claim"]';
    await page.click(`${weak} button:text-is("Explain why valid")`);
    assert.equal(await page.textContent(`${weak} .hint`), "This critique may not apply because this is a deliberate choice — noted and kept.");
    claude.reply({ text: "  Most people in town believed the bridge would stand.  \n" });
    await page.click(`${weak} button:text-is("Fix with AI")`);
    await page.waitForSelector(`${weak} .fix`);
    assert.equal(await page.textContent(`${weak} .fix-text`), "Most people in town believed the bridge would stand.");
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: url });
    await page.click(`${weak} .fix button:text-is("Copy")`);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "Most people in town believed the bridge would stand.");
    assert.equal(claude.last.json.system, "You are a precise editor. Rewrite only what is asked. Return only the new passage.");
    assert.deepEqual(claude.last.json.messages, [
      {
        role: "user",
        content: `Rewrite ONLY the following passage to fix this specific issue.\n\nIssue: Who is everyone?\nSuggestion: Name a source.\n\nOriginal passage:\n"${ISSUES[0].quote}"\n\nReturn only the improved passage, no explanation.`,
      },
    ]);
    claude.reply({ status: 500, body: "down" });
    const rep = 'section.challenge .card[data-type="repetition"]';
    await page.click(`${rep} button:text-is("Fix with AI")`);
    await page.waitForSelector(`${rep} .fix`);
    assert.equal(await page.textContent(`${rep} .fix-text`), "Error: Server error (500) — try again later");

    await page.click(`${rep} button:text-is("Ignore")`);
    await page.waitForSelector(rep, { state: "detached" });
    await page.waitForFunction(() => !document.querySelector(".ProseMirror .hl-repetition"));
    assert.equal((await cards(page)).length, 4);
    assert.equal(await markedText(page, "weak_claim"), ISSUES[0].quote);
    assert.equal(await markedText(page, "vague_statement"), ISSUES[3].quote);
    await page.click('section.challenge .card[data-type="odd_kind"] .close');
    await page.waitForFunction(() => !document.querySelector(".ProseMirror .hl-odd_kind"));

    // Any edit removes every mark; the issues stay listed.
    await page.click(".rich-editor .ProseMirror");
    await page.keyboard.press("Control+End");
    await page.keyboard.type(" Then it rained.");
    await page.waitForFunction(() => document.querySelectorAll(".ProseMirror .hl").length === 0);
    assert.equal((await cards(page)).length, 3);

    // A new analysis replaces the list; opening another section clears list and marks.
    claude.reply({ text: JSON.stringify([ISSUES[0]]) });
    await page.click("section.challenge .analyze");
    await page.waitForFunction(() => document.querySelectorAll("section.challenge .card").length === 1 && document.querySelectorAll(".ProseMirror .hl").length > 0);
    assert.equal(await page.$(`${weak} .fix`), null, "the fixes of the last analysis are cleared");
    await page.click('.node-outer[data-node-id="s2"] > .node-row');
    await page.waitForSelector('.rich-editor[data-node-id="s2"] .ProseMirror[contenteditable="true"]');
    await page.waitForSelector("section.challenge .empty");
    assert.equal(await page.$$eval(".ProseMirror .hl", (l) => l.length), 0);
    await page.click('.node-outer[data-node-id="s1"] > .node-row');
    await page.waitForSelector('.rich-editor[data-node-id="s1"] .ProseMirror[contenteditable="true"]');
    assert.equal(await page.$$eval(".ProseMirror .hl", (l) => l.length), 0);
    await assertKeyNowhere(page, harness, key);
  });
});

test("a failed analysis is shown as the panel's failure message, not as a critique; a missing key raises the alert and sends nothing", async () => {
  await withProviders({}, async ({ page, url, fakes }) => {
    const bookId = await bookWithOpening(url);
    await enableAi(url);
    await setKey(url, "claude", "sk-ant-fake-analysis-1");
    await openPanel(page, url, bookId, "s1", "challenge");
    const claude = fakes.anthropic;
    const runs = [
      { reply: { text: "Looks fine to me, no issues at all." }, shown: "Analysis failed: No JSON array in response" },
      { reply: { status: 401, body: "{}" }, shown: "Analysis failed: Invalid API key" },
      { reply: { text: "[not json]" }, prefix: "Analysis failed: " },
    ];
    for (const run of runs) {
      claude.reply(run.reply);
      await page.click("section.challenge .analyze");
      await page.waitForSelector("section.challenge .analyze:not([disabled])");
      const failure = (await page.waitForSelector('section.challenge .analysis-failed[role="alert"]')).textContent();
      const text = (await failure).trim();
      if (run.shown) assert.equal(text, run.shown);
      else assert.ok(text.startsWith(run.prefix) && text.length > run.prefix.length, text);
      // No critique card, no category, nothing to fix with the AI.
      assert.deepEqual(await cards(page), []);
      assert.equal(await page.$("section.challenge button:has-text('Fix with AI')"), null);
      assert.equal(await page.$$eval(".ProseMirror .hl", (l) => l.length), 0);
    }
    // A good answer after a failure lists its cards and drops the message.
    claude.reply({ text: analysisReply });
    await page.click("section.challenge .analyze");
    await page.waitForSelector("section.challenge .card");
    assert.equal(await page.$("section.challenge .analysis-failed"), null);
    claude.reply(runs[0].reply);
    await page.click("section.challenge .analyze");
    await page.waitForSelector("section.challenge .analysis-failed");
    assert.equal(claude.posts.length, runs.length + 2);

    // Gemini has no key: the system alert, and no request.
    await choose(page, "gemini");
    await page.click("section.challenge .analyze");
    let alert;
    for (let i = 0; i < 100 && !alert; i++) {
      const ops = await (await fetch(`${url}/test/ops`)).json();
      alert = ops.find((o) => o.op === "dialog.message");
      if (!alert) await new Promise((r) => setTimeout(r, 50));
    }
    assert.equal(alert?.args?.message, "No API key for gemini");
    assert.equal(fakes.gemini.requests.length, 0);
  });
});

test("the local server's models are listed on the AI tab, one is picked, and both panels use it without any cloud key", async () => {
  await withProviders({}, async ({ page, url, harness, fakes, pageCalls }) => {
    const bookId = await bookWithOpening(url);
    await enableAi(url);
    const local = fakes.ollama;
    local.setModels([{ name: "llama3:8b", size: 4109853696 }, { name: "phi3:mini", size: 2300000000 }, { name: "tiny", size: 0 }]);

    await openSettingsTab(page, url, "api_keys");
    const card = '[data-provider="ollama"]';
    // Nobody listens at first: the error names the address as typed.
    const closed = `${await closedPortUrl()}/`;
    await page.fill(`${card} .ollama-url`, closed);
    await page.click(`${card} .test-btn`);
    await page.waitForSelector(`${card} .error-line`);
    const unreachable = await page.textContent(`${card} .error-line`);
    assert.ok(unreachable.startsWith(`Cannot reach Ollama at ${closed}. Is Ollama running? — `), unreachable);
    assert.equal(await ipc(url, "get_setting", { key: "ollama_model" }), "");

    await page.fill(`${card} .ollama-url`, `  ${local.url}/  `);
    await page.click(`${card} .test-btn`);
    await page.waitForSelector("#model-ollama");
    const listing = local.requests.filter((r) => r.method === "GET");
    assert.equal(listing.length, 1);
    assert.equal(listing[0].path, "/api/tags");
    assert.deepEqual(listing[0].problems, []);
    assert.deepEqual(await page.$$eval("#model-ollama option", (o) => o.map((x) => x.textContent)), ["llama3:8b (3.8 GB)", "phi3:mini (2.1 GB)", "tiny"]);
    // The address and the first model are stored as the list arrives.
    await untilSetting(url, "ollama_url", `${local.url}/`);
    await untilSetting(url, "ollama_model", "llama3:8b");
    await page.selectOption("#model-ollama", "phi3:mini");
    await untilSetting(url, "ollama_model", "phi3:mini");
    await keepScreenshot(page, "ai-settings-local-models");

    // A server that answers with an error status.
    local.reply({ status: 404, body: "gone" });
    await page.click(`${card} .test-btn`);
    await page.waitForSelector(`${card} .error-line`);
    // The page words the listing's failure in its own catalogue.
    assert.equal(await page.textContent(`${card} .error-line`), "Ollama error: 404 Not Found");

    // No cloud key at all: the assistant is still offered, on the local server.
    await openPanel(page, url, bookId, "s1", "assist");
    await page.waitForSelector('.providers [data-provider="ollama"][aria-pressed="true"]');
    local.reply({ text: "Local answer." });
    await send(page, "Hi local");
    assert.equal(await errorLine(page), null);
    assert.deepEqual((await chatMessages(page)).at(-1), { role: "assistant", content: "Local answer." });
    const chat = local.posts.at(-1);
    assert.deepEqual(chat.problems, []);
    assert.equal(chat.path, "/v1/chat/completions");
    assert.equal(chat.json.model, "phi3:mini");
    assert.deepEqual(pageCalls.at(-1).args.messages, [{ role: "user", content: "Hi local" }]);
    assert.equal("apiKey" in pageCalls.at(-1).args, false);

    await page.click('.mode-switch button:text-is("Challenge")');
    await page.waitForSelector("section.challenge");
    assert.equal(await page.getAttribute('.providers [data-provider="ollama"]', "aria-pressed"), "true");
    local.reply({ text: JSON.stringify([ISSUES[0]]) });
    await page.click("section.challenge .analyze");
    await page.waitForSelector('section.challenge .card[data-type="weak_claim"]');
    assert.equal(await markedText(page, "weak_claim"), ISSUES[0].quote);
    assert.equal(local.posts.at(-1).json.model, "phi3:mini");
    assert.equal(harness.stderr().includes("Hi local"), false);
  });
});

test("the connection test on the AI tab reports each provider's failure in plain words", async () => {
  const keys = { claude: "sk-ant-fake-conn-1", gemini: "AIza-fake-conn-2", openai: "sk-oai-fake-conn-3" };
  await withProviders({}, async ({ page, url, harness, fakes, pageCalls }) => {
    await ipc(url, "save_setting", { key: "setup_complete", value: "true" });
    await ipc(url, "save_setting", { key: "gemini_model", value: "gemini-2.0-pro" });
    await openSettingsTab(page, url, "api_keys");
    for (const [p, k] of Object.entries(keys)) await page.fill(`[data-provider="${p}"] .key-field`, k);
    fakes.anthropic.reply({ status: 429, body: "{}" });
    fakes.gemini.reply({ status: 200, body: "not json at all" });
    fakes.openai.reply({ close: true });
    const rows = [
      { p: "claude", fake: fakes.anthropic, state: "test-err", line: /^Rate limit or quota exceeded\./ },
      // A 200 that is not the provider's answer (a captive portal's page) is no working key.
      { p: "gemini", fake: fakes.gemini, state: "test-err", line: /^The AI provider sent no answer$/ },
      { p: "openai", fake: fakes.openai, state: "test-err", line: new RegExp(`^${CONNECTION_FAILED}$`) },
    ];
    for (const { p, fake, state, line } of rows) {
      await page.click(`[data-provider="${p}"] .test-btn`);
      await page.waitForSelector(`[data-provider="${p}"] .test-btn.${state}`);
      if (line) assert.match(await page.textContent(`[data-provider="${p}"] .error-line`), line);
      else assert.equal(await page.$(`[data-provider="${p}"] .error-line`), null);
      assert.equal(fake.posts.length, 1, p);
      assert.deepEqual(fake.last.problems, [], p);
      assert.deepEqual(pageCalls.at(-1).args.provider, p);
    }
    // The Gemini test asks for ten tokens, with the chosen model in the address.
    assert.equal(fakes.gemini.last.path, "/v1beta/models/gemini-2.0-pro:generateContent");
    assert.deepEqual(fakes.gemini.last.json, { contents: [{ role: "user", parts: [{ text: TEST_MESSAGE }] }], generationConfig: { maxOutputTokens: 10 } });
    assert.deepEqual(fakes.openai.last.json, { model: "gpt-5.5", max_tokens: 10, messages: [{ role: "user", content: TEST_MESSAGE }] });
    await keepScreenshot(page, "ai-settings-connection-tests");
    await assertKeyNowhere(page, harness, ...Object.values(keys));
  });
});

test("a selected passage goes along with the message, the action buttons and Ctrl+Enter send, and 300 new words pulse Analyze", async () => {
  const key = "sk-ant-fake-select-4";
  const long = "The harbour master kept every ledger since the flood, and nobody ever asked him.";
  const many = Array.from({ length: 400 }, (_, i) => `word${i}`).join(" ");
  await withProviders({}, async ({ page, url, fakes }) => {
    const bookId = await makeBook(url, {
      sections: [
        { id: "s1", title: "Ledger", content: doc(long) },
        { id: "s2", title: "Many", content: doc(many) },
      ],
    });
    await enableAi(url);
    await setKey(url, "claude", key);
    await openPanel(page, url, bookId, "s1", "assist");
    const claude = fakes.anthropic;
    assert.equal([...long].length, 80);

    // Select the whole sentence in the editor.
    await page.click(".rich-editor .ProseMirror p");
    await page.keyboard.press("Control+a");
    const pill = `${[...long].slice(0, 55).join("")}...`;
    await page.waitForFunction((text) => document.querySelector('[data-testid="selection-pill"] span')?.textContent === text, pill);
    await send(page, "Tighten this");
    assert.deepEqual(claude.last.json.messages.at(-1), { role: "user", content: `[Selected]:\n"${long}"\n\nTighten this` });
    await page.click('[data-testid="selection-pill"] .dismiss');
    await page.waitForSelector('[data-testid="selection-pill"]', { state: "detached" });

    // An action button puts its prompt into the input and sends it.
    await page.click('.chat [data-action="rewrite"]');
    await claude.until(2);
    await page.waitForFunction(() => !document.querySelector(".chat .message.thinking"));
    assert.deepEqual(claude.last.json.messages.at(-1), { role: "user", content: "Rewrite this section to improve clarity, flow, and argumentative strength." });
    assert.equal(claude.last.json.messages.length, 3);

    // Ctrl+Enter sends from the input.
    await page.fill(".chat textarea", "Short question");
    await page.press(".chat textarea", "Control+Enter");
    await claude.until(3);
    assert.deepEqual(claude.last.json.messages.at(-1), { role: "user", content: "Short question" });
    await page.waitForFunction(() => !document.querySelector(".chat .message.thinking"));
    assert.equal(await page.inputValue(".chat textarea"), "");

    // The challenge panel on a section of 400 words: "Analyze" pulses after five seconds.
    await page.click('.node-outer[data-node-id="s2"] > .node-row');
    await page.waitForSelector('.rich-editor[data-node-id="s2"] .ProseMirror[contenteditable="true"]');
    const openedAt = Date.now();
    await page.click('.mode-switch button:text-is("Challenge")');
    await page.waitForSelector("section.challenge");
    assert.equal(await page.$("section.challenge .analyze.pulse"), null);
    await page.waitForSelector("section.challenge .analyze.pulse", { timeout: 10000 });
    assert.ok(Date.now() - openedAt >= 4900, "the pulse starts only after five seconds");
    claude.reply({ text: "[]" });
    await page.click("section.challenge .analyze");
    await page.waitForSelector("section.challenge .analyze:not(.pulse):not([disabled])");
    await page.waitForSelector("section.challenge .empty");
  });
});
